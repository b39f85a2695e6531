// elo-touch calibrate in a window, on each kind of display the tool draws on: a virtual X server
// of the test's own, and weston of the test's own, the tool reaching it through WAYLAND_DISPLAY
// alone and choosing SDL's Wayland driver itself. The screen's pixels are read back (an X
// screenshot, or the compositor's screenshooter): each mark's centre pixel where it belongs on the
// chosen monitor and the window over that monitor alone, the simulator's skewed screen fitted and
// checked with dots, and several monitors listed by the server's names and asked for.
//
// The simulator runs as elo-sim, apart from the tool, and makes each touch only when the test
// says (a line on its standard input), so every mark can be looked at before it is touched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "config/calibration_output.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/test_display.h"
#include "display/window_fit.h"
#include "screen/screen_layout.h"
#include "simulator.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

using CalibrateWindowTest = DisplayTest;

TEST_P(CalibrateWindowTest, EachMarkIsAtItsPixelOnTheChosenMonitorAndTheFitUndoesTheSkew) {
    const DisplayLayout layouts[] = {
        {"one monitor, 800x600", {{800, 600}}, -1, {"calibrate", ""}},
        {"one monitor, 1280x720", {{1280, 720}}, -1, {"", ""}},
        {"the right of two monitors side by side, chosen by the server's name",
         {{640, 600}, {800, 600}},
         1,
         {"calibrate-two-monitors", "calibrate-wayland-two-outputs"}},
        {"the left of two monitors of the same size", {{640, 480}, {640, 480}}, 0, {"", ""}},
    };
    for (const DisplayLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        if (skipped(layout)) {
            continue;
        }
        const TempDir dir;
        const std::unique_ptr<TestDisplay> display = startDisplay(layout, dir.file("display"));
        ASSERT_TRUE(display);
        const screen::PixelRect monitor = chosenMonitor(*display, layout).area;
        const std::string screenshot = screenshotName(layout);
        SimulatedLine sim = startSimulator(dir, "calibration-verify");
        ASSERT_FALSE(sim.path.empty());
        const Feed &simCues = *sim.cues;
        const Feed answers(dir.file("answers"));
        std::vector<std::string> args = {"calibrate", "--device", sim.path};
        const std::vector<std::string> output = outputArgs(*display, layout);
        args.insert(args.end(), output.begin(), output.end());
        std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());

        const std::vector<calibration::ScreenMark> marks =
            calibration::calibrationMarks(monitor.width, monitor.height);
        std::string err;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(marks[i].label);
            ASSERT_TRUE(tool->waitFor(errHas(err, "Point " + std::to_string(i + 1) + " of 5"), 20s)) << err;
            const int x0 = monitor.x + marks[i].pixelX;
            const int y0 = monitor.y + marks[i].pixelY;
            // The window covers its monitor exactly: its background in every corner. A pointer the
            // compositor drew there before the window came goes once the window hides it.
            const auto cornersCovered = [&](const Screenshot &s) {
                const Screenshot chosen = s.crop(monitor.x, monitor.y, monitor.width, monitor.height);
                return chosen.at(0, 0) == kBackground && chosen.at(chosen.width - 1, 0) == kBackground &&
                       chosen.at(0, chosen.height - 1) == kBackground &&
                       chosen.at(chosen.width - 1, chosen.height - 1) == kBackground;
            };
            const Screenshot shot =
                display->await([&](const Screenshot &s) { return markAt(s, x0, y0) && cornersCovered(s); });
            EXPECT_TRUE(markAt(shot, x0, y0)) << "no mark centred at " << x0 << "," << y0;
            EXPECT_EQ(countColour(shot, kRed), 1) << "one mark at a time, one centre pixel";
            EXPECT_TRUE(cornersCovered(shot)) << "the window does not cover its monitor";
            if (i == 0 && !screenshot.empty()) {
                EXPECT_TRUE(shot.savePng(kScreenshots + "/" + screenshot + ".png"));
            }
            // The other monitor is left alone: nothing of the window on it.
            if (shot.width > monitor.width) {
                const int otherX = monitor.x == 0 ? monitor.width : 0;
                EXPECT_EQ(
                    countColour(shot.crop(otherX, 0, shot.width - monitor.width, shot.height), kBackground),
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
            // The whole line, not its first words: the dot can be on the screen before the
            // rest of its line has reached the pipe.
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
            const int x0 = monitor.x + marks[i].pixelX;
            const int y0 = monitor.y + marks[i].pixelY;
            const Screenshot shot =
                display->await([&](const Screenshot &s) { return greenCentre(s, x0, y0, 10).has_value(); });
            const std::optional<touch::Point> dot = greenCentre(shot, x0, y0, 10);
            ASSERT_TRUE(dot.has_value()) << "no dot near " << x0 << "," << y0;
            EXPECT_NEAR(dot->x, x0, kCheckTolerancePx);
            EXPECT_NEAR(dot->y, y0, kCheckTolerancePx);
            worstDot = std::max(worstDot, std::hypot(dot->x - x0, dot->y - y0));
            if (i + 1 == marks.size() && !screenshot.empty()) {
                EXPECT_TRUE(shot.savePng(kScreenshots + "/" + screenshot + "-check.png"));
            }
        }
        const std::regex checkLine("check: lands at [0-9]+,[0-9]+, ([0-9.]+) px from the ([a-z-]+) mark");
        std::size_t checks = 0;
        for (auto it = std::sregex_iterator(err.begin(), err.end(), checkLine); it != std::sregex_iterator();
             ++it) {
            EXPECT_LE(std::stod((*it)[1]), kCheckTolerancePx) << (*it)[0];
            ASSERT_LT(checks, marks.size()) << (*it)[0];
            EXPECT_EQ((*it)[2], marks[checks].label);
            ++checks;
        }
        EXPECT_EQ(checks, marks.size());

        answers.send("");  // keep
        const ChildResult result = tool->finish(20s);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        if (!output.empty()) {
            EXPECT_THAT(result.err, ::testing::HasSubstr(" on " + output.back() + "."));
        }

        // libinput's matrix is relative to the monitor the touchscreen is mapped to: the skew's
        // inverse, whichever monitor it is and wherever it lies.
        const std::vector<double> libinput = numbersAfter(result.out, "LIBINPUT_CALIBRATION_MATRIX}=\"");
        ASSERT_EQ(libinput.size(), 6u) << result.out;
        const config::NormalisedMatrix expected = config::toNormalised(skewInverse());
        double largest = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(libinput[i], expected[i], kMatrixTolerance) << "element " << i;
            largest = std::max(largest, std::abs(libinput[i] - expected[i]));
        }
        std::cout << "[   FIT    ] " << displayKindName(GetParam()) << ", " << layout.name
                  << ": largest difference from the skew's inverse " << largest << "; check dots at most "
                  << worstDot << " px from their marks\n";
        // The X matrix takes each skewed touch onto its mark's pixel in the whole screen.
        const std::vector<double> xMatrix = numbersAfter(result.out, "\"TransformationMatrix\" \"");
        ASSERT_EQ(xMatrix.size(), 9u) << result.out;
        for (const calibration::ScreenMark &mark : marks) {
            const sim::ScreenPoint touched =
                sim::skewedPoint(sim::kCalibrationSkew, {mark.target.x, mark.target.y});
            const double nx = touched.x / touch::kAxisMax, ny = touched.y / touch::kAxisMax;
            const double screenX = (xMatrix[0] * nx + xMatrix[1] * ny + xMatrix[2]) * display->width() - 0.5;
            const double screenY = (xMatrix[3] * nx + xMatrix[4] * ny + xMatrix[5]) * display->height() - 0.5;
            EXPECT_NEAR(screenX, monitor.x + mark.pixelX, kCheckTolerancePx) << mark.label;
            EXPECT_NEAR(screenY, monitor.y + mark.pixelY, kCheckTolerancePx) << mark.label;
        }
        stopSimulator(sim);
    }
}

