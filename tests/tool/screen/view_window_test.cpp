// elo-touch view on each kind of display the tool draws on, a virtual X server of the test's own
// and weston of the test's own, on one monitor and on the chosen one of two: the simulator's
// stroke, live and from a recording, drawn where its points land after the orientation, the
// screen's pixels read back.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/test_display.h"
#include "screen/screen_layout.h"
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

INSTANTIATE_TEST_SUITE_P(OnEachDisplay, ViewWindowTest,
                         ::testing::Values(DisplayKind::X11, DisplayKind::Wayland), displayTestName);

}  // namespace
}  // namespace elo::testing
