// elo-touch view on each kind of display the tool draws on, a virtual X server of the test's own
// and weston of the test's own, on one monitor and on the chosen one of two: the simulator's
// stroke, live and from a recording, drawn where its points land after the orientation, the
// screen's pixels read back.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "calibration/calibration_fit.h"
#include "calibration/correction_fit.h"
#include "child_process.h"
#include "config/calibration_output.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/test_display.h"
#include "screen/screen_layout.h"
#include "screen/view_screen.h"
#include "simulator.h"
#include "touch/transform.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

using ViewWindowTest = DisplayTest;

TEST_P(ViewWindowTest, DrawsTheStrokeWhereItsPointsLandLiveAndFromARecording) {
    const TempDir dir;
    const std::string recording = dir.file("stroke.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--record", recording}, 30s);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;

    const DisplayLayout layouts[] = {
        {"one monitor, 800x600", {{800, 600}}, -1, {"view", ""}},
        {"the right of two monitors, chosen by the server's name",
         {{640, 480}, {800, 600}},
         1,
         {"", "view-wayland"}},
    };
    struct Row {
        const char *name;
        std::vector<std::string> args;
        touch::Orientation orientation;
    };
    // The stroke's points as the controller sent them (--raw): the view draws what the pipeline
    // gives it, and the smoothing would move them off the gesture's own points.
    const Row rows[] = {
        {"the simulator", {"view", "--simulate", "--gesture", "stroke", "--raw"}, {}},
        {"the simulator, mirrored",
         {"view", "--simulate", "--gesture", "stroke", "--invert-x", "--raw"},
         {false, true, false}},
        {"a recording, axes swapped",
         {"view", "--replay", recording, "--swap-xy", "--raw"},
         {true, false, false}},
    };
    for (const DisplayLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        if (skipped(layout)) {
            continue;
        }
        const TempDir serverDir;
        const std::unique_ptr<TestDisplay> display = startDisplay(layout, serverDir.file("display"));
        ASSERT_TRUE(display);
        const screen::PixelRect monitor = chosenMonitor(*display, layout).area;
        const std::string screenshot = screenshotName(layout);
        // Where a point of 0..4095 lands on the screen's pixels.
        const auto pixelX = [&](int32_t value) { return monitor.x + pixelOf(value, monitor.width); };
        const auto pixelY = [&](int32_t value) { return monitor.y + pixelOf(value, monitor.height); };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            Feed answers(serverDir.file(std::string("answers-") + std::to_string(&row - rows)));
            std::vector<std::string> args = row.args;
            const std::vector<std::string> output = outputArgs(*display, layout);
            args.insert(args.end(), output.begin(), output.end());
            std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());
            std::string err;
            ASSERT_TRUE(tool->waitFor(errHas(err, "The touches have ended"), 30s)) << err;
            const std::vector<touch::TouchPoint> points = strokePoints(row.orientation);
            const touch::TouchPoint last = points.back();
            // The last point carries the lifted contact's dot; the trail runs through all the others.
            const Screenshot shot = display->await(
                [&](const Screenshot &s) { return nearColour(s, pixelX(last.x), pixelY(last.y), kLifted); });
            std::size_t onTrail = 0;
            for (std::size_t i = 0; i + 1 < points.size(); ++i) {
                const int px = pixelX(points[i].x), py = pixelY(points[i].y);
                if (nearColour(shot, px, py, kTrail)) {
                    ++onTrail;
                } else {
                    ADD_FAILURE() << "no trail at point " << i << ": pixel " << px << "," << py;
                }
            }
            EXPECT_EQ(onTrail, points.size() - 1);
            EXPECT_TRUE(nearColour(shot, pixelX(last.x), pixelY(last.y), kLifted))
                << "the lifted contact's dot at its last point";
            EXPECT_EQ(countOf(err, "The touches have ended"), 1u);
            // Away from the stroke there is no trail: the point reflected across the stroke's line
            // through the screen's middle lies off it.
            const touch::TouchPoint middle = points[points.size() / 4];
            EXPECT_FALSE(nearColour(shot, pixelX(4095 - middle.x), pixelY(middle.y), kTrail));
            EXPECT_FALSE(nearColour(shot, pixelX(middle.x), pixelY(4095 - middle.y), kTrail));
            // Nothing on the other monitor.
            if (shot.width > monitor.width) {
                const int otherX = monitor.x == 0 ? monitor.width : 0;
                EXPECT_EQ(countColour(shot.crop(otherX, 0, shot.width - monitor.width, shot.height), kTrail),
                          0);
            }
            if (&row == rows && !screenshot.empty()) {
                EXPECT_TRUE(shot.crop(monitor.x, monitor.y, monitor.width, monitor.height)
                                .savePng(kScreenshots + "/" + screenshot + ".png"));
            }
            answers.send("q");
            const ChildResult result = tool->finish(20s);
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
    }
}

