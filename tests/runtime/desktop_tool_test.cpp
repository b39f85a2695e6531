// The built elo-touch on the desktop side, as a child process: orientation and
// calibration on every output, the config file under the command line, the
// virtual touchscreen's errors, calibrate against the simulator's skewed
// screen, doctor against the simulator's faults and held or wrong devices,
// the trace's packet marks, --reconnect over a by-id style link, and the
// service files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "calibrate_prompt.h"
#include "calibration_output.h"
#include "child_process.h"
#include "config.h"
#include "device.h"
#include "line_plan.h"
#include "simulator.h"
#include "transform.h"
#include "uinput_device.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
constexpr int kAxisMax = 4095;

struct Point {
    int x, y;
    bool touching;
    friend bool operator==(const Point &, const Point &) = default;
};

std::ostream &operator<<(std::ostream &out, const Point &p) {
    return out << "(" << p.x << ", " << p.y << (p.touching ? ", touching)" : ", released)");
}

// The driver's events of a gesture: y turned over within 4096.
std::vector<Point> gesturePoints(sim::Gesture gesture) {
    std::vector<Point> points;
    for (const sim::Report &report : sim::gestureReports(gesture)) {
        points.push_back({report.x, 4096 - report.rawY, (report.status & 0x04) == 0});
    }
    return points;
}

std::vector<Point> pointsOfJson(const std::string &out) {
    std::vector<Point> points;
    for (const std::string &line : splitLines(out)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        points.push_back(
            {event.at("x").get<int>(), event.at("y").get<int>(), event.at("touching").get<bool>()});
    }
    return points;
}

std::vector<std::string> nonTraceLines(const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &line : splitLines(err)) {
        if (line.empty() || line.front() != '[') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string joinedArgs(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args) {
        text += arg + " ";
    }
    return text;
}

int clampAxis(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, static_cast<double>(kAxisMax))));
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(DesktopToolTest, OrientationFlagsTurnEveryLine) {
    const struct {
        std::vector<std::string> flags;
        Point (*expected)(Point);
    } cases[] = {
        {{}, [](Point p) { return p; }},
        {{"--swap-xy"},
         [](Point p) {
             return Point{p.y, p.x, p.touching};
         }},
        {{"--invert-x"},
         [](Point p) {
             return Point{kAxisMax - p.x, p.y, p.touching};
         }},
        {{"--invert-y"},
         [](Point p) {
             return Point{p.x, kAxisMax - p.y, p.touching};
         }},
        // The inversions act on the axes as they stand after the swap.
        {{"--swap-xy", "--invert-x"},
         [](Point p) {
             return Point{kAxisMax - p.y, p.x, p.touching};
         }},
        {{"--invert-x", "--invert-y", "--no-invert-y"},
         [](Point p) {
             return Point{kAxisMax - p.x, p.y, p.touching};
         }},
    };
    for (const auto &row : cases) {
        std::vector<std::string> args = {"--simulate", "--gesture", "stroke", "--json"};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const ChildResult result = runChild(kTool, args);
        ASSERT_EQ(result.exitCode, 0) << joinedArgs(args) << result.err;
        std::vector<Point> expected;
        for (const Point &p : gesturePoints(sim::Gesture::Stroke)) {
            expected.push_back(row.expected(p));
        }
        EXPECT_EQ(pointsOfJson(result.out), expected) << joinedArgs(args);
    }
    // The readable lines see the same points.
    const ChildResult text =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--swap-xy", "--count", "1"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text.out, match, std::regex("x= *([0-9]+)  y= *([0-9]+)  touching")))
        << text.out;
    const Point first = gesturePoints(sim::Gesture::Stroke).front();
    EXPECT_EQ(std::stoi(match[1]), first.y);
    EXPECT_EQ(std::stoi(match[2]), first.x);
}

