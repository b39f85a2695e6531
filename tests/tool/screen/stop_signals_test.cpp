// SIGINT and SIGTERM end every command in every phase: the plain stream, view, calibrate (in
// its window and on the terminal) and doctor, from the simulator, a line of its own (a pty), a recording and
// a running elo-touch's feed; in the handshake with a controller that never answers, while
// streaming, after the touches ended with the window still open, at a mark, at the check and at
// a prompt. Each ends within half a second of the signal, lets the line go through the driver
// (its trace ends with the close, after the disable once the controller was configured) and exits
// with the code of a stop. It says only what a stop says: no blame of the controller (the driver's
// line of a broken-off handshake, "no touch arrived"), and the doctor's report ends "interrupted".
//
// One table, one loop: each row waits for its phase by an event (a line the tool writes, the
// window drawn on the test's own display), never by a fixed sleep, then sends the signal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "display/screen_checks.h"
#include "display/test_display.h"
#include "screen/display.h"
#include "session/feed_path.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;

// From the signal to the tool's exit, as the tool promises it: the behaviour's own bound.
constexpr auto kStopBound = 500ms;
// A read of the handshake waits this long: only the signal can end such a handshake in time.
const std::string kLongReadMs = "10000";
constexpr int kWidth = 800;
constexpr int kHeight = 600;

enum class Source { Simulate, Device, Replay, Feed };
enum class Phase {
    Handshake,      // the controller never answers its first command
    Streaming,      // the run loop on a configured line
    Ended,          // the touches are over, the view's window stays until closed
    Mark,           // a mark waits for its touch
    Check,          // the check after the fit waits for a touch or Enter
    BeginPrompt,    // the terminal's "Press Enter to begin"
    KeepPrompt,     // the terminal's "Enter keeps it" after a touch
    MonitorPrompt,  // which of two monitors is the touchscreen's
    Listening,      // the doctor listens for touch reports
};
// Where the window is drawn: none (the command draws none), the test's Xvfb, the test's weston
// with one output, or weston with two (which has calibrate ask for the monitor).
enum class Screen { None, X11, Wayland, WaylandTwo };
// What the trace shows of the line at the end: never opened (the stop came first), closed (the
// handshake broken off), or disabled and closed (the configured controller let go).
enum class Release { NeverOpened, Closed, Disabled };

struct Row {
    const char *name;
    std::vector<std::string> command;  // the words before the source's
    Source source;
    Phase phase;
    Screen screen;
    int exitCode;
    const char *lastLine;  // the tool's last line of its own, "" for none
    Release release;
    const char *reportLine = "";  // the last line on standard output (the doctor's report), "" for any
};

constexpr const char *kInterrupted =
    "elo-touch: interrupted during the handshake; the controller was not configured";
constexpr const char *kNotCompleted = "elo-touch: calibration not completed; nothing written";
constexpr const char *kDoctorInterrupted = "doctor: interrupted";
// What a stop never says: the driver's line of a handshake it broke off, a mark's touch that did
// not arrive, a check of the doctor's that failed.
const std::vector<std::string> kNotSaidOnAStop = {"Failed to Configure", "No touch arrived", "[FAIL]"};

