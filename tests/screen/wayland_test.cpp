// elo-touch calibrate and view on Wayland: weston of the test's own with one output, or two side
// by side, the tool reaching it through WAYLAND_DISPLAY alone and choosing SDL's Wayland driver
// itself, and the outputs' pixels read back from the compositor. Each mark's centre pixel on the
// chosen output, the simulator's skewed screen fitted and checked with dots, the outputs listed
// by the compositor's names and asked for, and the view's stroke where its points land.

#include <X11/keysym.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "calibration_fit.h"
#include "calibration_output.h"
#include "child_process.h"
#include "screen_checks.h"
#include "screen_layout.h"
#include "screen_pixels.h"
#include "simulator.h"
#include "transform.h"
#include "weston.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Screenshot shot = weston.grab();
    while (!holds(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);  // the pace of the polling, not a wait for an event
        shot = weston.grab();
    }
    return shot;
}

const auto errHas = [](std::string &err, const std::string &what, std::size_t count = 1) {
    return [&err, what, count](const std::string &, const std::string &e) {
        err = e;
        return countOf(e, what) >= count;
    };
};

struct Layout {
    const char *name;
    std::vector<Weston::Output> outputs;
    std::string output;          // --output, "" for none
    desktop::PixelRect monitor;  // where the chosen output lies among them all
    const char *screenshot;      // the PNG of the last check dot, "" for none
};

TEST(WaylandScreenTest, EachMarkIsAtItsPixelOnTheChosenOutputAndTheFitUndoesTheSkew) {
    const Layout layouts[] = {
        {"one output, 800x600", {{"X1", 800, 600}}, "", {0, 0, 800, 600}, ""},
        {"the right of two outputs side by side, chosen by the compositor's name",
         {{"X1", 640, 600}, {"X2", 800, 600}},
         "X2",
         {640, 0, 800, 600},
         "calibrate-wayland-two-outputs-check"},
        {"the left of two outputs of the same size",
         {{"X1", 640, 480}, {"X2", 640, 480}},
         "X1",
         {0, 0, 640, 480},
         ""},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const TempDir dir;
        const std::unique_ptr<Weston> weston = startWeston(layout.outputs, dir);
        ASSERT_TRUE(weston);
        const Feed simCues(dir.file("cues"));
        std::unique_ptr<Child> sim =
            Child::spawn(kSimulator, {"--gesture", "calibration-verify", "--touch-on-line"}, simCues.path());
        const std::string pty = sim->firstLine(10s);
        ASSERT_FALSE(pty.empty());
        const Feed answers(dir.file("answers"));
        std::vector<std::string> args = {"calibrate", "--device", pty};
        if (!layout.output.empty()) {
            args.insert(args.end(), {"--output", layout.output});
        }
        std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());

        const std::vector<desktop::ScreenMark> marks =
            desktop::calibrationMarks(layout.monitor.width, layout.monitor.height);
        std::string err;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(marks[i].label);
            ASSERT_TRUE(tool->waitFor(errHas(err, "Point " + std::to_string(i + 1) + " of 5"), 20s)) << err;
            const int x0 = layout.monitor.x + marks[i].pixelX;
            const int y0 = layout.monitor.y + marks[i].pixelY;
            // The window covers its output exactly: its background in every corner. The pointer
            // the compositor drew there before the window came goes once the window hides it.
            const auto cornersCovered = [&](const Screenshot &s) {
                const Screenshot chosen =
                    s.crop(layout.monitor.x, layout.monitor.y, layout.monitor.width, layout.monitor.height);
                return chosen.at(0, 0) == kBackground && chosen.at(chosen.width - 1, 0) == kBackground &&
                       chosen.at(0, chosen.height - 1) == kBackground &&
                       chosen.at(chosen.width - 1, chosen.height - 1) == kBackground;
            };
            const Screenshot shot = awaitOutputs(
                *weston, [&](const Screenshot &s) { return markAt(s, x0, y0) && cornersCovered(s); });
            EXPECT_TRUE(markAt(shot, x0, y0)) << "no mark centred at " << x0 << "," << y0;
            EXPECT_EQ(countColour(shot, kRed), 1) << "one mark at a time, one centre pixel";
            EXPECT_TRUE(cornersCovered(shot)) << "the window does not cover its output";
            // Nothing of the window on any other output.
            if (shot.width > layout.monitor.width) {
                const int otherX = layout.monitor.x == 0 ? layout.monitor.width : 0;
                EXPECT_EQ(countColour(shot.crop(otherX, 0, shot.width - layout.monitor.width, shot.height),
                                      kBackground),
                          0);
            }
            simCues.send("");
        }

        // The check: one touch on each mark, each leaving a dot where the calibration puts it.
        ASSERT_TRUE(tool->waitFor(errHas(err, "Check: "), 20s)) << err;
        double worstDot = 0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE("check on the " + marks[i].label + " mark");
            simCues.send("");
            const std::regex wholeCheck("check: lands at [^\n]*\n");
            ASSERT_TRUE(tool->waitFor(
                [&](const std::string &, const std::string &e) {
                    err = e;
                    return static_cast<std::size_t>(
                               std::distance(std::sregex_iterator(e.begin(), e.end(), wholeCheck),
                                             std::sregex_iterator())) >= i + 1;
                },
                20s))
                << err;
            const int x0 = layout.monitor.x + marks[i].pixelX;
            const int y0 = layout.monitor.y + marks[i].pixelY;
            const Screenshot shot = awaitOutputs(
                *weston, [&](const Screenshot &s) { return greenCentre(s, x0, y0, 10).has_value(); });
            const std::optional<desktop::Point> dot = greenCentre(shot, x0, y0, 10);
            ASSERT_TRUE(dot.has_value()) << "no dot near " << x0 << "," << y0;
            EXPECT_NEAR(dot->x, x0, kCheckTolerancePx);
            EXPECT_NEAR(dot->y, y0, kCheckTolerancePx);
            worstDot = std::max(worstDot, std::hypot(dot->x - x0, dot->y - y0));
            if (i + 1 == marks.size() && *layout.screenshot != '\0') {
                EXPECT_TRUE(shot.savePng(kScreenshots + "/" + layout.screenshot + ".png"));
            }
        }

        answers.send("");  // keep
        const ChildResult result = tool->finish(20s);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        if (!layout.output.empty()) {
            EXPECT_THAT(result.err, ::testing::HasSubstr(" on " + layout.output + "."));
        }

        // libinput's matrix is relative to the output the compositor maps the touchscreen to:
        // the skew's inverse, whichever output it is and wherever it lies.
        const std::vector<double> libinput = numbersAfter(result.out, "LIBINPUT_CALIBRATION_MATRIX}=\"");
        ASSERT_EQ(libinput.size(), 6u) << result.out;
        const desktop::NormalisedMatrix expected = desktop::toNormalised(skewInverse());
        double largest = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(libinput[i], expected[i], kMatrixTolerance) << "element " << i;
            largest = std::max(largest, std::abs(libinput[i] - expected[i]));
        }
        std::cout << "[   FIT    ] " << layout.name << ": largest difference from the skew's inverse "
                  << largest << "; check dots at most " << worstDot << " px from their marks\n";
        sim->sendSignal(SIGTERM);
        sim->finish(10s);
    }
}

