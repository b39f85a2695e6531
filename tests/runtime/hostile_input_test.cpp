// The built elo-touch and elo-sim, as child processes, against hostile and
// careless input: config files that hold a matrix the tool cannot use, or
// are no config file at all; recordings cut short or made of nothing; a
// simulator whose host leaves early.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibrate_prompt.h"
#include "child_process.h"
#include "config.h"
#include "recording.h"
#include "simulator.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
constexpr const char *kSim = ELO_SIM_PATH;

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string answersFile(const TempDir &dir, const std::string &text) {
    const std::string path = dir.file("answers.txt");
    writeText(path, text);
    return path;
}

std::size_t tapEvents() {
    return sim::gestureReports(sim::Gesture::Tap).size();
}

// A matrix that cannot be used stops the run that would apply it, with one
// line naming the file, the line and the key; --no-calibration and calibrate
// go on whatever the file holds, and calibrate replaces the matrix.
TEST(ConfigMatrixTest, AMatrixThatCannotBeUsedStopsOnlyTheRunThatAppliesIt) {
    const struct {
        const char *matrix;
        const char *reason;
    } rows[] = {
        {"[1e200, 1e200, 0, 1e200, 1e200, 0]", "has no finite determinant"},
        {"[-1, 0, 0, 0, -1, 0]", "sends every touch away from the screen's centre"},
        {"[1, 2, 0, 2, 4, 0]", "collapses the screen onto a line"},
        {"[1, 0, nan, 0, 1, 0]", "must be a finite number"},
        {"[1, 0, 0]", "must hold 6 numbers"},
    };
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    const std::string count = std::to_string(tapEvents());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.matrix);
        writeText(config, std::string("json = true\n[calibration]\nmatrix = ") + row.matrix + "\n");

        const ChildResult applied = runChild(kTool, {"--simulate", "--config", config, "--count", count});
        EXPECT_EQ(applied.exitCode, 2) << applied.err;
        EXPECT_EQ(applied.out, "");
        const std::vector<std::string> lines = splitLines(applied.err);
        ASSERT_EQ(lines.size(), 1u) << applied.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + config + ":3: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("key 'calibration.matrix'"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("--no-calibration"), std::string::npos) << lines[0];

        const ChildResult ignored =
            runChild(kTool, {"--simulate", "--config", config, "--no-calibration", "--count", count});
        EXPECT_EQ(ignored.exitCode, 0) << ignored.err;
        EXPECT_EQ(splitLines(ignored.out).size(), tapEvents()) << "the file's other keys still hold: json";
        EXPECT_EQ(ignored.out.front(), '{');

        const ChildResult calibrated =
            runChild(kTool, {"calibrate", "--simulate", "--config", config, "--write-config", config}, 30s,
                     answersFile(dir, std::string(1 + desktop::defaultCalibrationTargets().size(), '\n')));
        ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
        const desktop::ToolConfig written = desktop::loadConfigFile(config);
        EXPECT_FALSE(written.calibrationProblem) << readText(config);
        EXPECT_TRUE(written.calibration) << readText(config);
        EXPECT_EQ(written.json, true) << "the file's other keys are kept";
    }
}

TEST(ConfigMatrixTest, AMatrixThatMissesCornersOfTheScreenIsUsedWithAWarningPerCorner) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, "[calibration]\nmatrix = [1, 0, 1024, 0, 1, 0]\n");
    const ChildResult result =
        runChild(kTool, {"--simulate", "--config", config, "--count", std::to_string(tapEvents())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.out).size(), tapEvents());
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    for (const char *corner : {"top-left", "bottom-left"}) {
        const std::string expected = "elo-touch: warning: " + config +
                                     ":2: key 'calibration.matrix': no touch reaches the screen's " + corner +
                                     " corner";
        EXPECT_TRUE(lines[0].rfind(expected, 0) == 0 || lines[1].rfind(expected, 0) == 0) << result.err;
    }
}

TEST(ConfigFileTest, ADirectoryOrAnEndlessFileIsRefusedWithExitTwo) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("conf.d"));
    const struct {
        std::string path;
        std::string line;
    } rows[] = {
        {dir.file("conf.d"),
         "elo-touch: cannot read the config file " + dir.file("conf.d") + ": Is a directory"},
        {"/dev/zero", "elo-touch: the config file /dev/zero is larger than 64 KiB: not a config file"},
    };
    for (const auto &row : rows) {
        const ChildResult result = runChild(kTool, {"--simulate", "--config", row.path}, 10s);
        EXPECT_EQ(result.exitCode, 2) << row.path << ": " << result.err;
        EXPECT_EQ(result.err, row.line + "\n");
    }
}

// Standard input with no newline in it (a file of zeros) ends the prompt at
// the limit of one answer, with one line: not when memory runs out.
TEST(PromptInputTest, CalibrateOnAnInputWithNoLineEndsAtTheAnswersLimit) {
    const ChildResult result = runChild(kTool, {"calibrate", "--simulate"}, 30s, "/dev/zero");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "elo-touch: standard input: an answer longer than 256 characters, no line of text; calibration "
              "stopped");
    EXPECT_EQ(result.out, "");
}

// elo-sim serves the host that configured it; once that host has closed the
// device it exits at once, rather than keep the rest of the gesture for the
// next host to open the line.
TEST(SimLingerTest, EloSimExitsAtOnceWhenItsHostLeavesEarly) {
    const auto sim = Child::spawn(kSim, {"--gesture", "circle"});
    ASSERT_TRUE(sim);
    std::string path;
    ASSERT_TRUE(sim->waitFor(
        [&path](const std::string &out, const std::string &) {
            if (out.find('\n') == std::string::npos) {
                return false;
            }
            path = out.substr(0, out.find('\n'));
            return true;
        },
        10s));
    const ChildResult host = runChild(kTool, {"--device", path, "--count", "2"});
    ASSERT_EQ(host.exitCode, 0) << host.err;
    EXPECT_EQ(splitLines(host.out).size(), 2u);
    // The circle's reports take seconds at 9600 baud, and the line waited
    // five more after them: both are well past this bound.
    const ChildResult result = sim->finish(3s);
    EXPECT_FALSE(result.timedOut) << "elo-sim lingered after its host had left";
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace elo::testing