// The calibration of the simulator's non-linear panel from 25 marks, as calibrate fits it: its
// config section and its correction.
struct PanelCalibration {
    std::string section;
    touch::Correction correction;
};
PanelCalibration panelCalibration() {
    const sim::GestureSetting setting{25, sim::panelDistortion(1), sim::kGridSkew};
    std::vector<calibration::PointPair> pairs;
    for (const sim::ScreenPoint &mark : sim::calibrationMarks(25)) {
        const sim::ScreenPoint read = sim::screenReading(setting, mark);
        pairs.push_back({{read.x, read.y}, {mark.x, mark.y}});
    }
    calibration::CalibrationFit fit = calibration::fitCalibration(pairs);
    calibration::addCorrection(fit, pairs);
    EXPECT_TRUE(fit.corrected);
    return {config::configCalibrationSection(fit.matrix, &fit), fit.correction};
}

screen::Colour drawnColour(const Screenshot &shot, int x, int y) {
    const Rgb pixel = shot.at(x, y);
    return {pixel.r, pixel.g, pixel.b};
}

// With --error-field the view draws the correction in force as arrows on its grid, each from its
// cell's centre along the correction's shift there, coloured by the shift's size; the text says how
// far the screen reads off and how much the arrows are drawn out.
TEST_P(ViewWindowTest, DrawsTheErrorFieldOfTheCorrectionInForce) {
    const DisplayLayout layout{"one monitor, 800x600", {{800, 600}}, -1, {"view-error-field", ""}};
    if (skipped(layout)) {
        return;
    }
    const TempDir dir;
    const PanelCalibration calibration = panelCalibration();
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, calibration.section);
    const std::unique_ptr<TestDisplay> display = startDisplay(layout, dir.file("display"));
    ASSERT_TRUE(display);
    const screen::PixelRect monitor = chosenMonitor(*display, layout).area;
    const screen::ErrorField field =
        screen::errorField(calibration.correction, monitor.width, monitor.height);
    ASSERT_EQ(field.arrows.size(), static_cast<std::size_t>(screen::kFieldSide * screen::kFieldSide));
    EXPECT_GT(field.magnification, 1);
    EXPECT_GT(field.largestPercent, 0.5) << "a panel off by 1.5 % is corrected by about that much";

    Feed answers(dir.file("answers"));
    std::unique_ptr<Child> tool =
        Child::spawn(kTool, {"view", "--simulate", "--gesture", "tap", "--config", config, "--error-field"},
                     answers.path());
    std::string err;
    ASSERT_TRUE(tool->waitFor(errHas(err, "The touches have ended"), 30s)) << err;
    // The arrow farthest from the text and the tap: the bottom-right one.
    const screen::FieldArrow &corner = field.arrows.back();
    const screen::Colour cornerColour = screen::fieldColour(corner.percent);
    const Rgb cornerRgb{cornerColour.r, cornerColour.g, cornerColour.b};
    const Screenshot shot = display->await([&](const Screenshot &s) {
        return nearColour(s, static_cast<int>(corner.from.x), static_cast<int>(corner.from.y), cornerRgb);
    });
    // Each arrow below the text stands at its cell's centre and reaches along its shift, in its colour.
    std::size_t drawn = 0, judged = 0;
    for (const screen::FieldArrow &arrow : field.arrows) {
        if (arrow.from.y < 160) {
            continue;  // under the lines of text
        }
        ++judged;
        const screen::Colour colour = screen::fieldColour(arrow.percent);
        const Rgb rgb{colour.r, colour.g, colour.b};
        const int midX = static_cast<int>(std::lround((arrow.from.x + arrow.to.x) / 2));
        const int midY = static_cast<int>(std::lround((arrow.from.y + arrow.to.y) / 2));
        if (nearColour(shot, static_cast<int>(std::lround(arrow.from.x)),
                       static_cast<int>(std::lround(arrow.from.y)), rgb) &&
            nearColour(shot, midX, midY, rgb)) {
            ++drawn;
        } else {
            const screen::Colour seen = drawnColour(shot, midX, midY);
            ADD_FAILURE() << "no arrow at " << arrow.from.x << "," << arrow.from.y << " (mid pixel "
                          << int{seen.r} << "," << int{seen.g} << "," << int{seen.b} << ")";
        }
    }
    // The tap's dot may cover one arrow.
    EXPECT_GE(drawn + 1, judged);
    EXPECT_GT(judged, 150u);
    if (!screenshotName(layout).empty()) {
        EXPECT_TRUE(shot.crop(monitor.x, monitor.y, monitor.width, monitor.height)
                        .savePng(kScreenshots + "/" + screenshotName(layout) + ".png"));
    }
    answers.send("q");
    const ChildResult result = tool->finish(20s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

INSTANTIATE_TEST_SUITE_P(OnEachDisplay, ViewWindowTest,
                         ::testing::Values(DisplayKind::X11, DisplayKind::Wayland), displayTestName);

}  // namespace
}  // namespace elo::testing
