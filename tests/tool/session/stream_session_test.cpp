// The one stream session of the built elo-touch, as a child process: the
// trace of the subcommands, the options a command cannot use, and an output
// that breaks in the middle of a run.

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

// Runs the built tool as a child process and checks what its commands share: the port trace, the
// refusal of options that do not fit, and how a run ends when its terminal or its output goes
// away. Most tests are tables of argument lists passed through one loop, with the arguments added
// to many of the failure messages to tell the rows apart. The hang-up test spawns the child and
// signals it while it streams; the others let it run to its end and look at the result.
constexpr const char *kTool = ELO_TOOL_PATH;

TEST(SubcommandTraceTest, DoctorAndCalibrateShowThePortTrafficWithTrace) {
    const TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string input;
        // Taken from the simulator's own gesture, so the expected count follows the gesture if
        // that changes.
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
        // The last argument is what the child gets as standard input: nothing for doctor, and for
        // calibrate the prepared answers to its prompts, without which it would have none to read.
        const ChildResult result = runChild(kTool, row.args, 30s, row.input);
        ASSERT_FALSE(result.timedOut) << joinedArgs(row.args);
        EXPECT_EQ(result.exitCode, 0) << joinedArgs(row.args) << result.err;
        // The port is opened for the handshake, and again by the enable slot to stream.
        EXPECT_EQ(countOf(result.err, "] = open\n"), 2u) << joinedArgs(row.args) << result.err;
        // The handshake sends five packets but only four are acknowledged here: the reset between
        // the two 'a' commands adds none to the count.
        EXPECT_EQ(countOf(result.err, "# packet A ok"), 4u) << "a, a after the reset, M and E";
        // An exact count, so a report that was lost, or traced twice, fails the row.
        EXPECT_EQ(countOf(result.err, "# report ok"), row.reports) << joinedArgs(row.args);
        EXPECT_EQ(countOf(result.err, "] = close\n"), 2u) << joinedArgs(row.args);
    }
}

// Every row must end with exit code 2, before its device or recording matters: x.elorec is never
// created here, and a missing recording would give 3 instead.
TEST(SubcommandOptionsTest, AnOptionACommandCannotUseIsRefusedInOneLineThatNamesIt) {
    const struct {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{"view", "--device", "/dev/ttyS0", "--reconnect"}, "--reconnect"},
        {{"calibrate", "--simulate", "--json"}, "--json"},
        {{"doctor", "--simulate", "--no-json"}, "--no-json"},
        {{"calibrate", "--simulate", "--uinput-device", "/dev/uinput"}, "--uinput-device"},
        {{"doctor", "--simulate", "--swap-xy"}, "--swap-xy"},
        {{"doctor", "--simulate", "--no-invert-y"}, "--no-invert-y"},
        {{"doctor", "--simulate", "--no-calibration"}, "--no-calibration"},
        {{"calibrate", "--simulate", "--reload-on-hup"}, "--reload-on-hup"},
        {{"doctor", "--simulate", "--reload-on-hup"}, "--reload-on-hup"},
        {{"--simulate", "--reload-on-hup", "--no-calibration"}, "--reload-on-hup"},
        {{"--simulate", "--uinput-device", "/dev/uinput"}, "--uinput-device"},
        {{"--simulate", "--uinput", "--json"}, "--json"},
        {{"--replay", "x.elorec", "--read-timeout-ms", "50"}, "--read-timeout-ms"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, row.args);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(row.args) << result.err;
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = splitLines(result.err);
        // Stops the test when there is no line, since the checks below read lines[0].
        ASSERT_EQ(lines.size(), 1u) << joinedArgs(row.args) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.named), std::string::npos) << lines[0];
    }
}

// A hang-up of the terminal ends a streaming run, as it ends any program of that terminal,
// also with a calibration in the config file: only --reload-on-hup makes SIGHUP a reload.
TEST(HangUpTest, WithoutReloadOnHupSighupEndsAStreamingRun) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a child reads it.
    std::ofstream(config) << "[calibration]\nmatrix = [1, 0, 100, 0, 1, 0]\n";
    const std::vector<std::string> cases[] = {
        {"--simulate", "--gesture", "circle"},
        {"--simulate", "--gesture", "circle", "--json", "--config", config},
    };
    for (const auto &args : cases) {
        const auto child = Child::spawn(kTool, args);
        // Output shows that the run has reached streaming. A signal sent earlier could hit the
        // start-up instead and prove nothing about a stream.
        ASSERT_TRUE(
            child->waitFor([](const std::string &out, const std::string &) { return !out.empty(); }, 30s))
            << joinedArgs(args);
        child->sendSignal(SIGHUP);
        const ChildResult result = child->finish(10s);
        ASSERT_FALSE(result.timedOut) << joinedArgs(args);
        // The child must die of the signal itself, not catch it and exit. That is why the exit
        // code below is -1 and not one of the tool's own.
        EXPECT_EQ(result.termSignal, SIGHUP) << joinedArgs(args) << " exit " << result.exitCode << result.err;
        EXPECT_EQ(result.exitCode, -1) << joinedArgs(args);
    }
}

TEST(OutputFailureTest, AnOutputThatBreaksMidRunEndsItWithOneLineAndExitThree) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not there";
    }
    // The shell is there only to redirect the output. With exec the tool takes the shell's place,
    // so the exit code is the tool's, and the single quotes keep a path with spaces in one piece.
    const ChildResult result = runChild(
        "/bin/sh", {"-c", std::string("exec '") + kTool + "' --simulate --gesture stroke >/dev/full"});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    // Writes to /dev/full fail with "No space left on device". The exact comparison also shows
    // that the error is reported once, not for each event that could not be written.
    EXPECT_EQ(result.err, "elo-touch: standard output: No space left on device\n");
}

}  // namespace
}  // namespace elo::testing
