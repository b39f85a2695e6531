// elo-touch calibrate in a window under a virtual X server of the test's own, with the screen's
// pixels read back: each mark's centre pixel where it belongs on the chosen monitor, the
// simulator's skewed screen fitted and checked with dots, misclicks refused on the screen, and the
// one line and the terminal's marks where there is no display.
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

#include "calibration_fit.h"
#include "calibration_output.h"
#include "child_process.h"
#include "screen_checks.h"
#include "screen_layout.h"
#include "screen_pixels.h"
#include "simulator.h"
#include "x_server.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;
const std::string kScreenshots = ELO_SCREENSHOT_DIR;

// Returns null when the server does not start, with the reason already recorded as a failure.
// ADD_FAILURE does not end the test, so callers must check the pointer before using it.
std::unique_ptr<XServer> startXvfb(int width, int height) {
    std::string problem;
    std::unique_ptr<XServer> x = XServer::startXvfb(width, height, &problem);
    if (!x) {
        ADD_FAILURE() << problem;
    }
    return x;
}

// elo-sim with its cues on a feed, and the pseudo-terminal it gives.
struct SimulatedLine {
    // Declared before child, so it is destroyed after it and the feed outlasts the process that
    // reads from it.
    std::unique_ptr<Feed> cues;
    std::unique_ptr<Child> child;
    std::string path;
};

// The simulator's first line of output is taken as the path of its pseudo-terminal; callers check
// it for empty before going on. The feed's name is fixed, so each simulator needs a directory of
// its own.
SimulatedLine startSimulator(const TempDir &dir, const std::string &gesture) {
    SimulatedLine line;
    line.cues = std::make_unique<Feed>(dir.file("cues"));
    line.child = Child::spawn(kSimulator, {"--gesture", gesture, "--touch-on-line"}, line.cues->path());
    line.path = line.child->firstLine(10s);
    return line;
}

// The simulator is ended by a signal, then waited for. Its exit code is not looked at.
void stopSimulator(SimulatedLine &line) {
    line.child->sendSignal(SIGTERM);
    line.child->finish(10s);
}

// The monitor rectangle is in coordinates of the whole X screen, while the marks are relative to
// their monitor. On the right-hand monitor, which starts at 640, the centre mark at 400,300 is
// therefore looked for at 1040,300.
struct Layout {
    const char *name;
    std::vector<XServer::MonitorLayout> monitors;  // none: one Xvfb screen
    std::string output;                            // "" : the only monitor
    desktop::PixelRect monitor;
    int screenWidth, screenHeight;
    const char *screenshot;  // the PNG of the first mark and of the check, "" for none
};

