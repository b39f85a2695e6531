// The files elo-touch calibrate writes, against the simulator: the matrix goes into the
// [calibration] of a config file that holds other keys and comments, which stay; a file the
// tool cannot read as its config is refused before any touch is asked for, and left alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "calibration/marks.h"
#include "child_process.h"
#include "config/config.h"
#include "tool_checks.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;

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
    const config::ToolConfig read = config::loadConfigFile(target);
    EXPECT_EQ(read.device, std::optional<std::string>("/dev/serial/by-id/usb-FTDI-if00"));
    EXPECT_EQ(read.uinput, std::optional(true));
    EXPECT_EQ(read.readTimeoutMs, std::optional(300));
    EXPECT_EQ(read.json, std::nullopt) << "nothing of the run's own config comes in";
    ASSERT_TRUE(read.calibration.has_value());
    EXPECT_NE(*read.calibration, touch::AffineMatrix::identity()) << "the simulated screen is skewed";
}

// The config is read once, before the first touch; a change another editor makes to it during the
// touches is not lost: the new matrix goes into the file as it is then.
TEST(CalibrateFilesTest, AConfigEditedDuringTheTouchesKeepsTheEdit) {
    const TempDir dir;
    const std::string target = dir.file("kiosk.conf");
    writeText(target, "uinput = true\n");
    const std::string answers = dir.file("answers");
    ASSERT_EQ(::mkfifo(answers.c_str(), 0600), 0);
    const std::unique_ptr<Child> child =
        Child::spawn(kTool, {"calibrate", "--simulate", "--write-config", target}, answers);
    const int writer = ::open(answers.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Enter begins the marks; the first touch is then awaited or taken.
    EXPECT_EQ(::write(writer, "\n", 1), 1);
    const bool touching =
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("Point 1 of 5") != std::string::npos; },
                       20s);
    const std::string edited = "# kiosk 7\nuinput = true\nread-timeout-ms = 300\n";
    writeText(target, edited);
    const std::string enter(calibration::defaultCalibrationTargets().size(), '\n');
    EXPECT_EQ(::write(writer, enter.data(), enter.size()), static_cast<ssize_t>(enter.size()));
    ::close(writer);
    const ChildResult result = child->finish(30s);
    ASSERT_TRUE(touching) << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = readText(target);
    EXPECT_EQ(text.rfind(edited, 0), 0u) << text;
    const config::ToolConfig read = config::loadConfigFile(target);
    EXPECT_EQ(read.readTimeoutMs, std::optional(300));
    ASSERT_TRUE(read.calibration.has_value()) << text;
    EXPECT_NE(*read.calibration, touch::AffineMatrix::identity());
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

// A config names its device in TOML, which is UTF-8 throughout: a device path with other bytes
// would make a config that cannot be read again, and is refused before the handshake.
TEST(CalibrateFilesTest, ADevicePathThatIsNotUtf8IsRefusedBeforeAnyTouch) {
    const TempDir dir;
    const auto simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    const std::string link = dir.file("tty\xff");
    ASSERT_EQ(::symlink(simulator->devicePath().c_str(), link.c_str()), 0);
    const std::string target = dir.file("elo-touch.conf");
    const ChildResult result = runChild(
        kTool,
        {"calibrate", "--device", link, "--no-window", "--touch-timeout", "1", "--write-config", target}, 30s,
        enterForEveryMark(dir));
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(
        messageLines(result.err),
        std::vector<std::string>{"elo-touch: cannot write " + dir.file("tty\\xff") + " into " + target +
                                 ": the device's path is not valid UTF-8, which a config cannot hold; "
                                 "give a name of it that is (a link to it, or its /dev/serial/by-id/ name)"});
    EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no touch was asked for";
    EXPECT_FALSE(std::filesystem::exists(target));
}

