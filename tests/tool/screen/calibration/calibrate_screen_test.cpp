// elo-touch calibrate in a window under a virtual X server of the test's own, with the screen's
// pixels read back: misclicks refused on the screen, the simulator's calibration ending with the
// three forms, and the one line and the terminal's marks where there is no display. The marks,
// the fit and the choice of monitor, on X and on Wayland alike, are in calibrate_window_test.cpp.
//
// The simulator runs as elo-sim, apart from the tool, and makes each touch only when the test
// says (a line on its standard input), so every mark can be looked at before it is touched.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "config/calibration_output.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/window_fit.h"
#include "display/x_server.h"
#include "screen/screen_layout.h"
#include "simulator.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

std::unique_ptr<XServer> startXvfb(int width, int height) {
    std::string problem;
    std::unique_ptr<XServer> x = XServer::startXvfb(width, height, &problem);
    if (!x) {
        ADD_FAILURE() << problem;
    }
    return x;
}

TEST(CalibrateScreenTest, APlantedMisclickIsRefusedOnTheScreenAndTheMarkShownAgain) {
    const std::unique_ptr<XServer> x = startXvfb(800, 600);
    ASSERT_TRUE(x);
    useDisplay(x->display());
    const TempDir dir;
    SimulatedLine sim = startSimulator(dir, "calibration-misclick");
    ASSERT_FALSE(sim.path.empty());
    const Feed answers(dir.file("answers"));
    std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--device", sim.path}, answers.path());
    const std::vector<calibration::ScreenMark> marks = calibration::calibrationMarks(800, 600);
    std::string err;
    for (int point = 1; point <= 3; ++point) {
        ASSERT_TRUE(tool->waitFor(errHas(err, "Point " + std::to_string(point) + " of 5"), 20s)) << err;
        sim.cues->send("");
    }
    ASSERT_TRUE(tool->waitFor(errHas(err, "Point 4 of 5"), 20s)) << err;
    const Screenshot before = grabScreen(x->display());
    EXPECT_EQ(countColour(before, kWarning), 0) << "no refusal shown yet";
    sim.cues->send("");  // the misclick
    ASSERT_TRUE(tool->waitFor(errHas(err, "refused: "), 20s)) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("away from where the other marks place this one"));
    // The same mark again, with the reason beside it.
    const calibration::ScreenMark &mark = marks[3];
    const Screenshot refused = awaitScreen(x->display(), [&](const Screenshot &s) {
        return markAt(s, mark.pixelX, mark.pixelY) && countColour(s, kWarning) > 0;
    });
    EXPECT_TRUE(markAt(refused, mark.pixelX, mark.pixelY));
    EXPECT_GT(countColour(refused, kWarning), 0) << "the reason is on the screen";
    EXPECT_TRUE(refused.savePng(kScreenshots + "/calibrate-refused.png"));
    sim.cues->send("");  // the good touch
    ASSERT_TRUE(tool->waitFor(errHas(err, "Point 5 of 5"), 20s)) << err;
    sim.cues->send("");
    ASSERT_TRUE(tool->waitFor(errHas(err, "Check: "), 20s)) << err;
    answers.send("");
    const ChildResult result = tool->finish(20s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::smatch residual;
    ASSERT_TRUE(std::regex_search(result.err, residual, std::regex("residual RMS ([0-9.]+), max ([0-9.]+)")));
    EXPECT_LT(std::stod(residual[2]), 5.0) << "the misclick is not in the fit";
    // The log names the mark each time the window shows it: once before the refusal, once after.
    const std::size_t named = result.err.find("Point 4 of 5");
    const std::size_t refusedAt = result.err.find("refused: ");
    EXPECT_EQ(countOf(result.err, "Point 4 of 5"), 2u) << result.err;
    EXPECT_LT(named, refusedAt) << result.err;
    EXPECT_LT(refusedAt, result.err.find("Point 4 of 5", named + 1)) << result.err;
    stopSimulator(sim);
}

TEST(CalibrateScreenTest, TheSimulatorCalibratesInTheWindowAndEndsWithTheThreeForms) {
    const std::unique_ptr<XServer> x = startXvfb(800, 600);
    ASSERT_TRUE(x);
    useDisplay(x->display());
    const TempDir dir;
    const Feed answers(dir.file("answers"));
    std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--simulate"}, answers.path());
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &, const std::string &e) { return e.find("Check: ") != std::string::npos; },
        30s));
    answers.send("");
    const ChildResult result = tool->finish(20s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Point 5 of 5: touch the centre mark at 400,300 on screen."), std::string::npos)
        << result.err;
    for (const char *form :
         {"ENV{LIBINPUT_CALIBRATION_MATRIX}=", "Option \"TransformationMatrix\"", "[calibration]\n"}) {
        EXPECT_NE(result.out.find(form), std::string::npos) << form;
    }
}

// Without a display the tool says so in one line, and the terminal's marks do the rest; the same
// terminal marks come by --no-window where a display is there.
TEST(CalibrateScreenTest, WithoutADisplayOrWithNoWindowTheMarksAreNamedOnTheTerminal) {
    const std::unique_ptr<XServer> x = startXvfb(800, 600);
    ASSERT_TRUE(x);
    struct Row {
        const char *name;
        std::string display;  // "" : none
        std::vector<std::string> flags;
        std::size_t noticeLines;
    };
    const Row rows[] = {
        {"no display", "", {}, 1},
        {"a display and --no-window", x->display(), {"--no-window"}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.display.empty()) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SDL_VIDEODRIVER", "x11", 1);  // no console of this machine is taken over
        } else {
            useDisplay(row.display);
        }
        const TempDir dir;
        const std::string input = dir.file("answers.txt");
        std::ofstream(input) << std::string(6, '\n');
        std::vector<std::string> args = {"calibrate", "--simulate"};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const ChildResult result = runChild(kTool, args, 30s, input);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(countOf(result.err, "no display to show the marks on"), row.noticeLines) << result.err;
        if (row.noticeLines == 1) {
            const std::string first = result.err.substr(0, result.err.find('\n'));
            EXPECT_THAT(first, ::testing::StartsWith("elo-touch: no display to show the marks on ("));
            EXPECT_THAT(first, ::testing::EndsWith("); naming them here instead"));
        }
        EXPECT_NE(result.err.find(
                      "Point 1 of 5: touch the top-left mark (12.5% from the left, 12.5% from the top)"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("[calibration]"), std::string::npos);
    }
}

}  // namespace
}  // namespace elo::testing