TEST(CalibrateScreenTest, EachMarkIsAtItsPixelOnTheChosenMonitorAndTheFitUndoesTheSkew) {
    const Layout layouts[] = {
        {"one monitor, 800x600", {}, "", {0, 0, 800, 600}, 800, 600, "calibrate"},
        {"one monitor, 1280x720", {}, "", {0, 0, 1280, 720}, 1280, 720, ""},
        {"the right of two monitors side by side",
         {{"left", 0, 0, 640, 600}, {"right", 640, 0, 800, 600}},
         "right",
         {640, 0, 800, 600},
         1440,
         600,
         "calibrate-two-monitors"},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const TempDir dir;
        std::unique_ptr<XServer> x;
        if (layout.monitors.empty()) {
            x = startXvfb(layout.screenWidth, layout.screenHeight);
        } else if (::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << layout.name << ": the X server of several monitors needs root\n";
            continue;
        } else {
            std::string problem;
            x = XServer::startDummyXorg(layout.screenWidth, layout.screenHeight, layout.monitors,
                                        dir.file("xorg"), &problem);
            ASSERT_TRUE(x) << problem;
        }
        ASSERT_TRUE(x);
        // Has to come before the tool is spawned, because the display is not among the tool's
        // arguments.
        useDisplay(x->display());
        SimulatedLine sim = startSimulator(dir, "calibration-verify");
        ASSERT_FALSE(sim.path.empty());
        const std::string &pty = sim.path;
        const Feed &simCues = *sim.cues;
        const Feed answers(dir.file("answers"));
        std::vector<std::string> args = {"calibrate", "--device", pty};
        if (!layout.output.empty()) {
            args.insert(args.end(), {"--output", layout.output});
        }
        std::unique_ptr<Child> tool = Child::spawn(kTool, args, answers.path());

        const std::vector<desktop::ScreenMark> marks =
            desktop::calibrationMarks(layout.monitor.width, layout.monitor.height);
        std::string err;
        // Builds a condition for waitFor that is met once the text has appeared at least count
        // times. It copies the error output so far into err at each check, so a failed wait can
        // show it and the later searches can use it. The text is captured by value because callers
        // pass temporaries; err is captured by reference and must outlive the wait.
        const auto errHas = [&err](const std::string &what, std::size_t count = 1) {
            return [&err, what, count](const std::string &, const std::string &e) {
                err = e;
                return countOf(e, what) >= count;
            };
        };
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(marks[i].label);
            ASSERT_TRUE(tool->waitFor(errHas("Point " + std::to_string(i + 1) + " of 5"), 20s)) << err;
            const int x0 = layout.monitor.x + marks[i].pixelX;
            const int y0 = layout.monitor.y + marks[i].pixelY;
            // The prompt in the log does not prove that the mark has been drawn, so the screen is
            // awaited on a condition of its own. The shot that comes back is then checked again,
            // since the wait may have run out.
            const Screenshot shot =
                awaitScreen(x->display(), [&](const Screenshot &s) { return markAt(s, x0, y0); });
            EXPECT_TRUE(markAt(shot, x0, y0)) << "no mark centred at " << x0 << "," << y0;
            // A count of two or more would mean that an earlier mark was still showing or that the
            // centre was not a single pixel.
            EXPECT_EQ(countColour(shot, kRed), 1) << "one mark at a time, one centre pixel";
            if (i == 0 && *layout.screenshot != '\0') {
                EXPECT_TRUE(shot.savePng(kScreenshots + "/" + layout.screenshot + ".png"));
            }
            // Applies only to the layout whose monitor starts at 640; the strip to its left, 640
            // pixels wide and of full height, is searched for the window's background colour.
            if (layout.monitor.x > 0) {
                // The other monitor is left alone: nothing of the window on it.
                EXPECT_EQ(countColour(shot.crop(0, 0, layout.monitor.x, layout.screenHeight), kBackground),
                          0);
            }
            // An empty line is the cue for one touch. It is sent after the checks because the
            // touch makes the tool move on and the mark would be gone.
            simCues.send("");
        }

        // The check: one touch on each mark, each leaving a dot where the calibration puts it.
        ASSERT_TRUE(tool->waitFor(errHas("Check: "), 20s)) << err;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE("check on the " + marks[i].label + " mark");
            simCues.send("");
            // The whole line, not its first words: the dot can be on the screen before the
            // rest of its line has reached the pipe.
            const std::regex wholeCheck("check: lands at [^\n]*\n");
            ASSERT_TRUE(tool->waitFor(
                [&](const std::string &, const std::string &e) {
                    err = e;
                    // Counts the complete report lines so far and wants one more than the marks
                    // already checked: on the third mark, where i is 2, three lines are needed.
                    // Earlier reports stay in the output, so finding just one would prove nothing.
                    return static_cast<std::size_t>(
                               std::distance(std::sregex_iterator(e.begin(), e.end(), wholeCheck),
                                             std::sregex_iterator())) >= i + 1;
                },
                20s))
                << err;
            const int x0 = layout.monitor.x + marks[i].pixelX;
            const int y0 = layout.monitor.y + marks[i].pixelY;
            const Screenshot shot = awaitScreen(
                x->display(), [&](const Screenshot &s) { return greenCentre(s, x0, y0, 10).has_value(); });
            // Found again in the returned shot, since awaitScreen gives back the picture and not
            // the position.
            const std::optional<desktop::Point> dot = greenCentre(shot, x0, y0, 10);
            // Fatal, because the position is dereferenced next.
            ASSERT_TRUE(dot.has_value()) << "no dot near " << x0 << "," << y0;
            EXPECT_NEAR(dot->x, x0, kCheckTolerancePx);
            EXPECT_NEAR(dot->y, y0, kCheckTolerancePx);
            if (i + 1 == marks.size() && *layout.screenshot != '\0') {
                EXPECT_TRUE(shot.savePng(kScreenshots + "/" + layout.screenshot + "-check.png"));
            }
        }
        std::smatch reported;
        // The first group is the distance in pixels and the second the mark's label, whose hyphen,
        // as in top-left, the pattern has to allow.
        const std::regex checkLine("check: lands at [0-9]+,[0-9]+, ([0-9.]+) px from the ([a-z-]+) mark");
        std::size_t checks = 0;
        for (auto it = std::sregex_iterator(err.begin(), err.end(), checkLine); it != std::sregex_iterator();
             ++it) {
            EXPECT_LE(std::stod((*it)[1]), kCheckTolerancePx) << (*it)[0];
            // The reports come in the order the marks were touched, so the running count also
            // picks the mark each one must name.
            EXPECT_EQ((*it)[2], marks[checks].label);
            ++checks;
        }
        EXPECT_EQ(checks, marks.size());

        answers.send("");  // keep
        const ChildResult result = tool->finish(20s);
        // Fatal, since the matrices below are parsed from the output of a run that succeeded.
        ASSERT_EQ(result.exitCode, 0) << result.err;

        // libinput's matrix is the skew's inverse, across the monitor.
        const std::vector<double> libinput = numbersAfter(result.out, "LIBINPUT_CALIBRATION_MATRIX}=\"");
        ASSERT_EQ(libinput.size(), 6u) << result.out;
        const desktop::NormalisedMatrix expected = desktop::toNormalised(skewInverse());
        // Only printed, to show how close the fit came; the pass or fail is decided element by
        // element.
        double largest = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(libinput[i], expected[i], kMatrixTolerance) << "element " << i;
            largest = std::max(largest, std::abs(libinput[i] - expected[i]));
        }
        std::cout << "[   FIT    ] " << layout.name << ": largest difference from the skew's inverse "
                  << largest << "\n";
        // The X matrix takes each skewed touch onto its mark's pixel in the whole X screen.
        const std::vector<double> xMatrix = numbersAfter(result.out, "\"TransformationMatrix\" \"");
        ASSERT_EQ(xMatrix.size(), 9u) << result.out;
        // Follows each mark the way a touch would go: its target is skewed as the simulator does
        // it, divided by the axis range, put through the matrix and scaled to the whole screen.
        // The last step takes off 0.5 because the centre of pixel p lies at p + 0.5, so a result
        // of 1040.5 means pixel 1040.
        for (const desktop::ScreenMark &mark : marks) {
            const sim::ScreenPoint touched =
                sim::skewedPoint(sim::kCalibrationSkew, {mark.target.x, mark.target.y});
            const double nx = touched.x / desktop::kAxisMax, ny = touched.y / desktop::kAxisMax;
            const double screenX =
                (xMatrix[0] * nx + xMatrix[1] * ny + xMatrix[2]) * layout.screenWidth - 0.5;
            const double screenY =
                (xMatrix[3] * nx + xMatrix[4] * ny + xMatrix[5]) * layout.screenHeight - 0.5;
            EXPECT_NEAR(screenX, layout.monitor.x + mark.pixelX, kCheckTolerancePx) << mark.label;
            EXPECT_NEAR(screenY, layout.monitor.y + mark.pixelY, kCheckTolerancePx) << mark.label;
        }
        // Stopped only once the tool has finished, so that the line does not vanish during the
        // calibration.
        stopSimulator(sim);
    }
}