TEST(DesktopToolTest, ConfigFileSetsOrientationCalibrationAndDeviceAndTheCommandLineWins) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    writeText(config,
              "invert-x = true\n"
              "json = true\n"
              "[calibration]\n"
              "matrix = [1, 0, 100, 0, 1, -50]\n");
    const std::vector<Point> tap = gesturePoints(sim::Gesture::Tap);
    const struct {
        std::vector<std::string> extra;
        Point (*expected)(Point);
    } cases[] = {
        {{},
         [](Point p) {
             return Point{clampAxis(kAxisMax - p.x + 100), clampAxis(p.y - 50), p.touching};
         }},
        {{"--no-invert-x"},
         [](Point p) {
             return Point{clampAxis(p.x + 100), clampAxis(p.y - 50), p.touching};
         }},
        {{"--no-calibration"},
         [](Point p) {
             return Point{kAxisMax - p.x, p.y, p.touching};
         }},
    };
    for (const auto &row : cases) {
        std::vector<std::string> args = {"--simulate", "--gesture", "tap", "--config", config};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const ChildResult result = runChild(kTool, args);
        ASSERT_EQ(result.exitCode, 0) << joinedArgs(args) << result.err;
        std::vector<Point> expected;
        for (const Point &p : tap) {
            expected.push_back(row.expected(p));
        }
        EXPECT_EQ(pointsOfJson(result.out), expected) << joinedArgs(args) << "(json = true from the file)";
    }

    // The device of the file is read when the command line names none.
    std::string error;
    const auto simulator = sim::Simulator::start(sim::Options{}, &error);
    ASSERT_TRUE(simulator) << error;
    writeText(config, "device = \"" + simulator->devicePath() + "\"\njson = true\n");
    const ChildResult fromFile = runChild(
        kTool, {"--config", config, "--count", std::to_string(tap.size()), "--read-timeout-ms", "100"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(pointsOfJson(fromFile.out), tap);
}

TEST(DesktopToolTest, BadConfigFileGivesExitTwoAndOneLineWithFileLineAndKey) {
    const TempDir dir;
    const std::string path = dir.file("bad.conf");
    const struct {
        std::string text;
        std::string linePrefix;  // after "elo-touch: "
        const char *mentions;
    } cases[] = {
        {"json = true\ninvert-z = true\n", path + ":2: unknown key 'invert-z'", "invert-y"},
        {"swap-xy = \"yes\"\n", path + ":1: key 'swap-xy' must be true or false", "a string"},
        {"read-timeout-ms = 0\n", path + ":1: key 'read-timeout-ms' must be between 1 and 60000", "not 0"},
        {"[calibration]\nmatrix = [1, 0, 0]\n", path + ":2: key 'calibration.matrix' must hold 6 numbers",
         "not 3"},
        {"device = \n", path + ":1:", "not valid TOML"},
    };
    for (const auto &row : cases) {
        writeText(path, row.text);
        const ChildResult result = runChild(kTool, {"--simulate", "--config", path});
        EXPECT_EQ(result.exitCode, 2) << row.text << result.err;
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = splitLines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + row.linePrefix, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.mentions), std::string::npos) << lines[0];
    }
    const ChildResult missing = runChild(kTool, {"--simulate", "--config", dir.file("absent.conf")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "elo-touch: cannot read the config file " + dir.file("absent.conf") +
                               ": No such file or directory\n");
}

TEST(DesktopToolTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--simulate", "--reconnect"},
        {"--replay", "x.elorec", "--reconnect"},
        {"calibrate", "--replay", "x.elorec"},
        {"calibrate", "--simulate", "--uinput"},
        {"doctor", "--simulate", "--record", "r.elorec"},
        {"doctor", "--simulate", "--reconnect"},
        {"--simulate", "--listen", "3"},
        {"--simulate", "--write-config", "x.conf"},
        {"calibrate", "doctor", "--simulate"},
        {"doctor"},
    };
    for (const auto &args : cases) {
        const ChildResult result = runChild(kTool, args);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(args) << result.err;
        ASSERT_EQ(splitLines(result.err).size(), 1u) << joinedArgs(args) << result.err;
        EXPECT_EQ(result.err.rfind("elo-touch: ", 0), 0u) << result.err;
    }
}

