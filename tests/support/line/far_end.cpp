// The far end on its thread: a poll loop over the pseudo-terminal's master,
// an inotify watch of the device path (the host's opens) and a wake-up eventfd.

#include "far_end.h"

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
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "pseudo_terminal.h"
#include "pty_far_end.h"
#include "quiet_thread.h"
#include "wire.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 4096;
// A byte written to the master reaches the host's input queue a moment
// later: the host has read everything once that queue stayed empty this long.
constexpr auto kQuietCheck = 2ms;
// A hang-up waits this long at most for the host to read what came before it.
constexpr auto kDrainLimit = 5s;

using sim::closeDescriptor;
using sim::systemError;
using sim::unreadBytes;

bool awaitsAcknowledge(uint8_t letter) {
    return letter == elo::kAcknowledgeRequestLetter || letter == elo::kModeLetter ||
           letter == elo::kEmulateLetter;
}

}  // namespace

struct FarEnd::State {
    FarEndScript script;
    std::string path;
    int master = -1;
    int slave = -1;  // held, so that the host's closing never hangs up the line
    int watch = -1;
    int wake = -1;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<uint8_t> received;
    std::size_t opens = 0;
    std::vector<uint8_t> outgoing;
    std::size_t written = 0;  // of outgoing
    std::size_t repliesQueued = 0;
    std::size_t firstReplyEnd = 0;  // in outgoing, once the first reply is queued
    bool hangUpRequested = false;
    bool stopping = false;
    uint64_t settleAsked = 0;  // waitSettled calls made
    uint64_t settled = 0;      // of them, answered
    std::optional<Clock::time_point> hungUpAt;

    // The thread's own.
    sim::wire::PacketFramer framer;
    sim::DrainingHangUp hangUpDrain{kQuietCheck, kDrainLimit};

    ~State() {
        closeDescriptor(wake);
        closeDescriptor(watch);
        closeDescriptor(slave);
        closeDescriptor(master);
    }

    void run();
    void takeOpens();
    ssize_t readHost();
    void settle();
    void writeOut();
    bool hangUpDue() const;  // mutex held
    void hangUp();           // mutex held
};

void FarEnd::State::run() {
    for (;;) {
        bool wantRoom = false;
        bool hangUpPending = false;
        {
            const std::lock_guard lock(mutex);
            wantRoom = written < outgoing.size();
            hangUpPending = hangUpDue();
        }
        std::array<pollfd, 3> fds = {{
            {wake, POLLIN, 0},
            {master, static_cast<short>(POLLIN | (wantRoom ? POLLOUT : 0)), 0},
            {watch, POLLIN, 0},
        }};
        const int timeoutMs = hangUpPending ? 1 : -1;
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t ignored = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &ignored, sizeof ignored);
            const std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        settle();
        if ((fds[2].revents & POLLIN) != 0) {
            takeOpens();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            readHost();
        } else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
            return;  // cannot happen while the slave is held; never spin on it
        }
        writeOut();

        const std::lock_guard lock(mutex);
        if (script.hangUpAfterFirstReply && repliesQueued > 0 && written >= firstReplyEnd) {
            hangUp();
            return;
        }
        if (hangUpDue()) {
            if (hangUpDrain.due(slave, written >= outgoing.size(), Clock::now())) {
                hangUp();
                return;
            }
        }
    }
}

void FarEnd::State::takeOpens() {
    sim::takeWatchEvents(watch, [this](uint32_t mask) {
        if ((mask & IN_OPEN) != 0) {
            const std::lock_guard lock(mutex);
            ++opens;
            changed.notify_all();
        }
    });
}

ssize_t FarEnd::State::readHost() {
    std::array<uint8_t, kReadChunk> buffer;
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) {
        return n;
    }
    const std::size_t answeredUpTo =
        std::min(script.answeredUpTo, script.hangUpAfterBytes.value_or(SIZE_MAX));
    const std::lock_guard lock(mutex);
    for (ssize_t i = 0; i < n; ++i) {
        received.push_back(buffer[static_cast<std::size_t>(i)]);
        if (received.size() > answeredUpTo) {
            continue;
        }
        const std::optional<sim::wire::Body> body = framer.push(buffer[static_cast<std::size_t>(i)]);
        if (body && awaitsAcknowledge((*body)[0])) {
            const sim::wire::Packet reply = sim::wire::replyPacket(elo::kAcknowledgeLetter);
            outgoing.insert(outgoing.end(), reply.begin(), reply.end());
            if (repliesQueued++ == 0) {
                firstReplyEnd = outgoing.size();
            }
            if ((*body)[0] == elo::kEmulateLetter) {
                outgoing.insert(outgoing.end(), script.afterLastAcknowledge.begin(),
                                script.afterLastAcknowledge.end());
            }
        }
    }
    changed.notify_all();
    return n;
}

void FarEnd::State::settle() {
    uint64_t asked = 0;
    {
        const std::lock_guard lock(mutex);
        asked = settleAsked;
        if (settled == asked) {
            return;
        }
    }
    // A read that finds nothing first makes the kernel hand over what is
    // still in the terminal's buffers on its way to the master, so the last
    // read here, the one that finds nothing at all, comes after every byte
    // that was on its way.
    while (master >= 0 && readHost() > 0) {
    }
    const std::lock_guard lock(mutex);
    settled = asked;
    changed.notify_all();
}

