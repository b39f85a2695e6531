// The windows beside a running elo-touch that holds the simulator's line and publishes its
// touches: calibrate shows its marks and fits the raw points the feed brings, and the running one
// takes the new matrix without a restart; view draws the stroke where its points land. Each
// through the feed found by the held line itself, and through --feed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/x_server.h"
#include "evdev/uinput_device.h"
#include "feed_client.h"
#include "screen/screen_layout.h"
#include "session/feed_path.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// How far the running one's calibrated touch may land from its mark's pixel: the marks stand on
// whole pixels while the simulated user touches the exact eighths of the screen, and the simulator
// adds a unit or two of jitter (as the calibration's own check allows).
constexpr double kLandingTolerancePx = 1.5;

// The pixel of the monitor a calibrated point of 0..4095 stands for.
double pixelAt(double value, int size) {
    return value / touch::kAxisMax * size - 0.5;
}

std::unique_ptr<XServer> startXvfb() {
    std::string problem;
    std::unique_ptr<XServer> server = XServer::startXvfb(kWidth, kHeight, &problem);
    EXPECT_TRUE(server) << problem;
    return server;
}

// A child run with --trace streams once its port has opened for the run: the second open.
bool awaitStreaming(Child &child) {
    return child.waitFor(
        [](const std::string &, const std::string &err) { return countOf(err, "= open") >= 2; }, 20s);
}

bool awaitErr(Child &child, const std::string &text, std::size_t count = 1) {
    return child.waitFor(
        [&](const std::string &, const std::string &err) { return countOf(err, text) >= count; }, 20s);
}

// The first touch of each contact of a child's JSON lines, once `count` contacts are whole.
std::vector<Touch> awaitContactStarts(Child &child, std::size_t count) {
    std::vector<Touch> starts;
    child.waitFor(
        [&](const std::string &out, const std::string &) {
            starts.clear();
            bool touching = false;
            std::size_t lifts = 0;
            for (const Touch &touch : touchesOfJson(out.substr(0, out.rfind('\n') + 1))) {
                if (touch.touching && !touching) {
                    starts.push_back(touch);
                }
                lifts += touching && !touch.touching ? 1 : 0;
                touching = touch.touching;
            }
            return lifts >= count;
        },
        20s);
    return starts;
}

// The simulator on its line, a running elo-touch holding it and publishing at the default feed of
// the line (a runtime directory of the test's own), and its config.
struct RunningService {
    TempDir dir;
    std::string runtimeDir = dir.file("run");
    std::unique_ptr<Feed> cues;
    std::unique_ptr<Child> sim;
    std::string line;
    std::string feed;
    std::string config = dir.file("elo-touch.conf");
    std::unique_ptr<ScopedVariable> runtimeVariable;
    std::unique_ptr<Child> tool;

    RunningService(const std::string &gesture, const std::vector<std::string> &extra) {
        cues = std::make_unique<Feed>(dir.file("cues"));
        sim = Child::spawn(kSimulator, {"--gesture", gesture, "--touch-on-line", "--stay"}, cues->path());
        line = sim->firstLine(10s);
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(::mkdir(runtimeDir.c_str(), 0700), 0);
        const std::string instanceDir = runtimeDir + "/" + tool::deviceInstance(line);
        EXPECT_EQ(::mkdir(instanceDir.c_str(), 0700), 0);
        feed = instanceDir + "/feed";
        runtimeVariable = std::make_unique<ScopedVariable>(tool::kRuntimeDirectoryVariable, runtimeDir);
        std::ofstream(config) << "raw = true\n";
        std::vector<std::string> args = {"--device", line,   "--publish", feed,
                                         "--config", config, "--json",    "--trace"};
        args.insert(args.end(), extra.begin(), extra.end());
        tool = Child::spawn(kTool, args);
        EXPECT_TRUE(awaitSocket(feed));
        EXPECT_TRUE(awaitStreaming(*tool));
    }
    ~RunningService() {
        if (tool) {
            tool->sendSignal(SIGTERM);
            tool->finish(10s);
        }
        sim->sendSignal(SIGTERM);
        sim->finish(10s);
    }
};