// --write-config through a link: one of root's or the user's own is followed, and stays a link
// when its file is not there yet; another user's is refused before any touch, its file left alone.
TEST(CalibrateFilesTest, AConfigLinkIsFollowedOnlyWhenItsOwnerMayBeTrustedAndStaysALink) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link of another user's is made by root";
    }
    struct Row {
        const char *what;
        uid_t owner;
        bool targetThere;
        int exitCode;
    };
    const Row rows[] = {
        {"another user's link", 4242, true, 3},
        {"a dangling link of the user's", 0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        const std::string target = dir.file("root.conf");
        const std::string old = "uinput = true\n";
        if (row.targetThere) {
            writeText(target, old);
        }
        const std::string link = dir.file("elo-touch.conf");
        ASSERT_EQ(::symlink("root.conf", link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), row.owner, row.owner), 0);
        const ChildResult result =
            runChild(kTool, {"calibrate", "--simulate", "--write-config", link}, 30s, enterForEveryMark(dir));
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (row.exitCode != 0) {
            EXPECT_EQ(messageLines(result.err),
                      std::vector<std::string>{"elo-touch: cannot write " + link +
                                               ": a symbolic link of another user (uid 4242): not followed"});
            EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no touch was asked for";
            EXPECT_EQ(readText(target), old);
        } else {
            ASSERT_TRUE(std::filesystem::is_regular_file(target));
            const config::ToolConfig read = config::loadConfigFile(target);
            EXPECT_TRUE(read.calibration.has_value()) << readText(target);
        }
    }
}

// Whether every directory above `path`, and `path` itself, lets any user through.
bool reachableByAll(std::filesystem::path path) {
    for (; !path.empty(); path = path.parent_path()) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (path == path.root_path()) {
            return true;
        }
    }
    return true;
}

// The rule is about the caller: run as nobody, calibrate follows nobody's links and root's, and
// refuses a third user's.
TEST(CalibrateFilesTest, RunAsAnotherUserItFollowsItsOwnLinksAndRootsOnly) {
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    struct Row {
        const char *what;
        uid_t owner;
        bool targetThere;
        int exitCode;
    };
    const Row rows[] = {
        {"nobody's own dangling link", kNobody.uid, false, 0},
        {"root's link to nobody's file", 0, true, 0},
        {"a third user's link", 4242, true, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        const std::string place = dir.file("");
        ASSERT_EQ(::chmod(place.c_str(), 0755), 0);
        if (!reachableByAll(place)) {
            GTEST_SKIP() << place << " lies where nobody cannot reach it";
        }
        const std::string files = dir.file("nobody");
        ASSERT_EQ(::mkdir(files.c_str(), 0755), 0);
        ASSERT_EQ(::chown(files.c_str(), kNobody.uid, kNobody.gid), 0);
        const std::string target = files + "/kiosk.conf";
        const std::string old = "uinput = true\n";
        if (row.targetThere) {
            writeText(target, old);
            ASSERT_EQ(::chown(target.c_str(), kNobody.uid, kNobody.gid), 0);
        }
        const std::string link = files + "/elo-touch.conf";
        ASSERT_EQ(::symlink("kiosk.conf", link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), row.owner, row.owner), 0);
        const ChildResult result =
            Child::spawn(copy->tool(), {"calibrate", "--simulate", "--write-config", link},
                         enterForEveryMark(dir), kNobody)
                ->finish(30s);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (row.exitCode != 0) {
            EXPECT_EQ(messageLines(result.err),
                      std::vector<std::string>{"elo-touch: cannot write " + link +
                                               ": a symbolic link of another user (uid 4242): not followed"});
            EXPECT_EQ(readText(target), old);
        } else if (std::filesystem::is_regular_file(target)) {
            EXPECT_TRUE(config::loadConfigFile(target).calibration.has_value()) << readText(target);
        } else {
            ADD_FAILURE() << "no config written at " << target;
        }
    }
}

}  // namespace
}  // namespace elo::testing
