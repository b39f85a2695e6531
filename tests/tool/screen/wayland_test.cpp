// elo-touch calibrate and view on Wayland: weston of the test's own with one output, or two side
// by side, the tool reaching it through WAYLAND_DISPLAY alone and choosing SDL's Wayland driver
// itself, and the outputs' pixels read back from the compositor: the window's keys through the
// compositor, and a compositor without a seat. The calibration's marks, fit and choice of output,
// and the view's stroke, on Wayland and on X alike, are in calibrate_window_test.cpp and
// view_window_test.cpp.

#include <X11/keysym.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/weston.h"
#include "simulator.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

std::unique_ptr<Weston> startWeston(const std::vector<Weston::Output> &outputs, const TempDir &dir) {
    std::string problem;
    std::unique_ptr<Weston> weston = Weston::start(outputs, dir.file("weston"), &problem);
    if (!weston) {
        ADD_FAILURE() << problem;
        return nullptr;
    }
    weston->useForChildren();
    return weston;
}

// Grabs the compositor's outputs until `holds` (the window may not be drawn yet), or the timeout;
// the last screenshot either way.
Screenshot awaitOutputs(const Weston &weston, const std::function<bool(const Screenshot &)> &holds,
                        std::chrono::milliseconds timeout = 15s) {
    return awaitGrab([&weston] { return weston.grab(); }, holds, timeout);
}

// The keys of the window reach the tool on Wayland: the compositor gives the full-screen window
// the keyboard's focus. Nothing comes on the terminal; only the window's key ends each run.
TEST(WaylandScreenTest, TheWindowsKeysReachTheToolThroughTheCompositor) {
    struct Row {
        const char *name;
        std::vector<std::string> args;
        const char *shown;  // on standard error once the window waits for its key
        unsigned long key;
        int exitCode;
        const char *after;  // on standard output or error after the key, "" for nothing to look for
    };
    const Row rows[] = {
        {"Enter keeps the calibration",
         {"calibrate", "--simulate"},
         "Check: ",
         XK_Return,
         0,
         "LIBINPUT_CALIBRATION_MATRIX"},
        {"Escape stops the calibration",
         {"calibrate", "--simulate"},
         "Check: ",
         XK_Escape,
         1,
         "Calibration stopped."},
        {"Escape closes the view",
         {"view", "--simulate", "--gesture", "stroke"},
         "The touches have ended",
         XK_Escape,
         0,
         ""},
        {"q closes the view",
         {"view", "--simulate", "--gesture", "stroke"},
         "The touches have ended",
         XK_q,
         0,
         ""},
    };
    const TempDir dir;
    const std::unique_ptr<Weston> weston = startWeston({{"X1", 800, 600}}, dir);
    ASSERT_TRUE(weston);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Feed terminal(
            dir.file(std::string("terminal-") + std::to_string(&row - rows)));  // never written
        std::unique_ptr<Child> tool = Child::spawn(kTool, row.args, terminal.path());
        std::string err;
        ASSERT_TRUE(tool->waitFor(errHas(err, row.shown), 30s)) << err;
        // The window is drawn, and so mapped and given the focus, before its key is pressed.
        awaitOutputs(*weston, [](const Screenshot &s) { return s.at(0, 0) == kBackground; });
        ASSERT_TRUE(weston->pressKey(row.key));
        const ChildResult result = tool->finish(20s);
        EXPECT_FALSE(result.timedOut) << "the key did not reach the tool: " << result.err;
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_THAT(result.out + result.err, ::testing::HasSubstr(row.after));
    }
}

// A compositor without a seat (headless, or no input device found yet): SDL's Wayland driver
// would crash in its set-up there, so the tool does not start it. It says why in its one line and
// names the marks on the terminal, or takes the X server beside the compositor when there is one;
// the view, which has no terminal form, ends with its line.
TEST(WaylandScreenTest, ACompositorWithoutASeatIsRefusedInOneLineNotCrashedOn) {
    const TempDir dir;
    std::string problem;
    const std::unique_ptr<Weston> weston = Weston::startHeadless(800, 600, dir.file("weston"), &problem);
    ASSERT_TRUE(weston) << problem;
    const std::unique_ptr<XServer> x = XServer::startXvfb(640, 480, &problem);
    ASSERT_TRUE(x) << problem;
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string display;  // DISPLAY beside WAYLAND_DISPLAY, "" for none
        int exitCode;
        const char *line;   // the first line of standard error
        const char *marks;  // where the log says the marks are
    };
    const std::string seatless =
        "the Wayland compositor offers no seat (no keyboard, pointer or touch), which SDL needs";
    const Row rows[] = {
        {"calibrate, the compositor alone",
         {"calibrate", "--simulate"},
         "",
         0,
         "elo-touch: no display to show the marks on (",
         "top-left mark (12.5% from the left, 12.5% from the top)"},
        {"calibrate, an X server beside it",
         {"calibrate", "--simulate"},
         x->display(),
         0,
         "",
         "top-left mark at 80,60 on "},
        {"view, the compositor alone",
         {"view", "--simulate", "--gesture", "stroke"},
         "",
         3,
         "elo-touch: no display to draw the touches on (",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        weston->useForChildren();
        if (!row.display.empty()) {
            ::setenv("DISPLAY", row.display.c_str(), 1);
        }
        const Feed terminal(dir.file(std::string("terminal-") + std::to_string(&row - rows)));
        std::unique_ptr<Child> tool = Child::spawn(kTool, row.args, terminal.path());
        if (row.display.empty()) {
            for (int i = 0; i < 6; ++i) {
                terminal.send("");  // Enter to begin, then one for each mark
            }
        } else {
            // The window's marks take the touches; Enter on the terminal keeps the check's fit.
            EXPECT_TRUE(
                tool->waitFor([](const std::string &,
                                 const std::string &e) { return e.find("Check: ") != std::string::npos; },
                              30s));
            terminal.send("");
        }
        const ChildResult result = tool->finish(30s);
        EXPECT_EQ(result.termSignal, 0) << "the tool crashed: " << result.err;
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        const std::string first = result.err.substr(0, result.err.find('\n'));
        if (*row.line != '\0') {
            EXPECT_THAT(first, ::testing::StartsWith(row.line));
            EXPECT_THAT(first, ::testing::HasSubstr(seatless));
        } else {
            EXPECT_EQ(result.err.find("no seat"), std::string::npos) << result.err;
        }
        EXPECT_THAT(result.err, ::testing::HasSubstr(row.marks));
    }
}

}  // namespace
}  // namespace elo::testing
