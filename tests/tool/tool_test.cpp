// The built elo-touch, run as a child process: its exit codes, its one-line
// errors, its output and its behaviour under signals.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "module_loader.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built tool as a child process and checks what a user or a script sees: exit code,
// standard output and standard error. The exit codes the tests expect are 0 for a run that ended
// as asked, 1 for a handshake that failed or was interrupted, 2 for bad options and 3 for a
// device, module or file that cannot be used or is lost. Most tests let the tool start its own
// simulator with --simulate; those that need a line with a name start one in the test process and
// pass its path with --device. Expected touches come from the simulator's gesture tables, so the
// tests hold no coordinates of their own.
constexpr const char *kTool = ELO_TOOL_PATH;

// Ends every line with a newline, the last one too, and gives an empty string for an empty list.
// It serves to print the trace in failure messages.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// Covers a missing source, two sources at once, values out of range or not numbers, unknown names,
// options that do not suit the source, and an option without its value. Zero is refused for
// --count and --read-timeout-ms, so it cannot be used to mean "no limit".
TEST(ToolTest, BadOptionsGiveExitTwoAndOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus"},
        {"--simulate", "--device", "/dev/ttyS0"},
        {"--device", "/dev/ttyS0", "--replay", "x.elorec"},
        {"--simulate", "--count", "0"},
        {"--simulate", "--count", "three"},
        {"--simulate", "--duration", "-1"},
        {"--simulate", "--read-timeout-ms", "0"},
        {"--simulate", "--gesture", "zigzag"},
        {"--simulate", "--fault", "smoke"},
        {"--device", "/dev/ttyS0", "--gesture", "tap"},
        {"--replay", "x.elorec", "--fault", "noise"},
        {"--replay", "x.elorec", "--record", "y.elorec"},
        {"--device"},
    };
    for (const auto &args : cases) {
        const ChildResult result = runChild(kTool, args);
        std::string shown;
        // Puts the arguments into one string for the failure messages; for the row without
        // arguments it stays empty.
        for (const std::string &arg : args) {
            shown += arg + " ";
        }
        EXPECT_EQ(result.exitCode, 2) << shown << "\n" << result.err;
        EXPECT_EQ(result.out, "") << shown;
        const std::vector<std::string> lines = splitLines(result.err);
        // Has to stop the test on failure, because the next check reads lines[0].
        ASSERT_EQ(lines.size(), 1u) << shown << "\n" << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: ", 0), 0u) << lines[0];
    }
}