TEST(DesktopToolTest, HelpDescribesTheDesktopOptionsAndSubcommands) {
    const ChildResult result = runChild(kTool, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char *word : {"--uinput", "--uinput-device", "--swap-xy", "--invert-x", "--invert-y",
                             "--config", "--no-calibration", "--reconnect", "calibrate", "doctor",
                             "transformed", "/etc/elo-touch/elo-touch.conf"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    const ChildResult calibrate = runChild(kTool, {"calibrate", "--help"});
    EXPECT_EQ(calibrate.exitCode, 0);
    for (const char *word : {"--write-config", "--udev-rule", "--xorg-snippet", "--touch-timeout"}) {
        EXPECT_NE(calibrate.out.find(word), std::string::npos) << word;
    }
}

TEST(DesktopToolTest, UinputThatCannotBeOpenedGivesOneClearLineAndExitThree) {
    const struct {
        std::string node;
        std::string line;
    } cases[] = {
        {"/nonexistent/uinput", desktop::describeUinputOpenFailure("/nonexistent/uinput", ENOENT)},
        {"/dev/null", "/dev/null is not a uinput device"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, {"--simulate", "--uinput", "--uinput-device", row.node});
        EXPECT_EQ(result.exitCode, 3) << row.node << result.err;
        const std::vector<std::string> lines = splitLines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + row.line, 0), 0u) << lines[0];
        EXPECT_EQ(result.out, "") << "no lines are printed with --uinput";
    }
    // The default node: where it cannot be written, the same kind of line.
    if (::access(desktop::kDefaultUinputPath, W_OK) != 0) {
        const int error = errno;
        const ChildResult result = runChild(kTool, {"--simulate", "--uinput"});
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(
            result.err,
            "elo-touch: " + desktop::describeUinputOpenFailure(desktop::kDefaultUinputPath, error) + "\n");
    } else {
        const ChildResult result = runChild(kTool, {"--simulate", "--uinput"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find("virtual touchscreen"), std::string::npos) << result.err;
    }
}

// The simulator keeps its own copy of the prompt's marks; they must agree.
TEST(CalibrationGestureTest, SimulatorTouchesTheMarksThePromptAsksFor) {
    const std::vector<desktop::CalibrationTarget> targets = desktop::defaultCalibrationTargets();
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    ASSERT_EQ(marks.size(), targets.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_DOUBLE_EQ(marks[i].x, targets[i].position.x) << targets[i].label;
        EXPECT_DOUBLE_EQ(marks[i].y, targets[i].position.y) << targets[i].label;
    }
}

// Feeds Enter for the start and for each mark.
std::string enterForEveryMark(const TempDir &dir) {
    const std::string path = dir.file("answers.txt");
    writeText(path, std::string(1 + desktop::defaultCalibrationTargets().size(), '\n'));
    return path;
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

    const desktop::ToolConfig written = desktop::loadConfigFile(config);
    ASSERT_TRUE(written.calibration) << readText(config);
    const desktop::AffineMatrix matrix = *written.calibration;
    EXPECT_FALSE(written.device) << "a simulator's pty is not a device to keep";
    // The matrix undoes the skew: each skewed touch lands back on its mark.
    for (const sim::ScreenPoint &mark : sim::calibrationMarks()) {
        const sim::ScreenPoint seen = sim::skewedPoint(sim::kCalibrationSkew, mark);
        const desktop::Point back = matrix.apply({seen.x, seen.y});
        EXPECT_NEAR(back.x, mark.x, 2.0);
        EXPECT_NEAR(back.y, mark.y, 2.0);
    }
    // The other two forms carry the same matrix, normalised.
    const desktop::NormalisedMatrix normalised = desktop::toNormalised(matrix);
    std::string numbers;
    for (const double value : normalised) {
        numbers += (numbers.empty() ? "" : " ") + desktop::formatNumber(value);
    }
    EXPECT_NE(readText(udev).find("ENV{LIBINPUT_CALIBRATION_MATRIX}=\"" + numbers + "\""), std::string::npos)
        << readText(udev);
    EXPECT_NE(readText(xorg).find("\"TransformationMatrix\" \"" + numbers + " 0 0 1\""), std::string::npos)
        << readText(xorg);

    // Streaming with that config, the calibration gesture's touches come out
    // on the marks.
    const ChildResult calibrated =
        runChild(kTool, {"--simulate", "--gesture", "calibration", "--config", config, "--json"});
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    const std::vector<Point> points = pointsOfJson(calibrated.out);
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    std::size_t mark = 0;
    bool wasTouching = false;
    for (const Point &p : points) {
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

struct DoctorReport {
    std::vector<std::string> verdicts;  // "PASS", "FAIL", "SKIP" per check
    std::vector<std::string> lines;     // the check lines as they stand
};

DoctorReport doctorReport(const std::string &out) {
    DoctorReport report;
    const std::regex check("\\[(PASS|FAIL|SKIP)\\] ([0-9])\\. (.*)");
    for (const std::string &line : splitLines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, check)) {
            EXPECT_EQ(std::stoul(match[2]), report.verdicts.size() + 1) << "checks in order: " << line;
            report.verdicts.push_back(match[1]);
            report.lines.push_back(line);
        }
    }
    return report;
}

using Verdicts = std::vector<std::string>;
const Verdicts kAllPass = {"PASS", "PASS", "PASS", "PASS", "PASS", "PASS"};

TEST(DoctorTest, EachSimulatorFaultFailsTheCheckItBreaks) {
    const std::size_t tapReports = sim::gestureReports(sim::Gesture::Tap).size();
    const struct {
        const char *fault;
        Verdicts verdicts;
        const char *failedLineHas;  // in the failing check's line, "" when all pass
    } cases[] = {
        {"none", kAllPass, ""},
        {"split", kAllPass, ""},
        {"no-reply", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "0 bytes back"},
        {"bad-checksum", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "1 reply with a bad checksum"},
        {"nak", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "after Emulate command"},
        {"noise", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "bytes dropped while resynchronising"},
        {"hangup", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "line lost"},
        {"bad-report-checksum", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "2 bad checksums"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, {"doctor", "--simulate", "--gesture", "tap", "--fault",
                                                    row.fault, "--listen", "10", "--read-timeout-ms", "100"});
        ASSERT_FALSE(result.timedOut) << row.fault;
        const DoctorReport report = doctorReport(result.out);
        EXPECT_EQ(report.verdicts, row.verdicts) << row.fault << "\n" << result.out << result.err;
        const bool allPass = row.verdicts == kAllPass;
        EXPECT_EQ(result.exitCode, allPass ? 0 : 1) << row.fault;
        if (allPass) {
            ASSERT_EQ(report.lines.size(), 6u);
            EXPECT_NE(report.lines[5].find(std::to_string(tapReports) + " good reports"), std::string::npos)
                << report.lines[5];
            continue;
        }
        const auto failed =
            std::find(row.verdicts.begin(), row.verdicts.end(), "FAIL") - row.verdicts.begin();
        ASSERT_LT(static_cast<std::size_t>(failed), report.lines.size()) << result.out;
        EXPECT_NE(report.lines[static_cast<std::size_t>(failed)].find(row.failedLineHas), std::string::npos)
            << report.lines[static_cast<std::size_t>(failed)];
        EXPECT_NE(result.out.find("       fix: "), std::string::npos) << "a failure says how to fix it";
    }
}

TEST(DoctorTest, APathThatIsNoTtyFailsTheFirstCheckAndSkipsTheRest) {
    const TempDir dir;
    const std::string plain = dir.file("plain-file");
    writeText(plain, "not a device\n");
    const struct {
        std::string path;
        const char *lineHas;
    } cases[] = {
        {"/dev/null", "which no tty driver has"},
        {plain, "is a regular file, not a terminal"},
        {dir.file("absent"), "No such file or directory"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, {"doctor", "--device", row.path});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const DoctorReport report = doctorReport(result.out);
        EXPECT_EQ(report.verdicts, (Verdicts{"FAIL", "SKIP", "SKIP", "SKIP", "SKIP", "SKIP"})) << result.out;
        ASSERT_FALSE(report.lines.empty());
        EXPECT_NE(report.lines[0].find(row.lineHas), std::string::npos) << report.lines[0];
    }
}

TEST(DoctorTest, NamesTheProcessThatHoldsTheDevice) {
    std::string error;
    sim::Options options;
    options.startDelayMs = 60'000;
    const auto simulator = sim::Simulator::start(options, &error);
    ASSERT_TRUE(simulator) << error;
    const auto holder = runtime::TtyDevice::create(simulator->devicePath());
    ASSERT_EQ(holder->port().ops->open(&holder->port()), 0) << holder->openFailure();
    std::string command;
    std::getline(std::ifstream("/proc/self/comm"), command);

    const ChildResult result = runChild(kTool, {"doctor", "--device", simulator->devicePath()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const DoctorReport report = doctorReport(result.out);
    EXPECT_EQ(report.verdicts, (Verdicts{"PASS", "PASS", "FAIL", "SKIP", "SKIP", "SKIP"})) << result.out;
    ASSERT_GE(report.lines.size(), 3u);
    EXPECT_NE(report.lines[2].find("held by " + command + " (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << report.lines[2];
    // Root opens past TIOCEXCL and meets the flock; anyone else is refused the open.
    EXPECT_TRUE(report.lines[2].find("(flock)") != std::string::npos ||
                report.lines[2].find("(TIOCEXCL)") != std::string::npos)
        << report.lines[2];
}

// Root passes every mode, so the doctor runs as nobody, without supplementary
// groups, on a line whose group is dialout.
TEST(DoctorTest, TellsAUserWithoutAccessWhichGroupGrantsIt) {
    constexpr gid_t kDialout = 20;
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the doctor as another user";
    }
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    std::string error;
    sim::Options options;
    options.startDelayMs = 60'000;
    const auto simulator = sim::Simulator::start(options, &error);
    ASSERT_TRUE(simulator) << error;
    ASSERT_EQ(::chown(simulator->devicePath().c_str(), 0, kDialout), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(simulator->devicePath().c_str(), 0660), 0) << std::strerror(errno);

    const ChildResult result =
        Child::spawn(copy->tool(), {"doctor", "--device", simulator->devicePath()}, "/dev/null", kNobody)
            ->finish(30s);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const DoctorReport report = doctorReport(result.out);
    // Who holds the line is still looked for, as far as nobody can see.
    EXPECT_EQ(report.verdicts, (Verdicts{"PASS", "FAIL", "PASS", "SKIP", "SKIP", "SKIP"})) << result.out;
    ASSERT_GE(report.lines.size(), 3u);
    EXPECT_NE(report.lines[1].find("crw-rw---- root:"), std::string::npos) << report.lines[1];
    EXPECT_NE(report.lines[1].find("Permission denied"), std::string::npos) << report.lines[1];
    EXPECT_NE(report.lines[2].find("hidden: run as root"), std::string::npos) << report.lines[2];
    std::smatch fix;
    ASSERT_TRUE(std::regex_search(result.out, fix,
                                  std::regex("fix: the group (\\S+) grants read and write: join it "
                                             "with 'sudo usermod -aG (\\S+) (\\S+)'")))
        << result.out;
    EXPECT_EQ(fix[1], fix[2]);
    EXPECT_NE(fix[1], "root") << "the line's group, dialout on Debian";
}

// The sum of the "dropped N bytes" marks of a trace.
std::size_t droppedInTrace(const std::string &err) {
    std::size_t total = 0;
    const std::regex dropped("# dropped ([0-9]+) bytes? ");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), dropped); it != std::sregex_iterator();
         ++it) {
        total += std::stoul((*it)[1]);
    }
    return total;
}

std::size_t countOf(const std::string &text, const std::string &word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

TEST(TraceMarksTest, EveryPacketAndEveryDroppedByteOfTheLineIsMarked) {
    const ChildResult result =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--fault", "noise", "--trace", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(nonTraceLines(result.err).empty()) << result.err;
    const std::size_t reports = sim::gestureReports(sim::Gesture::Stroke).size();
    EXPECT_EQ(countOf(result.err, "# report ok"), reports);
    EXPECT_EQ(countOf(result.err, "# packet A ok"), 4u) << "a, a after the reset, M and E";
    EXPECT_EQ(countOf(result.err, "# sent packet a"),
              2u + static_cast<std::size_t>(sim::Options{}.silentAfterReset))
        << "one before the reset, and after it one more per request the controller leaves unanswered";
    // The noise the simulator put between the reports, and nothing else, is
    // marked as dropped.
    sim::Options options;
    options.gesture = sim::Gesture::Stroke;
    options.fault = sim::Fault::Noise;
    std::size_t noise = 0;
    for (const sim::LineChunk &chunk : sim::planGesture(options)) {
        if (chunk.bytes.size() != 10 || chunk.bytes[0] != 0x55 || chunk.bytes[1] != 'T') {
            noise += chunk.bytes.size();
        }
    }
    ASSERT_GT(noise, 0u);
    EXPECT_EQ(droppedInTrace(result.err), noise);

    const ChildResult damaged = runChild(
        kTool, {"--simulate", "--gesture", "stroke", "--fault", "bad-report-checksum", "--trace", "--json"});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    EXPECT_EQ(countOf(damaged.err, "# report bad checksum"), reports / 2);
    EXPECT_EQ(countOf(damaged.err, "# report ok"), reports - reports / 2);
    EXPECT_EQ(pointsOfJson(damaged.out).size(), reports) << "the driver takes the damaged ones all the same";
}

// A /dev/serial/by-id style link to the current controller's tty: the
// controller can go away and another come back under the same name, as a
// replugged adapter does, though a pty's own path never comes back.
class ControllerLink {
public:
    explicit ControllerLink(const TempDir &dir)
        : path_(dir.file("by-id-link")), next_(dir.file("by-id-link.new")) {}
    void pointAt(const std::string &target) const {
        std::filesystem::remove(next_);
        std::filesystem::create_symlink(target, next_);
        std::filesystem::rename(next_, path_);  // atomic: the tool never sees no link at all
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string next_;
};

TEST(ReconnectTest, ALostLineIsOpenedAgainConfiguredAgainAndStreamsOn) {
    const TempDir dir;
    const ControllerLink link(dir);
    std::string error;
    sim::Options dropping;
    dropping.fault = sim::Fault::Hangup;
    dropping.hangupAfterReports = 2;
    const auto first = sim::Simulator::start(dropping, &error);
    ASSERT_TRUE(first) << error;
    link.pointAt(first->devicePath());

    const auto child =
        Child::spawn(kTool, {"--device", link.path(), "--reconnect", "--json", "--read-timeout-ms", "100"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("line lost") != std::string::npos; },
                       20s))
        << "the first controller hangs up";

    const auto second = sim::Simulator::start(sim::Options{}, &error);
    ASSERT_TRUE(second) << error;
    link.pointAt(second->devicePath());
    const std::vector<Point> tap = gesturePoints(sim::Gesture::Tap);
    ASSERT_TRUE(child->waitFor(
        [&](const std::string &out, const std::string &) { return splitLines(out).size() >= 2 + tap.size(); },
        30s))
        << "the second controller's touches arrive";
    child->sendSignal(SIGTERM);
    const ChildResult result = child->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;

    std::vector<Point> expected(tap.begin(), tap.begin() + 2);
    expected.insert(expected.end(), tap.begin(), tap.end());
    EXPECT_EQ(pointsOfJson(result.out), expected);
    const std::vector<std::string> lines = nonTraceLines(result.err);
    ASSERT_GE(lines.size(), 2u) << result.err;
    EXPECT_EQ(lines[0].rfind("elo-touch: " + link.path() + ": line lost: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("trying again in 0.1 s"), std::string::npos) << lines[0];
    EXPECT_NE(result.err.find("elo-touch: " + link.path() + ": connected again"), std::string::npos)
        << result.err;
    EXPECT_GE(second->received().size(), 50u)
        << "the handshake's five packets ran again on the new controller";
}

TEST(ReconnectTest, ASignalWhileWaitingForTheDeviceEndsItAtOnceWithExitZero) {
    const TempDir dir;
    const std::string absent = dir.file("ttyUSB-absent");
    const auto child = Child::spawn(kTool, {"--device", absent, "--reconnect"});
    ASSERT_TRUE(
        child->waitFor([](const std::string &,
                          const std::string &err) { return err.find("trying again") != std::string::npos; },
                       20s));
    const auto signalled = std::chrono::steady_clock::now();
    child->sendSignal(SIGINT);
    const ChildResult result = child->finish(5s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s)
        << "the backoff wait does not hold the stop up";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.err),
              std::vector<std::string>{
                  "elo-touch: " + absent +
                  ": No such file or directory; trying again in 0.1 s (backing off up to 5 s)"})
        << "one line for a reason that stays the same";
}

// The unit's [Service] ExecStart= line, split into words.
std::vector<std::string> execStartWords(const std::string &unit) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(std::string("ExecStart=").size()));
            std::vector<std::string> result;
            for (std::string word; words >> word;) {
                result.push_back(word);
            }
            return result;
        }
    }
    return {};
}

