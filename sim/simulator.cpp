// The controller on its thread: a poll loop over the pseudo-terminal's master,
// the inotify watch of its device path and a wake-up eventfd.
//
// Configured means that 'E' was acknowledged. The driver flushes its input
// after that acknowledge and closes the port, and the host opens it again for
// the run; reports sent in between would be thrown away or read by nobody.
// So the gesture begins when the device path is opened after the acknowledge
// (seen through inotify), as a user touches the screen once the program runs.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "line_plan.h"
#include "pseudo_terminal.h"
#include "pty_far_end.h"
#include "quiet_thread.h"
#include "simulator.h"
#include "wire.h"

namespace elo::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 9600 baud, 8N1: a start bit, 8 data bits and a stop bit per byte.
constexpr long long kBaud = 9600;
constexpr long long kBitsPerByte = 10;

std::chrono::nanoseconds lineTime(std::size_t bytes) {
    return std::chrono::nanoseconds(static_cast<long long>(bytes) * kBitsPerByte * 1'000'000'000LL / kBaud);
}

constexpr std::size_t kReadBufferSize = 512;
// The host has drained the line once its input queue stayed empty this long
// (see unreadBytes for the bytes still on their way into it).
constexpr auto kQuietCheck = 1ms;
// A hang-up waits this long at most for the host to read what came before it.
constexpr auto kHangupDrainLimit = 2s;

timespec timespecOf(std::chrono::nanoseconds span) {
    span = std::max(span, std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

std::optional<std::string> checkOptions(const Options &options) {
    if (options.silentAfterReset < 0) {
        return "silentAfterReset must not be negative";
    }
    if (options.hangupAfterReports < 0) {
        return "hangupAfterReports must not be negative";
    }
    if (options.startDelayMs < 0) {
        return "startDelayMs must not be negative";
    }
    if (options.fault == Fault::Nak && options.nakCommand != 'a' && options.nakCommand != 'M' &&
        options.nakCommand != 'E') {
        return "nakCommand must be 'a', 'M' or 'E'";
    }
    return std::nullopt;
}

// A write waiting for its time on the line.
struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    std::size_t written = 0;
    bool blocked = false;  // the terminal had no room: wait until it has
    bool hangup = false;
    bool endsGesture = false;
    bool awaitsCue = false;  // a touch-down report that waits for the host's cue
};

// A touch begins with a whole report whose status carries the touch-down bit.
bool beginsTouch(const std::vector<uint8_t> &bytes) {
    return bytes.size() == wire::kPacketSize && bytes[0] == kLeadByte && bytes[1] == kReportLetter &&
           (bytes[kReportStatusAt] & kTouchDownBit) != 0;
}

enum class Phase { Handshake, AwaitingReopen, Sending, Done };

}  // namespace

struct Simulator::State {
    Options options;
    std::string path;
    int master = -1;
    int slave = -1;         // held for the simulator's life: the host's closing never hangs up the line
    int watch = -1;         // inotify on the device path: the host's opens
    int wake = -1;          // eventfd: the destructor's stop
    int cue = -1;           // eventfd: the host's cues for the touches (Options::touchesOnCue)
    uint64_t cuesLeft = 0;  // the controller thread's own: cues read and not used yet
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool finished = false;
    bool outputPending = false;
    bool hostLeft = false;
    std::vector<uint8_t> received;

    // The controller thread's own.
    wire::PacketFramer framer;
    int silentLeft = 0;
    Phase phase = Phase::Handshake;
    std::optional<Clock::time_point> startAt;
    std::deque<Outgoing> queue;
    Clock::time_point lineFree{};
    bool masterReadable = true;
    DrainingHangUp hangUpDrain{kQuietCheck, kHangupDrainLimit};
    int hostOpens = 0;  // the host's opens of the device since the handshake, less its closes
    bool streamingOpened = false;

    ~State() {
        closeDescriptor(wake);
        closeDescriptor(cue);
        closeDescriptor(watch);
        closeDescriptor(slave);
        closeDescriptor(master);
    }

    void run();
    void takeOpenEvents();
    void readHost(short events);
    void answer(const wire::Body &body);
    bool reply(uint8_t command);
    void send(std::vector<uint8_t> bytes, Clock::time_point due);
    void beginGesture();
    bool sendDue();
    void hangUp();
    void markFinished();
    void markHostLeft();
    void publishPending();
};

void Simulator::State::run() {
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wakeAt;
        bool wantRoom = false;
        const bool waitingForCue = !queue.empty() && queue.front().awaitsCue && cuesLeft == 0;
        if (!queue.empty() && !waitingForCue) {
            const Outgoing &head = queue.front();
            if (head.blocked) {
                wantRoom = true;
            } else if (head.due > now) {
                wakeAt = head.due;
            } else {
                wakeAt = now + kQuietCheck;  // a hang-up waiting for the host to drain the line
            }
        }
        if (phase == Phase::AwaitingReopen && startAt) {
            wakeAt = wakeAt ? std::min(*wakeAt, *startAt) : *startAt;
        }

        const short masterEvents =
            static_cast<short>((masterReadable ? POLLIN : 0) | (wantRoom ? POLLOUT : 0));
        std::array<pollfd, 4> fds = {{
            {wake, POLLIN, 0},
            {masterEvents != 0 ? master : -1, masterEvents, 0},
            {watch, POLLIN, 0},
            {cue, POLLIN, 0},
        }};
        const timespec timeout = timespecOf(wakeAt ? *wakeAt - now : std::chrono::nanoseconds(0));
        if (::ppoll(fds.data(), fds.size(), wakeAt ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[2].revents & POLLIN) != 0) {
            takeOpenEvents();
        }
        if ((fds[3].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (::read(cue, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
                cuesLeft += count;
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readHost(fds[1].revents);
        }
        if ((fds[1].revents & POLLOUT) != 0 && !queue.empty()) {
            queue.front().blocked = false;
        }
        if (phase == Phase::AwaitingReopen && startAt && Clock::now() >= *startAt) {
            beginGesture();
        }
        if (!sendDue()) {
            return;  // hung up
        }
    }
}

void Simulator::State::takeOpenEvents() {
    takeWatchEvents(watch, [this](uint32_t mask) {
        if ((mask & IN_OPEN) != 0 && phase == Phase::AwaitingReopen && !startAt) {
            startAt = Clock::now() + std::chrono::milliseconds(options.startDelayMs);
        }
        // The host's opens and closes from its streaming open on: when
        // none is left open, the host has gone and nothing it left
        // unread will ever be read.
        if (phase != Phase::Handshake) {
            if ((mask & IN_OPEN) != 0) {
                ++hostOpens;
                streamingOpened = true;
            } else if ((mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && hostOpens > 0) {
                --hostOpens;
            }
            if (streamingOpened && hostOpens == 0) {
                markHostLeft();
            }
        }
    });
}

void Simulator::State::readHost(short events) {
    std::array<uint8_t, kReadBufferSize> buffer;
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && (events & POLLHUP) == 0))) {
        return;
    }
    if (n <= 0) {
        // Nobody on the far side. It cannot happen while the simulator holds
        // its own slave descriptor, but the loop must never spin on it.
        masterReadable = false;
        return;
    }
    const auto bytes = std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n));
    {
        const std::lock_guard lock(mutex);
        received.insert(received.end(), bytes.begin(), bytes.end());
        changed.notify_all();
    }
    for (const uint8_t byte : bytes) {
        if (const std::optional<wire::Body> body = framer.push(byte)) {
            answer(*body);
        }
    }
}

