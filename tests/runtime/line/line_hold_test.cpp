// Nothing reaches the controller that the driver did not send. The far end's
// line starts in the kernel's default settings (line editing, echo on), as a
// freshly plugged adapter's does, and counts every byte that comes back to it:
// what the host's terminal echoes while it is not raw. The controller's bytes
// come at each point where a terminal given back too early, or set raw too
// late, would echo them: at the first open before the driver sets the line,
// between the handshake's close and the run's reopen, and at the reopen before
// the driver sets the line. Through the port's ops, through the driver's own
// handshake and run, and through the built tool against a controller that
// reports flat out from its last acknowledge on. And a line lost or replaced
// between the handshake and the run is not taken for the one held.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <iomanip>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "line/far_end.h"
#include "line/line_fault_support.h"
#include "simulator.h"
#include "tty_device.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

using Bytes = std::vector<uint8_t>;

// A run that has not had its reports by then ends anyway: a test that failed
// is not held up by it.
constexpr auto kRunBound = std::chrono::microseconds(30s);

// Reports whose every byte is plain text, and a newline after them. A terminal
// in its default settings takes such a run as one whole line and eats or
// turns no byte of it, so the host's side counts every byte as waiting whether
// it is raw or not: a test can wait until the host's side has taken them in
// either way, and so until an echo, if any, has gone back.
Bytes plainTextLine(std::size_t reports) {
    Bytes line;
    for (std::size_t i = 0; i < reports; ++i) {
        const auto low = static_cast<uint8_t>('0' + i % 64);
        // 'U' 'T' | status 'A' (contact) | x | raw y | two unused | checksum (not checked)
        const Bytes report = {'U', 'T', 'A', low, '!', low, '"', '.', '.', '#'};
        line.insert(line.end(), report.begin(), report.end());
    }
    line.push_back('\n');
    return line;
}

std::string hexOf(const Bytes &bytes) {
    std::ostringstream text;
    for (const uint8_t byte : bytes) {
        text << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte) << ' ';
    }
    return text.str();
}

// What reached the far end beyond the first `sent` bytes, which the host sent
// itself: "" when nothing did, else how many and the first of them.
std::string beyond(const FarEnd &farEnd, std::size_t sent) {
    constexpr std::size_t kShown = 32;
    const Bytes received = farEnd.received();
    if (received.size() <= sent) {
        return "";
    }
    const auto from = received.begin() + static_cast<long>(sent);
    const auto to = received.size() - sent > kShown ? from + static_cast<long>(kShown) : received.end();
    return std::to_string(received.size() - sent) + " bytes back: " + hexOf(Bytes(from, to)) +
           (to == received.end() ? "" : "...");
}

enum class Op { Open, SetLine, Close };

struct PortCase {
    const char *when;
    std::vector<Op> before;  // the port's ops before the controller's bytes come
    std::vector<Op> after;   // and after they have reached the host's side
};

int apply(runtime::TtyDevice &device, Op op) {
    SerialPort &port = device.port();
    switch (op) {
        case Op::Open:
            return port.ops->open(&port);
        case Op::SetLine:
            return port.ops->control(&port, PORT_CONTROL_APPLY_SETTINGS, "8N1,9600");
        case Op::Close:
            return port.ops->close(&port);
    }
    return 1;
}