// With several outputs and none chosen the tool lists them by the compositor's names and asks.
TEST(WaylandScreenTest, SeveralOutputsAndNoneChosenAreListedByTheirNamesAndAsked) {
    const TempDir dir;
    const std::unique_ptr<Weston> weston = startWeston({{"X1", 640, 600}, {"X2", 800, 600}}, dir);
    ASSERT_TRUE(weston);
    struct Row {
        const char *name;
        std::string answer;
        int exitCode;
        const char *chosen;  // in the log of the marks, "" for none
    };
    const Row rows[] = {
        {"answered by name", "X2", 0, "on X2."},
        {"answered by number", "1", 0, "on X1."},
        {"no answer", "", 2, ""},
        {"a name SDL gives but the compositor does not", "none", 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Feed answers(dir.file(std::string("answers-") + std::to_string(&row - rows)));
        std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--simulate"}, answers.path());
        if (row.answer.empty()) {
            answers.close();
        } else {
            answers.send(row.answer);
        }
        if (row.exitCode == 0) {
            EXPECT_TRUE(
                tool->waitFor([](const std::string &,
                                 const std::string &e) { return e.find("Check: ") != std::string::npos; },
                              30s));
            answers.send("");
        }
        const ChildResult result = tool->finish(30s);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_THAT(result.err,
                    ::testing::HasSubstr(
                        "The display has 2 monitors:\n  1) X1  640x600 at 0,0\n  2) X2  800x600 at 640,0\n"));
        if (*row.chosen != '\0') {
            EXPECT_THAT(result.err, ::testing::HasSubstr(row.chosen));
        } else {
            EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no output was guessed";
        }
    }
}

TEST(WaylandScreenTest, ViewDrawsTheStrokeWhereItsPointsLandOnTheChosenOutput) {
    const TempDir dir;
    const std::unique_ptr<Weston> weston = startWeston({{"X1", 640, 480}, {"X2", 800, 600}}, dir);
    ASSERT_TRUE(weston);
    const desktop::PixelRect monitor{640, 0, 800, 600};
    Feed answers(dir.file("answers"));
    std::unique_ptr<Child> tool = Child::spawn(
        kTool, {"view", "--simulate", "--gesture", "stroke", "--raw", "--output", "X2"}, answers.path());
    std::string err;
    ASSERT_TRUE(tool->waitFor(errHas(err, "The touches have ended"), 30s)) << err;
    const std::vector<desktop::TouchPoint> points = strokePoints({});
    const auto pixel = [](int32_t value, int offset, int size) { return offset + pixelOf(value, size); };
    const desktop::TouchPoint last = points.back();
    const int lastX = pixel(last.x, monitor.x, monitor.width),
              lastY = pixel(last.y, monitor.y, monitor.height);
    const Screenshot shot =
        awaitOutputs(*weston, [&](const Screenshot &s) { return nearColour(s, lastX, lastY, kLifted); });
    std::size_t onTrail = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const int px = pixel(points[i].x, monitor.x, monitor.width);
        const int py = pixel(points[i].y, monitor.y, monitor.height);
        if (nearColour(shot, px, py, kTrail)) {
            ++onTrail;
        } else {
            ADD_FAILURE() << "no trail at point " << i << ": pixel " << px << "," << py;
        }
    }
    EXPECT_EQ(onTrail, points.size() - 1);
    EXPECT_TRUE(nearColour(shot, lastX, lastY, kLifted)) << "the lifted contact's dot at its last point";
    EXPECT_EQ(countColour(shot.crop(0, 0, 640, 480), kTrail), 0) << "nothing on the other output";
    EXPECT_TRUE(shot.crop(monitor.x, monitor.y, monitor.width, monitor.height)
                    .savePng(kScreenshots + "/view-wayland.png"));
    answers.send("q");
    const ChildResult result = tool->finish(20s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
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