const std::string kServiceDir = std::string(ELO_SOURCE_DIR) + "/packaging/systemd";

TEST(ServiceFilesTest, TheUnitsCommandLineIsOneTheToolTakes) {
    const std::string unit = readText(kServiceDir + "/elo-touch@.service.in");
    for (const char *line : {"BindsTo=dev-%i.device\n", "After=dev-%i.device\n", "Restart=on-failure\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    std::vector<std::string> words = execStartWords(unit);
    ASSERT_GE(words.size(), 2u) << unit;
    for (const char *option : {"--reconnect", "--uinput", "--device"}) {
        EXPECT_NE(std::find(words.begin(), words.end(), option), words.end()) << option;
    }
    // An explicit --config must exist, so the unit does not name one: the
    // default file is read when there is one, and the unit starts without it.
    EXPECT_EQ(std::find(words.begin(), words.end(), "--config"), words.end()) << unit;
    // Run the built tool with the unit's words: the device /dev/%I stands in
    // as a file of a test directory, and the uinput node as one that is not
    // there, which must be the only complaint.
    const TempDir dir;
    std::vector<std::string> args;
    for (std::size_t i = 1; i < words.size(); ++i) {
        args.push_back(words[i] == "/dev/%I" ? dir.file("ttyUSB0") : words[i]);
    }
    args.insert(args.end(), {"--uinput-device", dir.file("uinput")});
    const ChildResult result = runChild(kTool, args);
    EXPECT_EQ(result.exitCode, 3) << joinedArgs(args) << result.err;
    EXPECT_EQ(result.err.rfind("elo-touch: " + dir.file("uinput") + " is missing", 0), 0u) << result.err;
}

TEST(ServiceFilesTest, TheUdevRuleStartsTheInstanceOfItsByIdLink) {
    const std::string rules = readText(kServiceDir + "/99-elo-touch.rules.example");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(rules, match, std::regex("SYMLINK==\"([^\"]+)\""))) << rules;
    const std::string link = match[1];
    EXPECT_EQ(link.rfind("serial/by-id/", 0), 0u) << link;
    ASSERT_TRUE(std::regex_search(rules, match,
                                  std::regex("ENV\\{SYSTEMD_WANTS\\}\\+=\"elo-touch@([^\"]+)\\.service\"")))
        << rules;
    const std::string instance = match[1];
    EXPECT_NE(rules.find("TAG+=\"systemd\""), std::string::npos);
    // The instance is the link escaped as systemd escapes a path: '/' to '-',
    // '-' to \x2d (the same as `systemd-escape serial/by-id/...`).
    std::string escaped;
    for (const char c : link) {
        escaped += c == '/' ? std::string("-") : c == '-' ? std::string("\\x2d") : std::string(1, c);
    }
    EXPECT_EQ(instance, escaped);
}

}  // namespace
}  // namespace elo::testing