// The driver's own order: open, set the line, ... close; open, set the line.
TEST(LineEchoTest, NothingIsEchoedAtAnyPointOfTheOpensAndTheClose) {
    const PortCase cases[] = {
        {"the first open, before the driver sets the line", {Op::Open}, {Op::SetLine}},
        {"between the handshake's close and the reopen",
         {Op::Open, Op::SetLine, Op::Close},
         {Op::Open, Op::SetLine}},
        {"the reopen, before the driver sets the line",
         {Op::Open, Op::SetLine, Op::Close, Op::Open},
         {Op::SetLine}},
    };
    const Bytes line = plainTextLine(4);
    for (const PortCase &row : cases) {
        SCOPED_TRACE(row.when);
        const auto farEnd = startFarEnd();
        ASSERT_TRUE(farEnd);
        const auto device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
        for (const Op op : row.before) {
            ASSERT_EQ(apply(*device, op), 0) << device->openFailure();
        }
        farEnd->send(line);
        ASSERT_TRUE(farEnd->waitUnreadByHost(static_cast<int>(line.size()), 10s));
        for (const Op op : row.after) {
            ASSERT_EQ(apply(*device, op), 0) << device->openFailure();
        }
        ASSERT_TRUE(farEnd->waitSettled(10s));
        EXPECT_EQ(beyond(*farEnd, 0), "");
    }
}

// The driver's handshake and run, with the controller's reports on the line
// while the driver has closed the port between them: the far end gets the
// handshake's commands and nothing else, and the run gets every report.
TEST(LineEchoTest, ReportsBetweenTheHandshakeAndTheRunAreReadAndNeverEchoed) {
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    const auto device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
    uint64_t events = 0;
    device->setEventHandler([&events](const TouchEvent &, uint64_t) { ++events; });
    auto configuring =
        std::async(std::launch::async, [&] { return device->configure(builtModule().config()); });
    ASSERT_EQ(configuring.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(configuring.get(), 0);
    ASSERT_EQ(farEnd->received().size(), kEmulateCommandEnds);

    constexpr std::size_t kReports = 8;
    const Bytes line = plainTextLine(kReports);
    farEnd->send(line);
    ASSERT_TRUE(farEnd->waitUnreadByHost(static_cast<int>(line.size()), 10s));
    runtime::RunOptions options;
    options.maxEvents = kReports;
    options.duration = kRunBound;
    auto running = std::async(std::launch::async, [&] { return device->run(options); });
    ASSERT_EQ(running.wait_for(40s), std::future_status::ready);
    EXPECT_EQ(running.get().end, runtime::RunEnd::EventLimit);
    EXPECT_EQ(events, kReports);
    ASSERT_TRUE(farEnd->waitSettled(10s));
    EXPECT_EQ(beyond(*farEnd, kEmulateCommandEnds), "");

    // The run let the line go: its settings are the kernel's defaults again.
    const int user = ::open(farEnd->devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(user, 0);
    termios after{};
    EXPECT_EQ(::tcgetattr(user, &after), 0);
    ::close(user);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(farEnd->exclusive(), std::optional<bool>(false));
}

// A controller that reports flat out from its last acknowledge on: its
// reports race the driver's discard, close and reopen after the handshake.
// Many runs of the built tool, several at once (a terminal given back between
// the handshake and the run echoed in about one run of ten); in each, once
// the tool has read every byte, the far end has received the handshake's
// commands and nothing else.
TEST(LineEchoTest, AControllerReportingFlatOutFromItsLastAcknowledgeGetsNothingBack) {
    constexpr int kRounds = 10;
    constexpr int kAtOnce = 8;
    // Beyond what the terminal's buffers hold, so that the far end still has
    // reports to write once the driver has discarded what came with the
    // acknowledge.
    constexpr std::size_t kBurstReports = 12'000;
    FarEndScript script;
    script.afterLastAcknowledge = lineBytesOf(randomReports(kBurstReports, 21));
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<FarEnd>> farEnds;
        std::vector<std::unique_ptr<Child>> tools;
        for (int i = 0; i < kAtOnce; ++i) {
            farEnds.push_back(startFarEnd(script));
            ASSERT_TRUE(farEnds.back());
            // The touches go nowhere: the run reads the line flat out.
            tools.push_back(Child::spawn("/bin/sh", {"-c", "exec \"$0\" --device \"$1\" --raw >/dev/null",
                                                     kTool, farEnds.back()->devicePath()}));
            ASSERT_TRUE(tools.back());
        }
        for (int i = 0; i < kAtOnce; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", line " + std::to_string(i));
            FarEnd &farEnd = *farEnds[static_cast<std::size_t>(i)];
            ASSERT_TRUE(farEnd.waitReceived(kEmulateCommandEnds, 30s));
            ASSERT_TRUE(farEnd.waitOpens(2, 30s)) << "the tool never opened the line to stream";
            ASSERT_TRUE(farEnd.waitDrained(30s)) << "the tool did not read the reports";
            ASSERT_TRUE(farEnd.waitSettled(10s));
            EXPECT_EQ(beyond(farEnd, kEmulateCommandEnds), "");
            Child &tool = *tools[static_cast<std::size_t>(i)];
            tool.sendSignal(SIGINT);
            const ChildResult result = tool.finish(10s);
            ASSERT_FALSE(result.timedOut);
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
    }
}

termios settingsOf(const std::string &path) {
    termios settings{};
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::tcgetattr(fd, &settings), 0) << path;
    ::close(fd);
    return settings;
}

