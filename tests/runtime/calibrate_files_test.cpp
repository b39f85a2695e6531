// The files elo-touch calibrate writes, against the simulator: the matrix goes into the
// [calibration] of a config file that holds other keys and comments, which stay; a file the
// tool cannot read as its config is refused before any touch is asked for, and left alone.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "config.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Enter for each of the five marks, and one more.
std::string enterForEveryMark(const TempDir &dir) {
    const std::string path = dir.file("answers.txt");
    writeText(path, std::string(6, '\n'));
    return path;
}

TEST(CalibrateFilesTest, TheMatrixGoesIntoAnotherConfigFileWhichKeepsItsKeysAndComments) {
    const TempDir dir;
    const std::string target = dir.file("kiosk.conf");
    const std::string kept =
        "# kiosk 7, lobby\n"
        "device = \"/dev/serial/by-id/usb-FTDI-if00\"  # the adapter\n"
        "uinput = true\n"
        "read-timeout-ms = 300\n";
    writeText(target, kept + "\n[calibration]\n# the old fit\nmatrix = [1, 0, 0, 0, 1, 0]\n");
    // The run reads a config of its own: the target is not the file the run read.
    const std::string runConfig = dir.file("run.conf");
    writeText(runConfig, "json = true\n");

    const ChildResult result =
        runChild(kTool, {"calibrate", "--simulate", "--config", runConfig, "--write-config", target}, 30s,
                 enterForEveryMark(dir));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = readText(target);
    EXPECT_EQ(text.rfind(kept + "\n[calibration]\n", 0), 0u) << text;
    EXPECT_EQ(text.find("the old fit"), std::string::npos) << text;
    const desktop::ToolConfig read = desktop::loadConfigFile(target);
    EXPECT_EQ(read.device, std::optional<std::string>("/dev/serial/by-id/usb-FTDI-if00"));
    EXPECT_EQ(read.uinput, std::optional(true));
    EXPECT_EQ(read.readTimeoutMs, std::optional(300));
    EXPECT_EQ(read.json, std::nullopt) << "nothing of the run's own config comes in";
    ASSERT_TRUE(read.calibration.has_value());
    EXPECT_NE(*read.calibration, desktop::AffineMatrix::identity()) << "the simulated screen is skewed";
}

TEST(CalibrateFilesTest, AConfigFileTheToolCannotReadIsRefusedBeforeAnyTouchAndLeftAlone) {
    const TempDir dir;
    const std::string target = dir.file("kiosk.conf");
    const std::string text = "uinput = true\ncolour = \"red\"\n";
    writeText(target, text);
    const ChildResult result =
        runChild(kTool, {"calibrate", "--simulate", "--write-config", target}, 30s, enterForEveryMark(dir));
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err.rfind("elo-touch: " + target + ":2: unknown key 'colour'", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no touch was asked for";
    EXPECT_EQ(readText(target), text);
}

TEST(CalibrateFilesTest, AFileThatCannotBeWrittenIsNamedWithTheReasonAndExitThree) {
    const TempDir dir;
    const std::string rule = dir.file("absent/99-elo-touch-calibration.rules");
    const ChildResult result =
        runChild(kTool, {"calibrate", "--simulate", "--udev-rule", rule}, 30s, enterForEveryMark(dir));
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("elo-touch: cannot write " + rule + ": No such file or directory\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace elo::testing