// With several monitors and no --output the tool lists them and asks; it never picks one itself.
TEST(CalibrateScreenTest, SeveralMonitorsAndNoneChosenAreListedAndAsked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the X server of several monitors needs root";
    }
    const TempDir dir;
    std::string problem;
    // One server serves all the rows; each row starts a tool of its own on it.
    const std::unique_ptr<XServer> x = XServer::startDummyXorg(
        1440, 600, {{"left", 0, 0, 640, 600}, {"right", 640, 0, 800, 600}}, dir.file("xorg"), &problem);
    ASSERT_TRUE(x) << problem;
    useDisplay(x->display());
    struct Row {
        const char *name;
        std::string answer;
        int exitCode;
        const char *chosen;  // in the log of the marks, "" for none
    };
    // The numbers follow the printed list and start at 1, so "1" means left. A missing answer and
    // an unknown name both end with exit code 2.
    const Row rows[] = {
        {"answered by name", "right", 0, "on right."},
        {"answered by number", "1", 0, "on left."},
        {"no answer", "", 2, ""},
        {"a name that is not there", "VGA-1", 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The pointer difference is the row's index, which gives each row an answer file of its
        // own and keeps one row's answer from reaching the next.
        Feed answers(dir.file(std::string("answers-") + std::to_string(&row - rows)));
        std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--simulate"}, answers.path());
        // Closing the feed differs from sending an empty line: the tool sees the end of its input
        // and not a blank answer.
        if (row.answer.empty()) {
            answers.close();  // no answer at all: the end of the input
        } else {
            answers.send(row.answer);
        }
        // Only a row that chose a monitor gets as far as the check. With --simulate the touches
        // need no cues, so the test just waits for the check and sends the empty line that keeps
        // the result.
        if (row.exitCode == 0) {
            EXPECT_TRUE(
                tool->waitFor([](const std::string &,
                                 const std::string &e) { return e.find("Check: ") != std::string::npos; },
                              30s));
            answers.send("");
        }
        const ChildResult result = tool->finish(30s);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        // The list is expected in every row, as it is printed before the answer is known.
        EXPECT_NE(
            result.err.find(
                "The display has 2 monitors:\n  1) left  640x600 at 0,0\n  2) right  800x600 at 640,0\n"),
            std::string::npos)
            << result.err;
        // A refused row must also show that no mark was asked for and that the message points to
        // --output.
        if (*row.chosen != '\0') {
            EXPECT_NE(result.err.find(row.chosen), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no monitor was guessed";
            EXPECT_NE(result.err.find("choose the touchscreen's with --output NAME"), std::string::npos)
                << result.err;
        }
    }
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
    const std::vector<desktop::ScreenMark> marks = desktop::calibrationMarks(800, 600);
    std::string err;
    const auto errHas = [&err](const std::string &what, std::size_t count = 1) {
        return [&err, what, count](const std::string &, const std::string &e) {
            err = e;
            return countOf(e, what) >= count;
        };
    };
    // The first three marks get good touches, so there is something to judge the fourth against.
    // Each cue waits for its own prompt.
    for (int point = 1; point <= 3; ++point) {
        ASSERT_TRUE(tool->waitFor(errHas("Point " + std::to_string(point) + " of 5"), 20s)) << err;
        sim.cues->send("");
    }
    ASSERT_TRUE(tool->waitFor(errHas("Point 4 of 5"), 20s)) << err;
    // A picture from before the misclick with no warning colour in it, so that the colour found
    // later can only come from the refusal.
    const Screenshot before = grabScreen(x->display());
    EXPECT_EQ(countColour(before, kWarning), 0) << "no refusal shown yet";
    sim.cues->send("");  // the misclick
    ASSERT_TRUE(tool->waitFor(errHas("refused: "), 20s)) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("away from where the other marks place this one"));
    // The same mark again, with the reason beside it.
    const desktop::ScreenMark &mark = marks[3];
    // Both conditions must hold in the same picture, so one taken halfway through the redraw, with
    // the mark or the reason still lacking, does not count.
    const Screenshot refused = awaitScreen(x->display(), [&](const Screenshot &s) {
        return markAt(s, mark.pixelX, mark.pixelY) && countColour(s, kWarning) > 0;
    });
    EXPECT_TRUE(markAt(refused, mark.pixelX, mark.pixelY));
    EXPECT_GT(countColour(refused, kWarning), 0) << "the reason is on the screen";
    EXPECT_TRUE(refused.savePng(kScreenshots + "/calibrate-refused.png"));
    EXPECT_EQ(countOf(err, "Point 4 of 5"), 1u) << "the window shows it again; the log says it once";
    sim.cues->send("");  // the good touch
    ASSERT_TRUE(tool->waitFor(errHas("Point 5 of 5"), 20s)) << err;
    sim.cues->send("");
    ASSERT_TRUE(tool->waitFor(errHas("Check: "), 20s)) << err;
    // Sent without touching any mark in the check: the result can be kept straight away.
    answers.send("");
    const ChildResult result = tool->finish(20s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::smatch residual;
    // The second group is the largest residual. It is the one tested, because a single bad point
    // shows more clearly there than in the RMS, where the other points average it down.
    ASSERT_TRUE(std::regex_search(result.err, residual, std::regex("residual RMS ([0-9.]+), max ([0-9.]+)")));
    EXPECT_LT(std::stod(residual[2]), 5.0) << "the misclick is not in the fit";
    stopSimulator(sim);
}

TEST(CalibrateScreenTest, TheSimulatorCalibratesInTheWindowAndEndsWithTheThreeForms) {
    const std::unique_ptr<XServer> x = startXvfb(800, 600);
    ASSERT_TRUE(x);
    useDisplay(x->display());
    const TempDir dir;
    const Feed answers(dir.file("answers"));
    std::unique_ptr<Child> tool = Child::spawn(kTool, {"calibrate", "--simulate"}, answers.path());
    // The touches come from the tool itself here, so all the marks have to pass within this one
    // wait.
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &, const std::string &e) { return e.find("Check: ") != std::string::npos; },
        30s));
    answers.send("");
    const ChildResult result = tool->finish(20s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The centre of an 800x600 screen, which shows that the marks were laid out for the size of
    // the display in use.
    EXPECT_NE(result.err.find("Point 5 of 5: touch the centre mark at 400,300 on screen."), std::string::npos)
        << result.err;
    // A udev property, an X server option and a calibration section; each is searched for by its
    // opening text, with the values left to the other tests.
    for (const char *form :
         {"ENV{LIBINPUT_CALIBRATION_MATRIX}=", "Option \"TransformationMatrix\"", "[calibration]\n"}) {
        EXPECT_NE(result.out.find(form), std::string::npos) << form;
    }
}