const std::vector<Row> &rows() {
    using enum Source;
    using enum Phase;
    using enum Screen;
    using enum Release;
    const std::vector<std::string> stream = {};
    const std::vector<std::string> view = {"view"};
    const std::vector<std::string> calibrate = {"calibrate"};
    const std::vector<std::string> terminal = {"calibrate", "--no-window"};
    const std::vector<std::string> doctor = {"doctor"};
    static const std::vector<Row> table = {
        {"stream, simulator, handshake", stream, Simulate, Handshake, None, 1, kInterrupted, Closed},
        {"stream, line, handshake", stream, Device, Handshake, None, 1, kInterrupted, Closed},
        {"stream, simulator, streaming", stream, Simulate, Streaming, None, 0, "", Disabled},
        {"stream, line, streaming", stream, Device, Streaming, None, 0, "", Disabled},
        {"stream, feed, streaming", stream, Feed, Streaming, None, 0, "", Disabled},
        {"view, simulator, handshake", view, Simulate, Handshake, X11, 1, kInterrupted, Closed},
        {"view, line, handshake", view, Device, Handshake, X11, 1, kInterrupted, Closed},
        {"view, simulator, streaming", view, Simulate, Streaming, X11, 0, "", Disabled},
        {"view, line, streaming", view, Device, Streaming, X11, 0, "", Disabled},
        {"view, feed, streaming", view, Feed, Streaming, X11, 0, "", Disabled},
        {"view, line, streaming on Wayland", view, Device, Streaming, Wayland, 0, "", Disabled},
        {"view, simulator, touches ended", view, Simulate, Ended, X11, 0, "", Disabled},
        {"view, recording, touches ended", view, Replay, Ended, X11, 0, "", Disabled},
        {"calibrate, simulator, handshake", calibrate, Simulate, Handshake, X11, 1, kInterrupted, Closed},
        {"calibrate, line, handshake", calibrate, Device, Handshake, X11, 1, kInterrupted, Closed},
        {"calibrate, simulator, a mark", calibrate, Simulate, Mark, X11, 1, kNotCompleted, Disabled},
        {"calibrate, line, a mark", calibrate, Device, Mark, X11, 1, kNotCompleted, Disabled},
        {"calibrate, feed, a mark", calibrate, Feed, Mark, X11, 1, kNotCompleted, Disabled},
        {"calibrate, line, a mark on Wayland", calibrate, Device, Mark, Wayland, 1, kNotCompleted, Disabled},
        {"calibrate, simulator, the check", calibrate, Simulate, Check, X11, 1, kNotCompleted, Disabled},
        {"calibrate, simulator, which monitor", calibrate, Simulate, MonitorPrompt, WaylandTwo, 1,
         kNotCompleted, NeverOpened},
        {"calibrate on the terminal, line, handshake", terminal, Device, Handshake, None, 1, kInterrupted,
         Closed},
        {"calibrate on the terminal, simulator, begin", terminal, Simulate, BeginPrompt, None, 1,
         kNotCompleted, Disabled},
        {"calibrate on the terminal, line, a mark", terminal, Device, Mark, None, 1, kNotCompleted, Disabled},
        {"calibrate on the terminal, simulator, keep the touch", terminal, Simulate, KeepPrompt, None, 1,
         kNotCompleted, Disabled},
        {"doctor, simulator, handshake", doctor, Simulate, Handshake, None, 1, "", Closed,
         kDoctorInterrupted},
        {"doctor, simulator, listening", doctor, Simulate, Listening, None, 1, "", Disabled,
         kDoctorInterrupted},
    };
    return table;
}

std::string signalName(int signalNumber) {
    return signalNumber == SIGINT    ? "SIGINT"
           : signalNumber == SIGTERM ? "SIGTERM"
                                     : std::to_string(signalNumber);
}

// elo-sim on a pty of its own: for the handshake a controller that never answers, else one that
// answers it and then waits for cues that never come, its line up until the test ends it; or
// elo-sim with the arguments given.
struct SimulatedController {
    std::unique_ptr<Feed> cues;
    std::unique_ptr<Child> child;
    std::string line;

    SimulatedController(const TempDir &dir, const std::string &name, bool answers)
        : SimulatedController(
              dir, name,
              answers ? std::vector<std::string>{"--gesture", "calibration", "--touch-on-line", "--stay"}
                      : std::vector<std::string>{"--fault", "no-reply"}) {}
    SimulatedController(const TempDir &dir, const std::string &name, const std::vector<std::string> &args) {
        cues = std::make_unique<Feed>(dir.file(name + "-cues"));
        child = Child::spawn(kSimulator, args, cues->path());
        line = child->firstLine(10s);
    }
    ~SimulatedController() {
        child->sendSignal(SIGTERM);
        child->finish(10s);
    }
};

