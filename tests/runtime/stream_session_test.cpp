// The one stream session of the built elo-touch, as a child process: what a
// --reconnect run records and how its times run, what it says when a
// connection comes, the trace of the subcommands, the options a command
// cannot use, and an output that breaks in the middle of a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built tool as a child process and judges it from outside, by its standard output, its
// messages, its exit code and the recording it leaves. The reconnect tests play the cable: they
// start a simulated controller, point a link at it, and wait for the child's own output before
// each next step, so that no step depends on a guessed delay. The remaining tests run a command to
// its end and check its trace, its refusal of an option, or its answer to a failing output.
constexpr const char *kTool = ELO_TOOL_PATH;

// Starts a simulator, or fails the test.
std::unique_ptr<sim::Simulator> simulator(const sim::Options &options = {}) {
    std::string error;
    // A failed start is only recorded here and null is returned, so each caller asserts the
    // pointer before using it.
    auto started = sim::Simulator::start(options, &error);
    EXPECT_TRUE(started) << error;
    return started;
}

TEST(ReconnectRecordTest, ARecordingOfEveryConnectionReplaysToTheSameTouchesAtTheSameTimes) {
    const TempDir dir;
    // The child is given this link's path for the whole run; moving the link to another simulator
    // is what makes a different controller appear under the same name.
    const ControllerLink link(dir.file("by-id-link"));
    const std::string recording = dir.file("kiosk.elorec");
    sim::Options dropping;
    dropping.fault = sim::Fault::Hangup;
    // Two reports and then the hangup: this is where the first two touches of the expected list
    // come from.
    dropping.hangupAfterReports = 2;
    const auto first = simulator(dropping);
    ASSERT_TRUE(first);
    link.pointAt(first->devicePath());

    const auto child = Child::spawn(kTool, {"--device", link.path(), "--reconnect", "--json", "--record",
                                            recording, "--read-timeout-ms", "100"});
    // The second controller is started only once the child has reported the loss, so what it sends
    // belongs to a new connection.
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("line lost") != std::string::npos; },
                       20s));
    const auto second = simulator();
    ASSERT_TRUE(second);
    link.pointAt(second->devicePath());
    const std::vector<Touch> tap = gestureTouches(sim::Gesture::Tap);
    // Two touches from the first connection and a whole tap from the second, one output line each.
    // Stopping the child before they have all come would cut the run short.
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &out, const std::string &) { return splitLines(out).size() >= 2 + tap.size(); },
        30s));
    // The signal is the ordinary way to end a --reconnect run, so exit code 0 is required after
    // it. The recording is read only once the child has finished.
    child->sendSignal(SIGTERM);
    const ChildResult live = child->finish(10s);
    ASSERT_FALSE(live.timedOut);
    ASSERT_EQ(live.exitCode, 0) << live.err;

    // The second simulator plays its gesture from the start, so the tap's first two touches appear
    // twice: once before the hangup and once at the head of the full tap.
    std::vector<Touch> expected(tap.begin(), tap.begin() + 2);
    expected.insert(expected.end(), tap.begin(), tap.end());
    const std::vector<JsonLine> liveLines = jsonLines(live.out);
    ASSERT_EQ(touchesOfJsonLines(live.out), expected);
    // One clock over the whole run: the second connection's times follow the first's.
    for (std::size_t i = 1; i < liveLines.size(); ++i) {
        // Equal times are allowed; only a step backwards fails, as a clock restarted at the second
        // connection would cause.
        EXPECT_GE(liveLines[i].millis, liveLines[i - 1].millis) << "line " << i << " goes back in time";
    }

    ASSERT_TRUE(std::filesystem::exists(recording)) << "a --reconnect run wrote no recording";
    const ChildResult replayed = runChild(kTool, {"--replay", recording, "--json"});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    // The whole output is compared, times included, so the replay may neither shift the second
    // connection's touches nor print anything extra where the two connections meet.
    EXPECT_EQ(replayed.out, live.out) << "the same touches at the same times";
}

TEST(ReconnectTest, TheFirstConnectionAfterFailedAttemptsIsConnectedNotConnectedAgain) {
    const TempDir dir;
    const ControllerLink link(dir.file("by-id-link"));
    const auto child = Child::spawn(kTool, {"--device", link.path(), "--reconnect", "--json"});
    // At least one attempt must have failed before the controller exists; otherwise the child
    // could connect at once and the case would go untested.
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("trying again") != std::string::npos; },
                       20s));
    const auto controller = simulator();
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
    // Two lines however many attempts failed: the first failure is told, the repeats are not.
    ASSERT_EQ(lines.size(), 2u) << result.err;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the line free.
    EXPECT_EQ(lines[0].rfind("elo-touch: " + link.path() + ": No such file or directory; trying again", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "elo-touch: " + link.path() + ": connected") << "it had never been connected before";
}