void Simulator::State::answer(const wire::Body &body) {
    if (options.fault == Fault::NoReply) {
        return;
    }
    switch (body[0]) {
        case kAcknowledgeRequestLetter:
            if (silentLeft > 0) {
                --silentLeft;
                return;
            }
            reply(kAcknowledgeRequestLetter);
            return;
        case kResetLetter:
            silentLeft = options.silentAfterReset;
            return;
        case kModeLetter:
            reply(kModeLetter);
            return;
        case kEmulateLetter:
            if (reply(kEmulateLetter) && phase == Phase::Handshake) {
                // Opens seen so far were the configuring ones (taken and
                // ignored here): the host cannot open the port again before
                // it has this acknowledge.
                takeOpenEvents();
                phase = Phase::AwaitingReopen;
                if (options.startAfterAckMs >= 0) {
                    // Reckoned from when the acknowledge is on the line, so
                    // the host has the whole delay to open the port again.
                    startAt = lineFree + std::chrono::milliseconds(options.startAfterAckMs);
                }
            }
            return;
        default:
            return;  // not a command of this controller
    }
}

bool Simulator::State::reply(uint8_t command) {
    const bool refuse = options.fault == Fault::Nak && command == static_cast<uint8_t>(options.nakCommand);
    const uint8_t letter = refuse ? kNotAcknowledgedLetter : kAcknowledgeLetter;
    wire::Packet packet = wire::replyPacket(letter);
    if (options.fault == Fault::BadChecksum) {
        packet.back() = static_cast<uint8_t>(~packet.back());
    }
    const Clock::time_point due = std::max(Clock::now(), lineFree) +
                                  (options.flatOut ? std::chrono::nanoseconds(0) : lineTime(packet.size()));
    send(std::vector<uint8_t>(packet.begin(), packet.end()), due);
    return letter == kAcknowledgeLetter;
}