// A running elo-touch holding a simulated line and publishing its bytes at `feed`.
struct Publisher {
    SimulatedController controller;
    std::string feed;
    std::unique_ptr<Child> tool;

    Publisher(const TempDir &dir, const std::string &config)
        : controller(dir, "published", true), feed(dir.file("run/feed")) {
        EXPECT_EQ(::mkdir(dir.file("run").c_str(), 0700), 0);
        tool = Child::spawn(
            kTool, {"--device", controller.line, "--publish", feed, "--config", config, "--json", "--trace"});
        // The feed is made before the line is opened: once the run streams, readers find it.
        EXPECT_TRUE(tool->waitFor(
            [](const std::string &, const std::string &err) { return countOf(err, "= open") >= 2; }, 20s))
            << "the publisher does not stream";
    }
    ~Publisher() {
        tool->sendSignal(SIGTERM);
        tool->finish(10s);
    }
};

// The displays of the rows, each started once, when a row first needs it.
class Displays {
public:
    explicit Displays(const TempDir &dir) : dir_(dir) {}
    // The display of `screen`, pointed at for the children from now on; nothing for Screen::None.
    const TestDisplay *use(Screen screen) {
        if (screen == Screen::None) {
            return nullptr;
        }
        std::unique_ptr<TestDisplay> &display = started_[screen];
        if (!display) {
            const DisplayKind kind = screen == Screen::X11 ? DisplayKind::X11 : DisplayKind::Wayland;
            std::vector<TestDisplay::Size> sizes = {{kWidth, kHeight}};
            if (screen == Screen::WaylandTwo) {
                sizes.insert(sizes.begin(), {640, 480});
            }
            std::string problem;
            display = TestDisplay::start(kind, sizes, dir_.file("display-" + std::to_string(started_.size())),
                                         &problem);
            EXPECT_TRUE(display) << problem;
            if (!display) {
                return nullptr;
            }
        }
        display->useForChildren();
        return display.get();
    }

private:
    const TempDir &dir_;
    std::map<Screen, std::unique_ptr<TestDisplay>> started_;
};

// The window's background, as the marks, the check and the view draw it, at the last pixel of
// the window's monitor (where none of them draws anything else): the window is on the screen.
bool windowShown(const TestDisplay &display) {
    const TestDisplay::Monitor &monitor = display.monitors().back();
    const Screenshot shot = display.grab();
    const int x = monitor.area.x + monitor.area.width - 1;
    const int y = monitor.area.y + monitor.area.height - 1;
    if (shot.width <= x || shot.height <= y) {
        return false;
    }
    const Rgb pixel = shot.at(x, y);
    return pixel == Rgb{screen::kBackground.r, screen::kBackground.g, screen::kBackground.b};
}

// Waits for the row's phase: its line on standard error (after the answer that leads to it),
// then, where a window is drawn in it, the window on the screen.
bool awaitPhase(const Row &row, Child &tool, const Feed &answers, const TestDisplay *display,
                std::string &err) {
    const auto has = [&](const std::string &text) { return tool.waitFor(errHas(err, text), 20s); };
    bool reached = false;
    switch (row.phase) {
        case Phase::Handshake:
            reached = has("> 55 61 00 00 00 00 00 00 00 60");  // the first command, never answered
            break;
        case Phase::Streaming:
            reached = has("= open") && tool.waitFor(errHas(err, "= open", 2), 20s);  // the run's own open
            break;
        case Phase::Ended:
            reached = has("The touches have ended");
            break;
        case Phase::Mark:
            if (row.screen == Screen::None) {
                if (!has("Press Enter to begin")) {
                    return false;
                }
                answers.send("");
            }
            reached = has("Point 1 of 5");
            break;
        case Phase::Check:
            reached = has("Check: touch the marks");
            break;
        case Phase::BeginPrompt:
            reached = has("Press Enter to begin");
            break;
        case Phase::KeepPrompt:
            reached = has("Press Enter to begin");
            answers.send("");
            reached = reached && has("Enter keeps it");
            break;
        case Phase::MonitorPrompt:
            reached = has("Which one is the touchscreen's?");
            break;
        case Phase::Listening:  // the report and its prompt are on standard output
            reached = tool.waitFor(
                [](const std::string &out, const std::string &) {
                    return out.find("listening 30 s for touch reports") != std::string::npos;
                },
                20s);
            break;
    }
    const bool drawn =
        row.phase != Phase::MonitorPrompt &&
        (row.phase != Phase::Handshake || (!row.command.empty() && row.command.front() == "view"));
    if (reached && display != nullptr && drawn) {
        const auto deadline = Clock::now() + 20s;
        while (!windowShown(*display)) {
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "the window is not on the screen";
                return false;
            }
        }
    }
    return reached;
}