// Without a display the tool says so in one line, and the terminal's marks do the rest; the same
// terminal marks come by --no-window where a display is there.
TEST(CalibrateScreenTest, WithoutADisplayOrWithNoWindowTheMarksAreNamedOnTheTerminal) {
    // Runs for both rows. The first row only hides it from the tool through the environment, so
    // the server's presence is not what makes the rows differ.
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
        // These changes are made to the test's own environment, which the tool is started with,
        // and they last beyond the row. The row that needs a display therefore sets it again
        // through useDisplay.
        if (row.display.empty()) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SDL_VIDEODRIVER", "x11", 1);  // no console of this machine is taken over
        } else {
            useDisplay(row.display);
        }
        const TempDir dir;
        const std::string input = dir.file("answers.txt");
        // The answers are written in advance because runChild sees the tool through to its end.
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before the tool reads it.
        std::ofstream(input) << std::string(6, '\n');
        std::vector<std::string> args = {"calibrate", "--simulate"};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const ChildResult result = runChild(kTool, args, 30s, input);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(countOf(result.err, "no display to show the marks on"), row.noticeLines) << result.err;
        if (row.noticeLines == 1) {
            // The notice must be the very first line of the error output. Its start and end are
            // fixed, while the reason in the brackets is left open.
            const std::string first = result.err.substr(0, result.err.find('\n'));
            EXPECT_THAT(first, ::testing::StartsWith("elo-touch: no display to show the marks on ("));
            EXPECT_THAT(first, ::testing::EndsWith("); naming them here instead"));
        }
        // The terminal's marks are given as shares of the screen and not as pixels: 12.5% is one
        // eighth of the way in from each edge.
        EXPECT_NE(result.err.find(
                      "Point 1 of 5: touch the top-left mark (12.5% from the left, 12.5% from the top)"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("[calibration]"), std::string::npos);
    }
}

}  // namespace
}  // namespace elo::testing
