// elo-touch --reconnect as a child process, over a by-id style link: a lost
// line opened and configured again, a stop signal during the backoff, the
// recording and the clock of a run over several connections, and what the
// first connection after failed attempts is called.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the built tool with --reconnect as a child process against simulated controllers and
// judges it by its output and exit code. Except where the device stays absent, the tool is given a
// link, which the test points at a controller's terminal once there is one to reach. Each step
// waits for text from the child before the next change, so the loss, the retry and the new
// connection happen in a known order. The runs carry no --count or --duration, so a stop signal
// ends them, and only then are exit code and messages checked.
constexpr const char *kTool = ELO_TOOL_PATH;

// Pseudo-terminals made the way any other program makes them, as the tests
// running beside these do: each takes the lowest free number.
class OtherLines {
public:
    // Only masters that were both granted and unlocked are kept, since a slave that is still
    // locked cannot be opened by another program. A failed one is closed and skipped without an
    // error, so the caller has to compare size() with the count it asked for.
    explicit OtherLines(int count) {
        for (int i = 0; i < count; ++i) {
            // O_NONBLOCK lets written() return at once from a line nobody has written to. O_NOCTTY
            // keeps the new terminal from becoming the test's controlling terminal, and O_CLOEXEC
            // keeps the descriptor out of programs started later.
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
                masters_.push_back(master);
            } else if (master >= 0) {
                ::close(master);
            }
        }
    }
    ~OtherLines() {
        for (const int master : masters_) {
            ::close(master);
        }
    }
    // The object owns its descriptors, and a copy would close the same numbers a second time.
    OtherLines(const OtherLines &) = delete;
    OtherLines &operator=(const OtherLines &) = delete;
    std::size_t size() const { return masters_.size(); }
    // How many of them a program has written to.
    std::size_t written() const {
        std::size_t count = 0;
        for (const int master : masters_) {
            char byte = 0;
            // On an idle line the read fails instead of blocking, which counts as not written. A
            // successful read takes one byte away, so a second call can give a smaller count than
            // the first; ask once, at the end.
            if (::read(master, &byte, 1) > 0) {
                ++count;
            }
        }
        return count;
    }

private:
    std::vector<int> masters_;
};

TEST(ReconnectTest, ALostLineIsOpenedAgainConfiguredAgainAndStreamsOn) {
    const TempDir dir;
    const ControllerLink link(dir.file("by-id-link"));
    std::string error;
    sim::Options dropping;
    // The first controller hangs up after two reports, which is where the 2 in the later line
    // counts and the two leading touches in the expected list come from.
    dropping.fault = sim::Fault::Hangup;
    dropping.hangupAfterReports = 2;
    const auto first = sim::Simulator::start(dropping, &error);
    ASSERT_TRUE(first) << error;
    // The link keeps naming the first path after the hang-up. If a new terminal received that
    // number, the link would lead to it and the tool would find a line where this test expects
    // none.
    const PtyNumberHold hold(first->devicePath());
    ASSERT_TRUE(hold.held());
    link.pointAt(first->devicePath());

    const auto child = Child::spawn(
        kTool, {"--device", link.path(), "--reconnect", "--json", "--raw", "--read-timeout-ms", "100"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("line lost") != std::string::npos; },
                       20s))
        << "the first controller hangs up";
    // Other lines are made while the tool tries the old path again: it finds
    // the path gone, as a vanished adapter's, and none of them.
    const OtherLines others(4);
    // With fewer lines than asked for, the check at the end that none was written to would prove
    // less.
    ASSERT_EQ(others.size(), 4u);
    // The link is moved only after this message, so the tool has seen the old path missing at
    // least once before a new controller is there to find.
    ASSERT_TRUE(child->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("No such file or directory; trying again") != std::string::npos;
        },
        20s))
        << "the old path is gone for the tool";

    const auto second = sim::Simulator::start(sim::Options{}, &error);
    ASSERT_TRUE(second) << error;
    link.pointAt(second->devicePath());
    const std::vector<Touch> tap = gestureTouches(sim::Gesture::Tap);
    // Two touches from the first connection plus a whole tap from the second, one JSON line each.
    // Waiting for the full number keeps the signal below from cutting the second gesture short.
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &out, const std::string &) { return splitLines(out).size() >= 2 + tap.size(); },
        30s))
        << "the second controller's touches arrive";
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &, const std::string &err) {
            return err.find("elo-touch: " + link.path() + ": connected again\n") != std::string::npos;
        },
        10s))
        << "said while the connection streams, not only once it ends";
    child->sendSignal(SIGTERM);
    const ChildResult result = child->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // The second controller starts its gesture from the beginning, so the first two touches of the
    // tap appear twice: once before the loss and once after it.
    std::vector<Touch> expected(tap.begin(), tap.begin() + 2);
    expected.insert(expected.end(), tap.begin(), tap.end());
    EXPECT_EQ(touchesOfJson(result.out), expected);
    const std::vector<std::string> lines = messageLines(result.err);
    ASSERT_GE(lines.size(), 2u) << result.err;
    // A search with rfind from position 0 can match only at the start, so this asks for a prefix
    // and leaves the system's reason after it open.
    EXPECT_EQ(lines[0].rfind("elo-touch: " + link.path() + ": line lost: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("trying again in 0.1 s"), std::string::npos) << lines[0];
    EXPECT_NE(result.err.find("elo-touch: " + link.path() + ": connected again"), std::string::npos)
        << result.err;
    // Each packet is ten bytes, so five of them make 50. A tool that reopened the line but skipped
    // the configuration would leave the new controller with fewer.
    EXPECT_GE(second->received().size(), 50u)
        << "the handshake's five packets ran again on the new controller";
    EXPECT_EQ(others.written(), 0u) << "the tool wrote to a line that was not its controller's";
}

// The path never comes into being, so the tool stays in its retry loop until the signal. Exit code
// 0 sets this apart from a signal during a handshake, which gives 1.
TEST(ReconnectTest, ASignalWhileWaitingForTheDeviceEndsItAtOnceWithExitZero) {
    const TempDir dir;
    const std::string absent = dir.file("ttyUSB-absent");
    const auto child = Child::spawn(kTool, {"--device", absent, "--reconnect"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("trying again") != std::string::npos; },
                       20s));
    const auto signalled = std::chrono::steady_clock::now();
    child->sendSignal(SIGINT);
    const ChildResult result = child->finish(5s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s)
        << "the backoff wait does not hold the stop up";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The whole of standard error is compared, so a line repeated for a later attempt with the
    // same reason would fail here, as would a message about the signal.
    EXPECT_EQ(splitLines(result.err),
              std::vector<std::string>{
                  "elo-touch: " + absent +
                  ": No such file or directory; trying again in 0.1 s (backing off up to 5 s)"})
        << "one line for a reason that stays the same";
}