// The trace's lines of the port ("= open", "= control 2", "= close"), in order. A trace line
// may begin after a prompt's text on the same line: the prompt and the run's trace are written
// by two threads.
std::vector<std::string> portLines(const std::string &err) {
    static const std::regex portCall(R"(\[ *[0-9]+\.[0-9]+ ms\] (= .*)$)");
    std::vector<std::string> port;
    for (const std::string &line : splitLines(err)) {
        std::smatch call;
        if (std::regex_search(line, call, portCall)) {
            port.push_back(call[1]);
        }
    }
    return port;
}

// What every run of the table shares: the test's files, its config, a recording, a running
// publisher, the displays.
struct Fixture {
    const TempDir &dir;
    const std::string &config;
    const std::string &recording;
    const Publisher &publisher;
    Displays &displays;
};

// One run: the row's command on its source, in its phase, ended by `signalNumber`. The time from
// the signal to the exit goes to *took. A failed expectation ends this run only.
void stopOneRun(const Row &row, int signalNumber, const std::string &name, Fixture &fixture,
                std::chrono::milliseconds *took) {
    const TestDisplay *display = fixture.displays.use(row.screen);
    if (row.screen != Screen::None && display == nullptr) {
        return;  // the failure to start it is reported
    }
    std::optional<SimulatedController> controller;
    std::vector<std::string> args = row.command;
    switch (row.source) {
        case Source::Simulate:
            args.push_back("--simulate");
            if (row.phase == Phase::Handshake) {
                args.insert(args.end(), {"--fault", "no-reply"});
            } else if (row.command.empty()) {
                args.insert(args.end(), {"--gesture", "circle", "--json"});
            } else if (row.command.front() == "view") {
                args.insert(args.end(), {"--gesture", row.phase == Phase::Ended ? "tap" : "circle"});
            } else if (row.command.front() == "doctor") {
                // The resistive screen's longest gesture streams for seconds after the prompt to
                // touch, which the signal comes on.
                args.insert(args.end(),
                            {"--gesture", "calibration-verify", "--screen", "resistive", "--listen", "30"});
            }
            break;
        case Source::Device:
            controller.emplace(fixture.dir, name, row.phase != Phase::Handshake);
            ASSERT_FALSE(controller->line.empty()) << "elo-sim gave no line";
            args.insert(args.end(), {"--device", controller->line});
            break;
        case Source::Replay:
            args.insert(args.end(), {"--replay", fixture.recording});
            break;
        case Source::Feed:
            args.insert(args.end(), {"--feed", fixture.publisher.feed});
            break;
    }
    args.insert(args.end(), {"--config", fixture.config, "--trace"});
    if (row.phase == Phase::Handshake) {
        args.insert(args.end(), {"--read-timeout-ms", kLongReadMs});
    }
    // The answers come from a FIFO held open and written only where the row says: every prompt
    // waits for its line as at a terminal where nobody types.
    const Feed answers(fixture.dir.file(name + "-answers"));
    const std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());
    std::string err;
    ASSERT_TRUE(awaitPhase(row, *tool, answers, display, err))
        << joinedArgs(args) << " never reached its phase:\n"
        << err;

    const Clock::time_point signalled = Clock::now();
    tool->sendSignal(signalNumber);
    const ChildResult result = tool->finish(10s);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    ASSERT_FALSE(result.timedOut) << joinedArgs(args) << ": the signal went unheard\n" << result.err;
    EXPECT_LE(*took, kStopBound) << joinedArgs(args) << " ended " << took->count() << " ms after the signal";
    EXPECT_EQ(result.termSignal, 0) << "ended by the signal itself, not by the tool";
    EXPECT_EQ(result.exitCode, row.exitCode) << joinedArgs(args) << "\n" << result.err;
    const std::vector<std::string> lines = messageLines(result.err);
    if (*row.lastLine != '\0') {
        ASSERT_FALSE(lines.empty()) << result.err;
        EXPECT_EQ(lines.back(), row.lastLine) << result.err;
    } else {
        for (const std::string &line : lines) {
            EXPECT_NE(line.rfind("elo-touch: ", 0), 0u) << "a failure's line on a stop: " << line;
        }
    }
    for (const std::string &text : kNotSaidOnAStop) {
        EXPECT_EQ(result.err.find(text), std::string::npos) << "said on a stop: " << text << "\n"
                                                            << result.err;
        EXPECT_EQ(result.out.find(text), std::string::npos) << "said on a stop: " << text << "\n"
                                                            << result.out;
    }
    if (*row.reportLine != '\0') {
        const std::vector<std::string> report = splitLines(result.out);
        ASSERT_FALSE(report.empty()) << result.err;
        EXPECT_EQ(report.back(), row.reportLine) << result.out;
    }
    const std::vector<std::string> port = portLines(result.err);
    switch (row.release) {
        case Release::NeverOpened:
            EXPECT_TRUE(port.empty()) << result.err;
            break;
        case Release::Closed:
            ASSERT_FALSE(port.empty()) << result.err;
            EXPECT_EQ(port.back(), "= close") << result.err;
            break;
        case Release::Disabled:
            ASSERT_GE(port.size(), 2u) << result.err;
            EXPECT_EQ(port[port.size() - 2], "= control 2") << "the driver's disable\n" << result.err;
            EXPECT_EQ(port.back(), "= close") << result.err;
            break;
    }
}