void Simulator::State::send(std::vector<uint8_t> bytes, Clock::time_point due) {
    Outgoing outgoing;
    outgoing.due = due;
    outgoing.bytes = std::move(bytes);
    queue.push_back(std::move(outgoing));
    lineFree = due;
    publishPending();
}

void Simulator::State::beginGesture() {
    phase = Phase::Sending;
    // Every write's time is reckoned from one starting point, so the pace
    // does not drift with the loop's own delays.
    const Clock::time_point start = std::max(Clock::now(), lineFree);
    std::size_t bytesOnLine = 0;
    std::chrono::nanoseconds pauses{0};
    for (LineChunk &chunk : planGesture(options)) {
        bytesOnLine += chunk.bytes.size();
        pauses += chunk.pauseBefore;
        Outgoing outgoing;
        outgoing.due =
            start + (options.flatOut ? std::chrono::nanoseconds(0) : lineTime(bytesOnLine)) + pauses;
        outgoing.bytes = std::move(chunk.bytes);
        outgoing.hangup = chunk.hangup;
        outgoing.awaitsCue = options.touchesOnCue && beginsTouch(outgoing.bytes);
        lineFree = outgoing.due;
        queue.push_back(std::move(outgoing));
    }
    if (queue.empty()) {
        phase = Phase::Done;
        markFinished();
        return;
    }
    queue.back().endsGesture = true;
    publishPending();
}

bool Simulator::State::sendDue() {
    while (!queue.empty()) {
        Outgoing &head = queue.front();
        const Clock::time_point now = Clock::now();
        if (head.awaitsCue) {
            if (cuesLeft == 0) {
                break;
            }
            --cuesLeft;
            head.awaitsCue = false;
            // The touch begins now: the rest of the gesture keeps its pace from here.
            if (now > head.due) {
                const Clock::duration late = now - head.due;
                for (Outgoing &later : queue) {
                    later.due += late;
                }
                lineFree += late;
            }
        }
        if (head.blocked || head.due > now) {
            break;
        }
        if (head.hangup) {
            // Everything before the hang-up is written: it waits for the host's reads.
            if (!hangUpDrain.due(slave, true, now)) {
                break;
            }
            hangUp();
            return false;
        }
        const ssize_t n = ::write(master, head.bytes.data() + head.written, head.bytes.size() - head.written);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            head.blocked = errno == EAGAIN;
            break;
        }
        if (n >= 0) {
            head.written += static_cast<std::size_t>(n);
            if (head.written < head.bytes.size()) {
                head.blocked = true;
                break;
            }
        }
        // Written whole, or the terminal refused it for good: either way it
        // is done with.
        const bool ends = head.endsGesture;
        queue.pop_front();
        if (ends) {
            phase = Phase::Done;
            markFinished();
        }
    }
    publishPending();
    return true;
}