// Help that was asked for goes to standard output with exit code 0 and leaves standard error
// empty, unlike the message for a bad option.
TEST(ToolTest, HelpExplainsEveryOptionAndTheExitCodes) {
    const ChildResult result = runChild(kTool, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // Besides option names the list holds a gesture, a fault and a signal, so the help must also
    // explain values and behaviour. The search is for plain substrings.
    for (const char *word : {"--simulate", "--gesture", "--fault", "--device", "--json", "--trace",
                             "--record", "--replay", "--count", "--duration", "--module", "--read-timeout-ms",
                             "--help", "Exit codes", "tap", "no-reply", "SIGINT"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
}

TEST(ToolTest, MissingDeviceModuleOrRecordingGivesExitThreeAndOneLine) {
    const TempDir dir;
    const std::string notARecording = dir.file("notes.txt");
    std::ofstream(notARecording) << "these are notes, not a recording\n";
    const std::string cutShort = dir.file("short.elorec");
    // The length 8 is given because the text contains a zero byte, at which a plain C string would
    // end. With five more bytes the file is 13 long: the run header starts at offset 8 and has 5
    // of its 12 bytes, the numbers the expected message names.
    std::ofstream(cutShort, std::ios::binary) << std::string("ELOREC\x01\x00", 8) << std::string(5, '\0');

    // Each row pairs arguments with the complete line expected. The system's wording is part of
    // it, and for the module the dynamic loader's wording too, so the texts depend on the
    // platform.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--device", "/dev/nonexistent-elo-tty"},
         "elo-touch: /dev/nonexistent-elo-tty: No such file or directory"},
        {{"--device", "/dev/null"}, "elo-touch: /dev/null: not a terminal"},
        {{"--simulate", "--module", "/nonexistent/elo_touch.so"},
         "elo-touch: cannot load module /nonexistent/elo_touch.so: /nonexistent/elo_touch.so: cannot open "
         "shared "
         "object file: No such file or directory"},
        {{"--replay", dir.file("absent.elorec")},
         "elo-touch: " + dir.file("absent.elorec") + ": No such file or directory"},
        {{"--replay", notARecording},
         "elo-touch: " + notARecording +
             ": bad recording at offset 0: not a recording "
             "(bad magic)"},
        {{"--replay", cutShort},
         "elo-touch: " + cutShort +
             ": damaged tail at offset 8 (truncated run header (5 of 12 bytes)): played the 0 whole records "
             "before it"},
        {{"--simulate", "--record", "/nonexistent/dir/out.elorec"},
         "elo-touch: cannot record: /nonexistent/dir/out.elorec: No such file or directory"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, row.args);
        EXPECT_EQ(result.exitCode, 3) << row.line << "\n" << result.err;
        // Compares all of standard error, so a second message after the right one fails as well.
        EXPECT_EQ(result.err, row.line + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// On a line the user named, a handshake that gets no answer, or not a controller's, ends with the
// next step, the doctor on that line, for the stream and for calibrate alike. (The simulator's
// own faults, above, name none: there is no line of the user's to check.)
TEST(ToolTest, AFailedHandshakeOnANamedLineEndsWithTheDoctorOnIt) {
    // The fault goes to a simulator in this process through its enum value, not through --fault.
    // The name serves only the failure message.
    const struct {
        const char *fault;
        sim::Fault value;
    } faults[] = {{"no-reply", sim::Fault::NoReply},
                  {"bad-checksum", sim::Fault::BadChecksum},
                  {"nak", sim::Fault::Nak}};
    // The empty list is the plain stream, which has no subcommand.
    const std::vector<std::vector<std::string>> commands = {{}, {"calibrate", "--no-window"}};
    for (const std::vector<std::string> &command : commands) {
        for (const auto &row : faults) {
            sim::Options options;
            options.fault = row.value;
            // Each combination gets a new simulator, so no run meets a controller that an earlier
            // handshake has already talked to.
            const auto simulator = startSimulator(options);
            ASSERT_TRUE(simulator);
            // A copy, since the device arguments are appended and the command is used again for
            // the next fault.
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--device", simulator->devicePath(), "--read-timeout-ms", "50"});
            const ChildResult result = runChild(kTool, args);
            EXPECT_EQ(result.exitCode, 1) << joinedArgs(args) << result.err;
            const std::vector<std::string> lines = splitLines(result.err);
            // At least two lines: what went wrong, then the next step. The advice has to come
            // last, where the user sees it right above the prompt.
            ASSERT_GE(lines.size(), 2u) << joinedArgs(args) << result.err;
            EXPECT_EQ(lines.back(), doctorStepLine(simulator->devicePath())) << row.fault;
            // The advice must appear once in the whole output, so it may not also be part of the
            // failure line.
            EXPECT_EQ(countOf(result.err, "elo-touch doctor"), 1u) << result.err;
        }
    }
}

// Uses one gesture for all rows. Noise and split reads must give the same touches as the run
// without a fault, while a failed handshake gives none and a hang-up keeps the three that came
// before it.
TEST(ToolTest, EachFaultModeGivesItsLinesAndExitCode) {
    const std::string badAcknowledge =
        "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response. ";
    const struct {
        const char *fault;
        int exitCode;
        std::vector<std::string> errLines;  // "" entries: checked by prefix below
        // The most touches to expect from the gesture; SIZE_MAX sets no limit and so stands for
        // the whole gesture.
        std::size_t touches;
    } cases[] = {
        {"none", 0, {}, SIZE_MAX},
        {"no-reply", 1, {badAcknowledge}, 0},
        {"bad-checksum", 1, {badAcknowledge}, 0},
        {"nak",
         1,
         {"ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after Emulate command. "},
         0},
        {"noise", 0, {}, SIZE_MAX},
        {"split", 0, {}, SIZE_MAX},
        {"hangup", 3, {"elo-touch: /dev/pts/"}, 3},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, {"--simulate", "--gesture", "stroke", "--fault", row.fault,
                                                    "--json", "--read-timeout-ms", "100", "--raw"});
        ASSERT_FALSE(result.timedOut) << row.fault;
        EXPECT_EQ(result.exitCode, row.exitCode) << row.fault << "\n" << result.err;
        const std::vector<std::string> lines = splitLines(result.err);
        // The counts must agree before the loop, which uses the index of the actual lines to read
        // the expected ones.
        ASSERT_EQ(lines.size(), row.errLines.size()) << row.fault << "\n" << result.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Only the start is compared, because the hang-up line goes on with a terminal number
            // that differs from run to run.
            EXPECT_EQ(lines[i].rfind(row.errLines[i], 0), 0u) << row.fault << ": " << lines[i];
        }
        EXPECT_EQ(touchesOfJson(result.out), gestureTouches(sim::Gesture::Stroke, row.touches)) << row.fault;
    }
}

// The simulator refuses one chosen command of the handshake: each step fails
// with its own line (the 'M' step with the tool's, as the driver has none).
TEST(ToolTest, RefusedHandshakeStepGivesThatStepsLine) {
    // The lines for 'a' and 'E' begin with "ELO:" and the one for 'M' with "elo-touch:", so the
    // table also fixes which part speaks at each step.
    const struct {
        const char *command;
        const char *line;
    } cases[] = {
        {"a", "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response. "},
        {"M", "elo-touch: the controller was not configured (no acknowledge to the 'M' command)"},
        {"E", "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after Emulate command. "},
    };
    for (const auto &row : cases) {
        const ChildResult result =
            runChild(kTool, {"--simulate", "--fault", "nak", "--nak-command", row.command, "--json"});
        ASSERT_FALSE(result.timedOut) << row.command;
        EXPECT_EQ(result.exitCode, 1) << row.command << "\n" << result.err;
        EXPECT_EQ(result.err, std::string(row.line) + "\n") << row.command;
        EXPECT_EQ(result.out, "") << row.command;
    }
    // Naming a command to refuse makes sense only together with the nak fault. Alone it is a bad
    // option with exit code 2, not a setting that is quietly ignored.
    const ChildResult misplaced = runChild(kTool, {"--simulate", "--nak-command", "M"});
    EXPECT_EQ(misplaced.exitCode, 2);
    EXPECT_EQ(splitLines(misplaced.err).size(), 1u) << misplaced.err;
    // 'R' is sent during the handshake but is not accepted as a command to refuse, so this too
    // ends with exit code 2.
    const ChildResult unknown = runChild(kTool, {"--simulate", "--fault", "nak", "--nak-command", "R"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(splitLines(unknown.err).size(), 1u) << unknown.err;
}

TEST(ToolTest, VanishedLineNamesTheDeviceAndTheReason) {
    const ChildResult result = runChild(kTool, {"--simulate", "--fault", "hangup"});
    EXPECT_EQ(result.exitCode, 3);
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    // The whole line must match. The terminal number and the reason are left open, but some reason
    // has to follow the last colon.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("elo-touch: /dev/pts/[0-9]+: line lost: .+")))
        << lines[0];
}

TEST(ToolTest, DefaultOutputIsOneReadableLinePerEvent) {
    const ChildResult result = runChild(kTool, {"--simulate", "--gesture", "tap"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Groups 1 and 2 are the whole and the thousandth part of the milliseconds, 3 and 4 are x and
    // y, and 5 is the state. The optional spaces after each "=" allow for numbers padded into
    // columns.
    const std::regex shape("t= *([0-9]+)\\.([0-9]{3}) ms  x= *([0-9]+)  y= *([0-9]+)  (touching|released)");
    std::vector<Touch> touches;
    for (const std::string &line : splitLines(result.out)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        touches.push_back(Touch{static_cast<uint16_t>(std::stoi(match[3])),
                                static_cast<uint16_t>(std::stoi(match[4])), match[5] == "touching"});
    }
    EXPECT_EQ(touches, gestureTouches(sim::Gesture::Tap));
}

// The circle is cut to its first three touches on both sides, so the test checks which events were
// printed and not only how many.
TEST(ToolTest, CountStopsAfterThatManyEvents) {
    const ChildResult result =
        runChild(kTool, {"--simulate", "--gesture", "circle", "--count", "3", "--json", "--raw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(touchesOfJson(result.out), gestureTouches(sim::Gesture::Circle, 3));
}

TEST(ToolTest, ReplayOfARecordingPrintsWhatTheLiveRunPrinted) {
    const TempDir dir;
    const std::string recording = dir.file("stroke.elorec");
    // Recorded under the split fault, so the file comes from a run whose reports arrived in
    // pieces, and the replay has to put them together as the live run did.
    const ChildResult live = runChild(kTool, {"--simulate", "--gesture", "stroke", "--fault", "split",
                                              "--json", "--raw", "--record", recording});
    ASSERT_EQ(live.exitCode, 0) << live.err;
    ASSERT_EQ(touchesOfJson(live.out), gestureTouches(sim::Gesture::Stroke));

    const ChildResult replayed = runChild(kTool, {"--replay", recording, "--json", "--raw"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_EQ(replayed.err, "");
    // Whole output against whole output: the printed times must come from the recording, not from
    // the clock of the replay.
    EXPECT_EQ(replayed.out, live.out) << "same events, same times";

    // The readable form and the limits work on a replay too.
    const ChildResult firstTwo = runChild(kTool, {"--replay", recording, "--count", "2", "--raw"});
    EXPECT_EQ(firstTwo.exitCode, 0) << firstTwo.err;
    EXPECT_EQ(splitLines(firstTwo.out).size(), 2u) << firstTwo.out;
}

TEST(ToolTest, TraceShowsTheHandshakeBytesOnStandardError) {
    const ChildResult result = runChild(kTool, {"--simulate", "--trace", "--count", "1", "--json", "--raw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.out).size(), 1u);
    // Standard error is full of trace lines here, yet none of them may count as a message to the
    // user.
    EXPECT_TRUE(messageLines(result.err).empty()) << result.err;
    std::vector<std::string> traffic;
    // Splits off the time stamp, which changes from run to run, and keeps the entry after it. A
    // line of any other shape fails the test.
    const std::regex traceLine("\\[ *[0-9]+\\.[0-9]{3} ms\\] (.*)");
    for (const std::string &line : splitLines(result.err)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, traceLine)) << line;
        traffic.push_back(match[1]);
    }
    // Gives the index of the first entry that is equal, or traffic.size() when there is none. The
    // check below relies on that second case to notice a missing entry.
    const auto position = [&](const std::string &entry) {
        return std::find(traffic.begin(), traffic.end(), entry) - traffic.begin();
    };
    // The second byte of each packet is the command letter: 61 is 'a', 52 'R', 4D 'M', 45 'E', and
    // 41 the 'A' of the answer. The repeated 'a' after the reset and the later answers are left
    // out, because position() finds only the first of equal entries.
    const std::vector<std::string> inOrder = {
        "= open",
        "= control 0 \"8N1,9600\"",
        "> 55 61 00 00 00 00 00 00 00 60",
        "< 55 41 00 00 00 00 00 00 00 40",
        "> 55 52 00 00 00 00 00 00 00 51",
        "> 55 4D 00 07 00 00 00 00 00 53",
        "> 55 45 31 34 00 00 00 00 00 A9",
        "= control 2",
        "= close",
    };
    for (std::size_t i = 0; i < inOrder.size(); ++i) {
        ASSERT_LT(position(inOrder[i]), static_cast<std::ptrdiff_t>(traffic.size()))
            << inOrder[i] << " missing from\n"
            << joined(traffic);
        if (i > 0) {
            // Neighbours are compared strictly, which puts the whole list in order. Other entries
            // may stand between them.
            EXPECT_LT(position(inOrder[i - 1]), position(inOrder[i])) << inOrder[i];
        }
    }
    // After configuration the port is opened again for streaming, and its
    // reports are read in runs.
    EXPECT_GE(std::count(traffic.begin(), traffic.end(), "= open"), 2) << joined(traffic);
    // Only the first two bytes are fixed: the coordinates differ from report to report, and one
    // entry may hold more than one report.
    EXPECT_TRUE(std::any_of(traffic.begin(), traffic.end(), [](const std::string &entry) {
        return entry.rfind("< 55 54", 0) == 0;
    })) << joined(traffic);
}

// Waits for the first output before signalling, so the signal arrives during the stream, where a
// stop is a normal end with exit code 0. During the handshake it would give 1.
TEST(ToolTest, SignalWhileStreamingEndsCleanlyWithExitZero) {
    for (const int signalNumber : kStopSignals) {
        const auto child = Child::spawn(kTool, {"--simulate", "--gesture", "circle", "--json", "--trace"});
        ASSERT_TRUE(
            child->waitFor([](const std::string &out, const std::string &) { return !out.empty(); }, 20s));
        child->sendSignal(signalNumber);
        const ChildResult result = child->finish(10s);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(messageLines(result.err).empty()) << result.err;
        const std::vector<std::string> trace = splitLines(result.err);
        // Needed before the checks on the last two entries: with fewer than two, the index size()
        // - 2 would wrap around.
        ASSERT_GE(trace.size(), 2u);
        // The last two entries must be the control call and then the close, so a stopped run still
        // shuts the port down in order and does not just drop it.
        EXPECT_NE(trace[trace.size() - 2].find("= control 2"), std::string::npos)
            << "released through disable";
        EXPECT_NE(trace.back().find("= close"), std::string::npos);
        // Without this the test would also pass if the tool ignored the signal and simply reached
        // the end of the circle.
        EXPECT_LT(touchesOfJson(result.out).size(), gestureTouches(sim::Gesture::Circle).size())
            << "the signal, not the gesture's end, stopped it";
    }
}

TEST(ToolTest, SignalDuringTheHandshakeAbandonsItWithExitOne) {
    // The controller never answers and each read may wait ten seconds: only
    // the signal can end this handshake promptly.
    const auto child =
        Child::spawn(kTool, {"--simulate", "--fault", "no-reply", "--trace", "--read-timeout-ms", "10000"});
    // The first packet in the trace shows that the handshake has begun and the tool now waits for
    // an answer that will not come. A signal sent sooner could miss that wait.
    ASSERT_TRUE(child->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("> 55 61 00 00 00 00 00 00 00 60") != std::string::npos;
        },
        20s));
    child->sendSignal(SIGINT);
    // Five seconds is half the read timeout of ten, so a tool that sat the read out before looking
    // at the signal would be reported as timed out.
    const ChildResult result = child->finish(5s);
    ASSERT_FALSE(result.timedOut) << "the handshake did not notice the signal";
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(messageLines(result.err),
              std::vector<std::string>{
                  "elo-touch: interrupted during the handshake; the controller was not configured"});
    EXPECT_EQ(result.out, "");
}

TEST(ToolTest, SecondInstanceOnAHeldDeviceFailsWithBusy) {
    const auto simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    std::string error;
    const auto module = runtime::DriverModule::load(ELO_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;

    // The first instance holds the line the way a running tool does: open.
    const auto holder = holdLine(simulator->devicePath());
    ASSERT_TRUE(holder);

    const ChildResult result =
        runChild(kTool, {"--device", simulator->devicePath(), "--read-timeout-ms", "50"});
    EXPECT_EQ(result.exitCode, 3);
    // One line, naming the holder (this test, which holds it) and what frees it.
    const std::string busy = "elo-touch: " + simulator->devicePath() +
                             ": Device or resource busy (another program holds it); held by ";
    // Compares just the fixed beginning, since the holder's name follows it. If the output is
    // shorter, substr gives what there is and the check fails with the text shown.
    EXPECT_EQ(result.err.substr(0, busy.size()), busy) << result.err;
    // The line is held by this very process, so the pid the tool has to find is the test's own.
    EXPECT_NE(result.err.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(ToolTest, RealDeviceModeReadsAControllerOnAnyTty) {
    std::string error;
    sim::Options options;
    options.gesture = sim::Gesture::Tap;
    const auto simulator = sim::Simulator::start(options, &error);
    ASSERT_TRUE(simulator) << error;
    // --device does not know when the controller is done: --count ends it.
    const std::size_t reports = sim::gestureReports(sim::Gesture::Tap).size();
    // The count equals the number of reports in the gesture, as each report becomes one event. A
    // higher number would leave the tool waiting on a silent line.
    const ChildResult result =
        runChild(kTool, {"--device", simulator->devicePath(), "--json", "--count", std::to_string(reports)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(touchesOfJson(result.out), gestureTouches(sim::Gesture::Tap));
}

// The controller answers the handshake but sends no touches, so neither an event nor the end of a
// gesture can stop the run. The limit of 20 seconds on the child turns a --duration that does not
// work into a failure instead of a hang.
TEST(ToolTest, DurationEndsTheRunWhenNothingElseDoes) {
    const auto simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    const ChildResult result =
        runChild(kTool, {"--device", simulator->devicePath(), "--duration", "0.2"}, 20s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace elo::testing