TEST(StopSignalsTest, EveryCommandInEveryPhaseEndsWithinItsBoundAndLetsTheLineGo) {
    const TempDir dir;
    // No feed of the machine's own: a runtime directory of the test's, empty.
    const std::string runtimeDir = dir.file("runtime");
    ASSERT_EQ(::mkdir(runtimeDir.c_str(), 0700), 0);
    ::setenv(tool::kRuntimeDirectoryVariable, runtimeDir.c_str(), 1);
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, "# the test's own: no device, no calibration\n");
    const std::string recording = dir.file("tap.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "tap", "--config", config, "--record", recording}, 30s);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    const Publisher publisher(dir, config);
    Displays displays(dir);
    Fixture fixture{dir, config, recording, publisher, displays};

    std::vector<std::string> timings;
    int run = 0;
    for (const Row &row : rows()) {
        for (const int signalNumber : kStopSignals) {
            const std::string what = std::string(row.name) + ", " + signalName(signalNumber);
            SCOPED_TRACE(what);
            std::chrono::milliseconds took{-1};
            stopOneRun(row, signalNumber, "run-" + std::to_string(++run), fixture, &took);
            timings.push_back(what + ": " +
                              (took.count() < 0 ? "not stopped" : std::to_string(took.count()) + " ms"));
        }
    }
    ::unsetenv(tool::kRuntimeDirectoryVariable);
    // What the bound was measured against, for a loaded machine's record.
    for (const std::string &timing : timings) {
        std::cout << "  " << timing << "\n";
    }
}