void FarEnd::State::writeOut() {
    const std::lock_guard lock(mutex);
    while (written < outgoing.size()) {
        const ssize_t n = ::write(master, outgoing.data() + written, outgoing.size() - written);
        if (n <= 0) {
            break;  // full for now (EAGAIN): poll waits for room
        }
        written += static_cast<std::size_t>(n);
        hangUpDrain.wrote();
    }
    changed.notify_all();
}

bool FarEnd::State::hangUpDue() const {
    return hangUpRequested || (script.hangUpAfterBytes && received.size() >= *script.hangUpAfterBytes);
}

void FarEnd::State::hangUp() {
    // Closing the master is what hangs up the host's side. The far end's own
    // slave descriptor, hung up with it, stays open to the end: it keeps the
    // terminal's number from going to another pseudo-terminal meanwhile, so
    // that the device path names nothing at all.
    sim::hangUpLine(master, watch);
    hungUpAt = Clock::now();
    changed.notify_all();
}

std::unique_ptr<FarEnd> FarEnd::start(const FarEndScript &script, std::string *error) {
    const auto fail = [error](const std::string &message) -> std::unique_ptr<FarEnd> {
        *error = message;
        return nullptr;
    };
    auto state = std::make_unique<State>();
    state->script = script;
    // The host's side in the kernel's default settings, as a freshly
    // plugged adapter's: what the host lets through before its line is raw
    // reaches the far end.
    sim::WatchedLine line;
    std::string problem;
    const bool opened = sim::openWatchedLine(line, std::nullopt, IN_OPEN, &problem);
    state->master = line.line.master;
    state->slave = line.line.slave;
    state->path = line.line.path;
    state->watch = line.watch;
    state->wake = line.wake;
    if (!opened) {
        return fail(problem);
    }
    // The far end's thread takes no signal: those are for the host under test.
    State *raw = state.get();
    state->thread = sim::startQuietThread([raw] { raw->run(); });
    return std::unique_ptr<FarEnd>(new FarEnd(std::move(state)));
}

FarEnd::FarEnd(std::unique_ptr<State> state) : state_(std::move(state)) {}

FarEnd::~FarEnd() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
    state_->thread.join();
}

const std::string &FarEnd::devicePath() const {
    return state_->path;
}

void FarEnd::send(const std::vector<uint8_t> &bytes) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->outgoing.insert(state_->outgoing.end(), bytes.begin(), bytes.end());
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
}

void FarEnd::hangUpWhenDrained() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->hangUpRequested = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
}

bool FarEnd::waitReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

bool FarEnd::waitOpens(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->opens >= count; });
}

bool FarEnd::waitHungUp(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->hungUpAt.has_value(); });
}

bool FarEnd::waitDrained(std::chrono::milliseconds timeout) const {
    // The host's reads wake nobody here: look at its input queue every
    // quiet period until it stayed empty for one, or the time is up.
    const Clock::time_point deadline = Clock::now() + timeout;
    sim::QuietWatch drained(kQuietCheck);
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (state_->hungUpAt) {
            return state_->written >= state_->outgoing.size();
        }
        const bool quiet = state_->written >= state_->outgoing.size() && sim::hostQueueEmpty(state_->slave);
        const Clock::time_point now = Clock::now();
        if (drained.heldFor(quiet, now)) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        state_->changed.wait_for(lock, std::min<Clock::duration>(kQuietCheck, deadline - now));
    }
}

bool FarEnd::waitUnreadByHost(int count, std::chrono::milliseconds timeout) const {
    // As above: nothing wakes this wait but the period.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        int waiting = 0;
        if (!state_->hungUpAt && unreadBytes(state_->slave, &waiting) && waiting >= count) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (state_->hungUpAt || now >= deadline) {
            return false;
        }
        state_->changed.wait_for(lock, std::min<Clock::duration>(kQuietCheck, deadline - now));
    }
}

bool FarEnd::waitSettled(std::chrono::milliseconds timeout) const {
    uint64_t asked = 0;
    {
        const std::lock_guard lock(state_->mutex);
        asked = ++state_->settleAsked;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->settled >= asked || state_->hungUpAt.has_value(); });
}

std::vector<uint8_t> FarEnd::received() const {
    const std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t FarEnd::opens() const {
    const std::lock_guard lock(state_->mutex);
    return state_->opens;
}

std::optional<FarEnd::Clock::time_point> FarEnd::hungUpAt() const {
    const std::lock_guard lock(state_->mutex);
    return state_->hungUpAt;
}

std::optional<int> FarEnd::unreadByHost() const {
    const std::lock_guard lock(state_->mutex);
    int waiting = 0;
    if (state_->hungUpAt || !unreadBytes(state_->slave, &waiting)) {
        return std::nullopt;
    }
    return waiting;
}

std::optional<bool> FarEnd::exclusive() const {
    const std::lock_guard lock(state_->mutex);
    int flag = 0;
    if (state_->hungUpAt || ::ioctl(state_->slave, TIOCGEXCL, &flag) != 0) {
        return std::nullopt;
    }
    return flag != 0;
}

}  // namespace elo::testing