// Between the handshake and the run the line may go (its adapter unplugged)
// and its path name another terminal (the adapter plugged back in, another
// one). The run's reopen takes that terminal up as a line of its own: locked,
// raw at once and given back as it found it, never as the line held before,
// which is let go (and given back too while it is there).
TEST(LineHoldTest, ALineLostOrReplacedBeforeTheRunIsNotTakenForTheHeldOne) {
    const struct {
        const char *what;
        bool hangUp;
    } cases[] = {{"the held line hung up", true}, {"the held line still there", false}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        const std::string path = dir.file("line");
        const auto held = startFarEnd();
        const auto other = startFarEnd();
        ASSERT_TRUE(held && other);
        ASSERT_EQ(::symlink(held->devicePath().c_str(), path.c_str()), 0);
        const auto device = runtime::TtyDevice::create(path, kReadTimeoutMs);
        std::vector<Touch> touches;
        device->setEventHandler(
            [&touches](const TouchEvent &event, uint64_t) { touches.push_back(touchOf(event)); });
        std::mutex mutex;
        std::condition_variable changed;
        int opens = 0;  // traced once the port is open and its line held
        device->setTrace([&](const runtime::TraceEntry &entry) {
            if (entry.kind == runtime::TraceKind::Opened) {
                const std::lock_guard lock(mutex);
                ++opens;
                changed.notify_all();
            }
        });
        ASSERT_EQ(device->configure(builtModule().config()), 0);
        if (row.hangUp) {
            held->hangUpWhenDrained();
            ASSERT_TRUE(held->waitHungUp(10s));
        }
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(other->devicePath().c_str(), path.c_str()), 0);

        const std::vector<sim::Report> reports = randomReports(3, 5);
        runtime::RunOptions options;
        options.maxEvents = reports.size();
        options.duration = kRunBound;
        auto running = std::async(std::launch::async, [&] { return device->run(options); });
        // Once the run's open is traced: bytes that come while the path is
        // being opened meet a terminal that nobody has set yet, on any line.
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return opens >= 2; })) << "the run never opened";
        }
        other->send(lineBytesOf(reports));
        ASSERT_EQ(running.wait_for(40s), std::future_status::ready);
        EXPECT_EQ(running.get().end, runtime::RunEnd::EventLimit);
        EXPECT_EQ(touches, touchesOf(reports));
        ASSERT_TRUE(other->waitSettled(10s));
        EXPECT_EQ(beyond(*other, 0), "");

        for (const FarEnd *line : {other.get(), row.hangUp ? nullptr : held.get()}) {
            if (line == nullptr) {
                continue;
            }
            SCOPED_TRACE(line == other.get() ? "the line taken up" : "the line held before");
            const termios after = settingsOf(line->devicePath());
            EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "as found";
            EXPECT_EQ(line->exclusive(), std::optional<bool>(false));
        }
    }
}

}  // namespace
}  // namespace elo::testing