// A line lost while calibrate waits at a mark ends it at once (not at the touch timeout) with the
// line's own line and the exit of a device's fault; no "no touch arrived" as if the controller
// had kept quiet.
struct LostLineRow {
    const char *name;
    std::vector<std::string> command;
    // elo-sim's arguments for a line of its own; none: the simulator in the tool, which hangs up
    // after its third report (the first mark's touch), so at the second mark.
    std::vector<std::string> line;
    Screen screen;
    int touches;  // the marks touched (elo-sim's cues, one at each mark's line) before the loss
};

// One run: the row's calibrate, its line lost after its touches. A failed expectation ends this
// run only.
void loseTheLineInOneRun(const LostLineRow &row, const std::string &name, const TempDir &dir,
                         const std::string &config, Displays &displays) {
    if (row.screen != Screen::None && displays.use(row.screen) == nullptr) {
        return;  // the failure to start it is reported
    }
    std::optional<SimulatedController> controller;
    std::vector<std::string> args = row.command;
    if (row.line.empty()) {
        args.insert(args.end(), {"--simulate", "--fault", "hangup"});
    } else {
        controller.emplace(dir, name, row.line);
        ASSERT_FALSE(controller->line.empty()) << "elo-sim gave no line";
        args.insert(args.end(), {"--device", controller->line});
    }
    // Far past the test's wait: an end at the touch timeout is a failure of the row.
    args.insert(args.end(), {"--config", config, "--touch-timeout", "120"});
    const Feed answers(dir.file(name + "-answers"));
    const std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());
    std::string err;
    const auto has = [&](const std::string &text) { return tool->waitFor(errHas(err, text), 20s); };
    if (row.screen == Screen::None) {
        ASSERT_TRUE(has("Press Enter to begin")) << err;
        answers.send("");
    }
    for (int mark = 1; mark <= row.touches; ++mark) {
        ASSERT_TRUE(has("Point " + std::to_string(mark) + " of 5")) << err;
        controller->cues->send("");
    }
    // Nothing more is answered: the loss alone ends the run.
    const ChildResult result = tool->finish(20s);
    ASSERT_FALSE(result.timedOut) << joinedArgs(args) << ": still waiting on a lost line\n" << result.err;
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> lines = messageLines(result.err);
    ASSERT_FALSE(lines.empty()) << result.err;
    EXPECT_NE(lines.back().find(": line lost"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("No touch arrived"), std::string::npos) << result.err;
}

TEST(LostLineTest, ALineLostAtAMarkEndsCalibrateAtOnceWithTheLinesLine) {
    const TempDir dir;
    const std::string runtimeDir = dir.file("runtime");
    ASSERT_EQ(::mkdir(runtimeDir.c_str(), 0700), 0);
    ::setenv(tool::kRuntimeDirectoryVariable, runtimeDir.c_str(), 1);
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, "# the test's own: no device, no calibration\n");
    Displays displays(dir);
    const std::vector<std::string> window = {"calibrate"};
    const std::vector<std::string> terminal = {"calibrate", "--no-window"};
    // Hangs up at the first touch, before its first report or after it (the contact the line
    // leaves held is lifted at the end: the window takes it for the first mark, and the second
    // waits on the lost line).
    const auto hangUpAfter = [](const char *reports) {
        return std::vector<std::string>{
            "--gesture", "calibration", "--touch-on-line", "--fault", "hangup", "--hangup-after", reports};
    };
    const std::vector<std::string> noReport = hangUpAfter("0");
    const std::vector<std::string> firstReport = hangUpAfter("1");
    const std::vector<LostLineRow> table = {
        {"window, simulator, a mark", window, {}, Screen::X11, 0},
        {"window, line, a mark", window, firstReport, Screen::X11, 1},
        {"window, line, a mark, no report", window, noReport, Screen::X11, 1},
        {"terminal, line, a mark", terminal, noReport, Screen::None, 1},
    };
    int run = 0;
    for (const LostLineRow &row : table) {
        SCOPED_TRACE(row.name);
        loseTheLineInOneRun(row, "lost-" + std::to_string(++run), dir, config, displays);
    }
    ::unsetenv(tool::kRuntimeDirectoryVariable);
}

}  // namespace
}  // namespace elo::testing