void Simulator::State::hangUp() {
    queue.clear();
    phase = Phase::Done;
    const std::lock_guard lock(mutex);
    // The master first: closing it is what hangs up the host's end.
    hangUpLine(master, watch);
    closeDescriptor(slave);
    outputPending = false;
    finished = true;
    changed.notify_all();
}

void Simulator::State::markFinished() {
    const std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
}

void Simulator::State::markHostLeft() {
    const std::lock_guard lock(mutex);
    hostLeft = true;
    changed.notify_all();
}

void Simulator::State::publishPending() {
    const std::lock_guard lock(mutex);
    outputPending = !queue.empty();
}

std::unique_ptr<Simulator> Simulator::start(const Options &options, std::string *error) {
    const auto fail = [error](std::string message) -> std::unique_ptr<Simulator> {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return nullptr;
    };
    if (const std::optional<std::string> problem = checkOptions(options)) {
        return fail(*problem);
    }

    auto state = std::make_unique<State>();
    state->options = options;
    // As a freshly plugged adapter's line: the kernel's default settings at
    // 9600 baud, until the host sets it.
    // The host's closes are watched too: once it holds the line open no more, what it left unread
    // will never be read.
    WatchedLine line;
    std::string problem;
    const bool opened = openWatchedLine(line, B9600, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE, &problem);
    state->master = line.line.master;
    state->slave = line.line.slave;
    state->path = line.line.path;
    state->watch = line.watch;
    state->wake = line.wake;
    if (!opened) {
        return fail(problem);
    }
    state->cue = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->cue < 0) {
        return fail(systemError("cannot make the cue eventfd"));
    }

    // The controller's thread takes no signal: they stay with the host's threads.
    State *raw = state.get();
    state->thread = startQuietThread([raw] { raw->run(); });

    return std::unique_ptr<Simulator>(new Simulator(std::move(state)));
}

Simulator::Simulator(std::unique_ptr<State> state) : state_(std::move(state)) {}

Simulator::~Simulator() {
    const uint64_t one = 1;
    const ssize_t written = ::write(state_->wake, &one, sizeof one);
    (void)written;  // an eventfd below its maximum always takes the write
    state_->thread.join();
}

const std::string &Simulator::devicePath() const {
    return state_->path;
}

bool Simulator::finished() const {
    const std::lock_guard lock(state_->mutex);
    return state_->finished;
}

bool Simulator::waitFinished(int timeoutMs) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [this] { return state_->finished; });
}

bool Simulator::hostLeft() const {
    const std::lock_guard lock(state_->mutex);
    return state_->hostLeft;
}

std::vector<uint8_t> Simulator::received() const {
    const std::lock_guard lock(state_->mutex);
    return state_->received;
}

bool Simulator::waitReceived(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [this, count] { return state_->received.size() >= count; });
}

void Simulator::cueTouch() {
    const uint64_t one = 1;
    const ssize_t written = ::write(state_->cue, &one, sizeof one);
    (void)written;  // an eventfd below its maximum always takes the write
}

bool Simulator::waitDrained(int timeoutMs) const {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    QuietWatch drained(kQuietCheck);
    for (;;) {
        bool quiet = false;
        {
            const std::lock_guard lock(state_->mutex);
            if (state_->slave < 0) {
                return true;
            }
            if (state_->hostLeft) {
                return false;  // nobody is left to read it
            }
            quiet = !state_->outputPending && hostQueueEmpty(state_->slave);
        }
        const Clock::time_point now = Clock::now();
        if (drained.heldFor(quiet, now)) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kQuietCheck, deadline - now));
    }
}

}  // namespace elo::sim