// Goes through the same loss and reconnection with --record, then replays the file. The live
// output is first checked by itself, because two outputs that agree could both be wrong.
TEST(ReconnectRecordTest, ARecordingOfEveryConnectionReplaysToTheSameTouchesAtTheSameTimes) {
    const TempDir dir;
    const ControllerLink link(dir.file("by-id-link"));
    const std::string recording = dir.file("kiosk.elorec");
    sim::Options dropping;
    dropping.fault = sim::Fault::Hangup;
    dropping.hangupAfterReports = 2;
    const auto first = startSimulator(dropping);
    ASSERT_TRUE(first);
    const PtyNumberHold hold(first->devicePath());
    ASSERT_TRUE(hold.held());
    link.pointAt(first->devicePath());

    const auto child = Child::spawn(kTool, {"--device", link.path(), "--reconnect", "--json", "--raw",
                                            "--record", recording, "--read-timeout-ms", "100"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("line lost") != std::string::npos; },
                       20s));
    const auto second = startSimulator();
    ASSERT_TRUE(second);
    link.pointAt(second->devicePath());
    const std::vector<Touch> tap = gestureTouches(sim::Gesture::Tap);
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &out, const std::string &) { return splitLines(out).size() >= 2 + tap.size(); },
        30s));
    child->sendSignal(SIGTERM);
    const ChildResult live = child->finish(10s);
    ASSERT_FALSE(live.timedOut);
    ASSERT_EQ(live.exitCode, 0) << live.err;

    std::vector<Touch> expected(tap.begin(), tap.begin() + 2);
    expected.insert(expected.end(), tap.begin(), tap.end());
    const std::vector<JsonLine> liveLines = jsonLines(live.out);
    ASSERT_EQ(touchesOfJson(live.out), expected);
    // One clock over the whole run: the second connection's times follow the first's.
    for (std::size_t i = 1; i < liveLines.size(); ++i) {
        // Equal times are allowed, as neighbouring events may share one. A clock started afresh
        // for the second connection would show up as a step back at the third line, index 2.
        EXPECT_GE(liveLines[i].millis, liveLines[i - 1].millis) << "line " << i << " goes back in time";
    }

    ASSERT_TRUE(std::filesystem::exists(recording)) << "a --reconnect run wrote no recording";
    const ChildResult replayed = runChild(kTool, {"--replay", recording, "--json", "--raw"});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    // The text is compared as a whole, so the times must match as well as the touches, including
    // the gap between the two connections.
    EXPECT_EQ(replayed.out, live.out) << "the same touches at the same times";
}

// The link has no target at first, so the early attempts fail with a missing file. It is pointed
// at a controller only after the first such message, which makes the later success a first
// connection that follows failures.
TEST(ReconnectTest, TheFirstConnectionAfterFailedAttemptsIsConnectedNotConnectedAgain) {
    const TempDir dir;
    const ControllerLink link(dir.file("by-id-link"));
    const auto child = Child::spawn(kTool, {"--device", link.path(), "--reconnect", "--json"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("trying again") != std::string::npos; },
                       20s));
    const auto controller = startSimulator();
    ASSERT_TRUE(controller);
    link.pointAt(controller->devicePath());
    const std::size_t touches = gestureTouches(sim::Gesture::Tap).size();
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &out, const std::string &) { return splitLines(out).size() >= touches; }, 30s));
    child->sendSignal(SIGTERM);
    const ChildResult result = child->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = messageLines(result.err);
    // Two lines in all: one for the missing path, however many attempts it took, and one for the
    // connection.
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0].rfind("elo-touch: " + link.path() + ": No such file or directory; trying again", 0),
              0u)
        << lines[0];
    // Equality is needed here, since a prefix check would also accept "connected again".
    EXPECT_EQ(lines[1], "elo-touch: " + link.path() + ": connected") << "it had never been connected before";
}

}  // namespace
}  // namespace elo::testing
