// elo-touch calibrate as a child process: the simulator's marks held against
// the prompt's, the fit of the simulator's skewed screen and the config it
// writes, the three forms on standard output, and a calibration left undone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "calibration/terminal_prompt.h"
#include "child_process.h"
#include "config/calibration_output.h"
#include "config/config.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;

// The simulator keeps its own copy of the prompt's marks; they must agree.
TEST(CalibrationGestureTest, SimulatorTouchesTheMarksThePromptAsksFor) {
    const std::vector<calibration::CalibrationTarget> targets = calibration::defaultCalibrationTargets();
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    ASSERT_EQ(marks.size(), targets.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_DOUBLE_EQ(marks[i].x, targets[i].position.x) << targets[i].label;
        EXPECT_DOUBLE_EQ(marks[i].y, targets[i].position.y) << targets[i].label;
    }
}

TEST(CalibrateTest, FitsTheSimulatorsSkewedScreenAndTheConfigItWritesPutsTouchesOnTheMarks) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    const std::string udev = dir.file("99-calibration.rules");
    const std::string xorg = dir.file("99-calibration.conf");
    const ChildResult result = runChild(
        kTool,
        {"calibrate", "--simulate", "--write-config", config, "--udev-rule", udev, "--xorg-snippet", xorg},
        30s, enterForEveryMark(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "every form went to its file";
    std::smatch residual;
    ASSERT_TRUE(std::regex_search(result.err, residual, std::regex("residual RMS ([0-9.]+), max ([0-9.]+)")))
        << result.err;
    EXPECT_LT(std::stod(residual[2]), 5.0) << "a unit or two of jitter, no more";
    // One line for each file written, which names that file and no other path.
    for (const std::string &path : {config, udev, xorg}) {
        std::size_t lines = 0;
        for (const std::string &line : messageLines(result.err)) {
            if (line.rfind("Wrote the ", 0) != 0 || line.find(path) == std::string::npos) {
                continue;
            }
            ++lines;
            const std::string rest =
                line.substr(0, line.find(path)) + line.substr(line.find(path) + path.size());
            EXPECT_EQ(rest.find('/'), std::string::npos) << line;
        }
        EXPECT_EQ(lines, 1u) << path << "\n" << result.err;
    }

    const config::ToolConfig written = config::loadConfigFile(config);
    ASSERT_TRUE(written.calibration) << readText(config);
    const touch::AffineMatrix matrix = *written.calibration;
    EXPECT_FALSE(written.device) << "a simulator's pty is not a device to keep";
    // The matrix undoes the skew: each skewed touch lands back on its mark.
    for (const sim::ScreenPoint &mark : sim::calibrationMarks()) {
        const sim::ScreenPoint seen = sim::skewedPoint(sim::kCalibrationSkew, mark);
        const touch::Point back = matrix.apply({seen.x, seen.y});
        EXPECT_NEAR(back.x, mark.x, 2.0);
        EXPECT_NEAR(back.y, mark.y, 2.0);
    }
    // The other two forms carry the same matrix, normalised.
    const config::NormalisedMatrix normalised = config::toNormalised(matrix);
    std::string numbers;
    for (const double value : normalised) {
        numbers += (numbers.empty() ? "" : " ") + config::formatNumber(value);
    }
    EXPECT_NE(readText(udev).find("ENV{LIBINPUT_CALIBRATION_MATRIX}=\"" + numbers + "\""), std::string::npos)
        << readText(udev);
    EXPECT_NE(readText(xorg).find("\"TransformationMatrix\" \"" + numbers + " 0 0 1\""), std::string::npos)
        << readText(xorg);
    // A simulated controller has no port: the forms are for every elo-touch touchscreen.
    EXPECT_NE(readText(udev).find("ATTRS{name}==\"EloTouch Serial Touchscreen*\""), std::string::npos)
        << readText(udev);
    EXPECT_NE(readText(xorg).find("MatchProduct \"EloTouch Serial Touchscreen\"\n"), std::string::npos)
        << readText(xorg);

    // Streaming with that config, the calibration gesture's touches come out
    // on the marks.
    const ChildResult calibrated =
        runChild(kTool, {"--simulate", "--gesture", "calibration", "--config", config, "--json", "--raw"});
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    const std::vector<Touch> points = touchesOfJson(calibrated.out);
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    std::size_t mark = 0;
    bool wasTouching = false;
    for (const Touch &p : points) {
        if (p.touching) {
            ASSERT_LT(mark, marks.size());
            EXPECT_NEAR(p.x, marks[mark].x, 4.0) << "mark " << mark;
            EXPECT_NEAR(p.y, marks[mark].y, 4.0) << "mark " << mark;
        } else if (wasTouching) {
            ++mark;
        }
        wasTouching = p.touching;
    }
    EXPECT_EQ(mark, marks.size());
}

// The largest distance from a mark at which the stream with `config` puts the simulated
// calibration gesture's touches on the non-linear screen, in controller units.
double worstOffMarks(const std::string &config) {
    const ChildResult run = runChild(kTool, {"--simulate", "--screen", "nonlinear", "--gesture",
                                             "calibration", "--config", config, "--json", "--raw"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    std::size_t mark = 0;
    bool wasTouching = false;
    double worst = 0;
    for (const Touch &p : touchesOfJson(run.out)) {
        if (p.touching && mark < marks.size()) {
            worst = std::max(worst, std::hypot(p.x - marks[mark].x, p.y - marks[mark].y));
        } else if (!p.touching && wasTouching) {
            ++mark;
        }
        wasTouching = p.touching;
    }
    EXPECT_EQ(mark, marks.size());
    return worst;
}

// On the terminal, a grid of 25 marks on the simulator's non-linear screen: the correction is
// fitted, checked between the marks, written beside the matrix, said to be missing from the udev
// and X forms, and applied by the stream that reads the config.
TEST(CalibrateTest, AGridCorrectsTheNonLinearScreenAndTheStreamAppliesTheCorrection) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    const std::string udev = dir.file("99-calibration.rules");
    const std::string xorg = dir.file("99-calibration.conf");
    const std::string answers = dir.file("answers.txt");
    writeText(answers, std::string(1 + 25 + 2, '\n'));  // begin, each mark, the check, keep
    const ChildResult result =
        runChild(kTool,
                 {"calibrate", "--simulate", "--screen", "nonlinear", "--marks", "25", "--no-window",
                  "--write-config", config, "--udev-rule", udev, "--xorg-snippet", xorg},
                 60s, answers);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Point 25 of 25"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Corrected the screen's non-linearity"), std::string::npos) << result.err;
    EXPECT_EQ(countOf(result.err, "the udev rule and the X snippet carry the matrix only"), 1u) << result.err;
    std::smatch checked;
    ASSERT_TRUE(
        std::regex_search(result.err, checked, std::regex("Checked at 16 points: the worst ([0-9.]+)%")))
        << result.err;
    EXPECT_LT(std::stod(checked[1]), 0.3) << "between the marks the screen is within a fraction of its 1.5 %";

    const config::ToolConfig written = config::loadConfigFile(config);
    ASSERT_TRUE(written.calibration) << readText(config);
    ASSERT_TRUE(written.correction) << readText(config);
    EXPECT_EQ(readText(udev).find("correction"), std::string::npos);
    EXPECT_EQ(readText(xorg).find("correction"), std::string::npos);

    // The same matrix without its correction leaves the marks farther off.
    const std::string affine = dir.file("affine.conf");
    writeText(affine, config::configCalibrationSection(*written.calibration));
    const double corrected = worstOffMarks(config);
    const double matrixAlone = worstOffMarks(affine);
    EXPECT_LT(corrected, 12.0) << "the five marks within 0.3 % of the axis, the resistive jitter aside";
    EXPECT_GT(matrixAlone, 2 * corrected);
}

TEST(CalibrateTest, WithoutFilesAllThreeFormsGoToStandardOutput) {
    const TempDir dir;
    const ChildResult result = runChild(kTool, {"calibrate", "--simulate"}, 30s, enterForEveryMark(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char *form : {"ENV{LIBINPUT_CALIBRATION_MATRIX}=", "Option \"TransformationMatrix\"",
                             "[calibration]\n", "\nmatrix = ["}) {
        EXPECT_NE(result.out.find(form), std::string::npos) << form << "\n" << result.out;
    }
    EXPECT_NE(result.err.find("Point 5 of 5"), std::string::npos) << "the prompts are on standard error";
}

TEST(CalibrateTest, QuittingOrRunningOutOfAnswersWritesNothingAndExitsOne) {
    const TempDir dir;
    for (const std::string answers : {"q\n", "\n\n"}) {
        const std::string input = dir.file("answers.txt");
        writeText(input, answers);
        const std::string config = dir.file("never.conf");
        const ChildResult result =
            runChild(kTool, {"calibrate", "--simulate", "--write-config", config}, 30s, input);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(config));
        EXPECT_NE(result.err.find("elo-touch: calibration not completed; nothing written"), std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace elo::testing