TEST(FeedScreenTest, CalibrateBesideTheRunningToolShowsTheMarksAndTheRunningOneTakesTheMatrix) {
    const std::unique_ptr<XServer> x = startXvfb();
    ASSERT_TRUE(x);
    useDisplay(x->display());
    struct Row {
        const char *name;
        bool byFeedOption;  // --feed SOCKET, else --device on the held line
    };
    for (const Row row : {Row{"the held line's own feed", false}, Row{"--feed", true}}) {
        SCOPED_TRACE(row.name);
        RunningService service("calibration-verify", {});
        ASSERT_FALSE(service.line.empty());
        const Feed answers(service.dir.file("answers"));
        std::unique_ptr<Child> calibrate =
            Child::spawn(kTool,
                         {"calibrate", row.byFeedOption ? "--feed" : "--device",
                          row.byFeedOption ? service.feed : service.line, "--write-config", service.config},
                         answers.path());
        const std::vector<calibration::ScreenMark> marks = calibration::calibrationMarks(kWidth, kHeight);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(marks[i].label);
            ASSERT_TRUE(awaitErr(*calibrate, "Point " + std::to_string(i + 1) + " of 5"))
                << calibrate->finish(1s).err;
            const Screenshot shot = awaitScreen(x->display(), [&](const Screenshot &s) {
                return markAt(s, marks[i].pixelX, marks[i].pixelY);
            });
            ASSERT_TRUE(markAt(shot, marks[i].pixelX, marks[i].pixelY))
                << "no mark centred at " << marks[i].pixelX << "," << marks[i].pixelY;
            service.cues->send("");
        }
        ASSERT_TRUE(awaitErr(*calibrate, "Check: "));
        answers.send("");  // keep, without the check: the gesture's other touches are the running one's
        const ChildResult calibrated = calibrate->finish(20s);
        ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
        if (!row.byFeedOption) {
            EXPECT_NE(calibrated.err.find("elo-touch: " + service.line + " is held by elo-touch (pid "),
                      std::string::npos)
                << calibrated.err;
        }
        EXPECT_NE(calibrated.err.find("the running elo-touch read " + service.config + " again"),
                  std::string::npos)
            << calibrated.err;

        // The running one, no restart: its touches before the reload are the skewed screen's raw
        // points, those after it land on the marks.
        ASSERT_TRUE(
            awaitErr(*service.tool, "a reader of the feed asks for the calibration to be read again"));
        const std::vector<sim::ScreenPoint> targets = sim::calibrationMarks();
        const std::vector<Touch> before = awaitContactStarts(*service.tool, targets.size());
        ASSERT_EQ(before.size(), targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            service.cues->send("");
        }
        const std::vector<Touch> all = awaitContactStarts(*service.tool, 2 * targets.size());
        ASSERT_EQ(all.size(), 2 * targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE("mark " + std::to_string(i + 1));
            EXPECT_GT(std::hypot(before[i].x - targets[i].x, before[i].y - targets[i].y), 30.0);
            EXPECT_NEAR(pixelAt(all[targets.size() + i].x, kWidth), marks[i].pixelX, kLandingTolerancePx);
            EXPECT_NEAR(pixelAt(all[targets.size() + i].y, kHeight), marks[i].pixelY, kLandingTolerancePx);
        }
        service.tool->sendSignal(SIGTERM);
        const ChildResult running = service.tool->finish(10s);
        EXPECT_EQ(running.exitCode, 0) << running.err;
        EXPECT_NE(running.err.find("reload: " + service.config +
                                   ": its orientation (swap-xy off, invert-x off, invert-y off) and "
                                   "calibration apply from the next touch"),
                  std::string::npos)
            << running.err;
        EXPECT_EQ(countOf(running.err, "= open"), 2u) << "one configuration, one run: no restart";
        service.tool.reset();
    }
}

TEST(FeedScreenTest, ViewBesideTheRunningToolDrawsTheStrokeWhereItsPointsLand) {
    const std::unique_ptr<XServer> x = startXvfb();
    ASSERT_TRUE(x);
    useDisplay(x->display());
    for (const bool byFeedOption : {false, true}) {
        SCOPED_TRACE(byFeedOption ? "--feed" : "the held line's own feed");
        RunningService service("stroke", {"--no-calibration"});
        ASSERT_FALSE(service.line.empty());
        const Feed answers(service.dir.file("answers"));
        std::unique_ptr<Child> view =
            Child::spawn(kTool,
                         {"view", byFeedOption ? "--feed" : "--device",
                          byFeedOption ? service.feed : service.line, "--raw", "--trace"},
                         answers.path());
        ASSERT_TRUE(awaitStreaming(*view)) << view->finish(1s).err;
        service.cues->send("");  // the whole stroke, one contact
        const std::vector<touch::TouchPoint> points = strokePoints({});
        const touch::TouchPoint last = points.back();
        const Screenshot shot = awaitScreen(x->display(), [&](const Screenshot &s) {
            return nearColour(s, pixelOf(last.x, kWidth), pixelOf(last.y, kHeight), kLifted);
        });
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const int px = pixelOf(points[i].x, kWidth), py = pixelOf(points[i].y, kHeight);
            EXPECT_TRUE(nearColour(shot, px, py, kTrail))
                << "no trail at point " << i << ": pixel " << px << "," << py;
        }
        EXPECT_TRUE(nearColour(shot, pixelOf(last.x, kWidth), pixelOf(last.y, kHeight), kLifted))
            << "the lifted contact's dot at its last point";
        const touch::TouchPoint middle = points[points.size() / 4];
        EXPECT_FALSE(nearColour(shot, pixelOf(4095 - middle.x, kWidth), pixelOf(middle.y, kHeight), kTrail));
        answers.send("q");
        const ChildResult result = view->finish(20s);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        if (!byFeedOption) {
            EXPECT_NE(result.err.find("is held by elo-touch (pid "), std::string::npos) << result.err;
        }
        // The port read, by the feed given too (its header names it), and its touchscreen.
        EXPECT_NE(result.err.find("Reading " + service.line + ", whose touchscreen is \"" +
                                  evdev::touchscreenNameFor(service.line) + "\".\n"),
                  std::string::npos)
            << result.err;
        // The running one drew nothing but printed the same stroke, and runs on.
        const std::vector<Touch> onLine = awaitContactStarts(*service.tool, 1);
        EXPECT_EQ(onLine.size(), 1u);
    }
}

}  // namespace
}  // namespace elo::testing