// Feeds Enter for the start and for each of the five marks.
std::string enterForEveryMark(const TempDir &dir) {
    const std::string path = dir.file("answers.txt");
    // Six line breaks are the start plus five marks. The unnamed stream is destroyed at the end of
    // this statement, so the file is complete before its path is returned.
    std::ofstream(path) << std::string(6, '\n');
    return path;
}

TEST(SubcommandTraceTest, DoctorAndCalibrateShowThePortTrafficWithTrace) {
    const TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::size_t reports;  // touch reports on the line, each marked
    } cases[] = {
        {{"doctor", "--simulate", "--gesture", "tap", "--listen", "10", "--read-timeout-ms", "100",
          "--trace"},
         "/dev/null",
         sim::gestureReports(sim::Gesture::Tap).size()},
        {{"calibrate", "--simulate", "--trace"},
         enterForEveryMark(dir),
         sim::gestureReports(sim::Gesture::Calibration).size()},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, row.args, 30s, row.input);
        ASSERT_FALSE(result.timedOut) << joinedArgs(row.args);
        EXPECT_EQ(result.exitCode, 0) << joinedArgs(row.args) << result.err;
        // The port is opened for the handshake, and again by the enable slot to stream.
        EXPECT_EQ(countOf(result.err, "] = open\n"), 2u) << joinedArgs(row.args) << result.err;
        EXPECT_EQ(countOf(result.err, "# packet A ok"), 4u) << "a, a after the reset, M and E";
        // The expected number is taken from the simulator's own list of reports for the gesture,
        // so a changed gesture needs no change here.
        EXPECT_EQ(countOf(result.err, "# report ok"), row.reports) << joinedArgs(row.args);
        // As many closes as opens: neither the handshake's port nor the streaming one is left
        // open.
        EXPECT_EQ(countOf(result.err, "] = close\n"), 2u) << joinedArgs(row.args);
    }
}

TEST(SubcommandOptionsTest, AnOptionACommandCannotUseIsRefusedInOneLineThatNamesIt) {
    const struct {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{"calibrate", "--simulate", "--json"}, "--json"},
        {{"doctor", "--simulate", "--no-json"}, "--no-json"},
        {{"calibrate", "--simulate", "--uinput-device", "/dev/uinput"}, "--uinput-device"},
        {{"doctor", "--simulate", "--swap-xy"}, "--swap-xy"},
        {{"doctor", "--simulate", "--no-invert-y"}, "--no-invert-y"},
        {{"doctor", "--simulate", "--no-calibration"}, "--no-calibration"},
        {{"--simulate", "--uinput-device", "/dev/uinput"}, "--uinput-device"},
        {{"--simulate", "--uinput", "--json"}, "--json"},
        {{"--replay", "x.elorec", "--read-timeout-ms", "50"}, "--read-timeout-ms"},
    };
    // Several of these options are accepted elsewhere, --json in a plain run for instance, so the
    // refusal depends on the combination. The replay row names a file this test does not create,
    // and the message must still be about the option.
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, row.args);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(row.args) << result.err;
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = splitLines(result.err);
        // Asserted rather than expected, since lines[0] below would not exist if nothing had been
        // printed.
        ASSERT_EQ(lines.size(), 1u) << joinedArgs(row.args) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.named), std::string::npos) << lines[0];
    }
}

TEST(OutputFailureTest, AnOutputThatBreaksMidRunEndsItWithOneLineAndExitThree) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not there";
    }
    // The shell is there for the redirection: every write to /dev/full fails with ENOSPC. With
    // exec the tool takes the shell's place, so the exit code is the tool's own. The quotes allow
    // spaces in its path, but not a single quote.
    const ChildResult result = runChild(
        "/bin/sh", {"-c", std::string("exec '") + kTool + "' --simulate --gesture stroke >/dev/full"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    // Compared whole, so a second message for a later touch would fail the test.
    EXPECT_EQ(result.err, "elo-touch: standard output: No space left on device\n");
}

}  // namespace
}  // namespace elo::testing