// With several monitors and no --output the tool lists them by the server's names and asks; it
// never picks one itself.
TEST_P(CalibrateWindowTest, SeveralMonitorsAndNoneChosenAreListedByTheirNamesAndAsked) {
    if (const std::optional<std::string> reason = TestDisplay::unavailable(GetParam(), 2)) {
        GTEST_SKIP() << *reason;
    }
    const TempDir dir;
    const DisplayLayout layout = {"two monitors side by side", {{640, 600}, {800, 600}}, -1, {"", ""}};
    const std::unique_ptr<TestDisplay> display = startDisplay(layout, dir.file("display"));
    ASSERT_TRUE(display);
    const std::string first = display->monitors()[0].name, second = display->monitors()[1].name;
    struct Row {
        const char *name;
        std::string answer;
        int exitCode;
        std::string chosen;  // in the log of the marks, "" for none
    };
    const Row rows[] = {
        {"answered by name", second, 0, "on " + second + "."},
        {"answered by number", "1", 0, "on " + first + "."},
        {"no answer", "", 2, ""},
        {"a name that is not there", "VGA-1", 2, ""},
        {"a name SDL gives but the server does not", "none", 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Feed answers(dir.file(std::string("answers-") + std::to_string(&row - rows)));
        std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--simulate"}, answers.path());
        if (row.answer.empty()) {
            answers.close();  // no answer at all: the end of the input
        } else {
            answers.send(row.answer);
        }
        if (row.exitCode == 0) {
            std::string err;
            EXPECT_TRUE(tool->waitFor(errHas(err, "Check: "), 30s)) << err;
            answers.send("");
        }
        const ChildResult result = tool->finish(30s);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_THAT(result.err,
                    ::testing::HasSubstr("The display has 2 monitors:\n  1) " + first +
                                         "  640x600 at 0,0\n  2) " + second + "  800x600 at 640,0\n"));
        if (!row.chosen.empty()) {
            EXPECT_THAT(result.err, ::testing::HasSubstr(row.chosen));
        } else {
            EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no monitor was guessed";
            EXPECT_THAT(result.err, ::testing::HasSubstr("choose the touchscreen's with --output NAME"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachDisplay, CalibrateWindowTest,
                         ::testing::Values(DisplayKind::X11, DisplayKind::Wayland), displayTestName);

}  // namespace
}  // namespace elo::testing
