// elo-touch view under a virtual X server of the test's own: the simulator's stroke, live and
// from a recording, drawn where its points land after the orientation, pixels read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "screen_checks.h"
#include "screen_pixels.h"
#include "simulator.h"
#include "transform.h"
#include "x_server.h"

namespace elo::testing {
namespace {

const std::string kTool = ELO_TOOL_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

TEST(ViewScreenTest, DrawsTheStrokeWhereItsPointsLandLiveAndFromARecording) {
    const std::unique_ptr<XServer> x = [] {
        std::string problem;
        std::unique_ptr<XServer> server = XServer::startXvfb(kWidth, kHeight, &problem);
        EXPECT_TRUE(server) << problem;
        return server;
    }();
    ASSERT_TRUE(x);
    useDisplay(x->display());
    const TempDir dir;
    const std::string recording = dir.file("stroke.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--record", recording}, 30s);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;

    struct Row {
        const char *name;
        std::vector<std::string> args;
        desktop::Orientation orientation;
        const char *screenshot;
    };
    // The stroke's points as the controller sent them (--raw): the view draws what the pipeline
    // gives it, and the smoothing would move them off the gesture's own points.
    const Row rows[] = {
        {"the simulator", {"view", "--simulate", "--gesture", "stroke", "--raw"}, {}, "view"},
        {"the simulator, mirrored",
         {"view", "--simulate", "--gesture", "stroke", "--invert-x", "--raw"},
         {false, true, false},
         ""},
        {"a recording, axes swapped",
         {"view", "--replay", recording, "--swap-xy", "--raw"},
         {true, false, false},
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Feed answers(dir.file(std::string("answers-") + std::to_string(&row - rows)));
        std::unique_ptr<Child> tool = Child::spawn(kTool, row.args, answers.path());
        std::string err;
        ASSERT_TRUE(tool->waitFor(
            [&err](const std::string &, const std::string &e) {
                err = e;
                return e.find("The touches have ended") != std::string::npos;
            },
            30s))
            << err;
        const std::vector<desktop::TouchPoint> points = strokePoints(row.orientation);
        const desktop::TouchPoint last = points.back();
        // The last point carries the lifted contact's dot; the trail runs through all the others.
        const Screenshot shot = awaitScreen(x->display(), [&](const Screenshot &s) {
            return nearColour(s, pixelOf(last.x, kWidth), pixelOf(last.y, kHeight), kLifted);
        });
        std::size_t onTrail = 0;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const int px = pixelOf(points[i].x, kWidth), py = pixelOf(points[i].y, kHeight);
            if (nearColour(shot, px, py, kTrail)) {
                ++onTrail;
            } else {
                ADD_FAILURE() << "no trail at point " << i << ": pixel " << px << "," << py;
            }
        }
        EXPECT_EQ(onTrail, points.size() - 1);
        EXPECT_TRUE(nearColour(shot, pixelOf(last.x, kWidth), pixelOf(last.y, kHeight), kLifted))
            << "the lifted contact's dot at its last point";
        EXPECT_EQ(countOf(err, "The touches have ended"), 1u);
        // Away from the stroke there is no trail: the point reflected across the stroke's line
        // through the screen's middle lies off it.
        const desktop::TouchPoint middle = points[points.size() / 4];
        EXPECT_FALSE(nearColour(shot, pixelOf(4095 - middle.x, kWidth), pixelOf(middle.y, kHeight), kTrail));
        EXPECT_FALSE(nearColour(shot, pixelOf(middle.x, kWidth), pixelOf(4095 - middle.y, kHeight), kTrail));
        if (*row.screenshot != '\0') {
            EXPECT_TRUE(shot.savePng(kScreenshots + "/" + row.screenshot + ".png"));
        }
        answers.send("q");
        const ChildResult result = tool->finish(20s);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
}

}  // namespace
}  // namespace elo::testing
