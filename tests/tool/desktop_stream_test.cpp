// The built elo-touch streaming on the desktop side, as a child process:
// orientation and calibration on every output, the config file under the
// command line, the options that do not go together, the help, the virtual
// touchscreen's errors, and the trace's packet marks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "config/config.h"
#include "evdev/uinput_device.h"
#include "line_plan.h"
#include "simulator.h"
#include "tool_checks.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Each test runs the tool to its end as a child process and judges it by exit code, stdout and
// stderr. Expected touches are computed rather than written out: the simulator's own gesture comes
// from gestureTouches, passes point by point through the row's small function, and is compared
// with the touches parsed from the tool's JSON. Tests with a config write it to a temporary
// directory first, and those with several texts rewrite the same path between runs. Usage and
// config errors are expected to end in exit code 2, an unusable uinput node in 3.
constexpr const char *kTool = ELO_TOOL_PATH;

// The largest coordinate on either axis. Mirroring is kAxisMax - v, so 0 and 4095 change places
// and a value in range stays in range.
constexpr int kAxisMax = 4095;

// Clamps before rounding. Both bounds are whole numbers, so the rounding cannot leave the range
// again: 4195 gives 4095 and -30 gives 0.
int clampAxis(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, static_cast<double>(kAxisMax))));
}

TEST(DesktopToolTest, OrientationFlagsTurnEveryLine) {
    const struct {
        std::vector<std::string> flags;
        // A plain function pointer, so the lambdas in the rows may capture nothing. They can still
        // use kAxisMax because it is a constant at namespace scope.
        Touch (*expected)(Touch);
    } cases[] = {
        {{}, [](Touch p) { return p; }},
        {{"--swap-xy"},
         [](Touch p) {
             return Touch{p.y, p.x, p.touching};
         }},
        {{"--invert-x"},
         [](Touch p) {
             return Touch{kAxisMax - p.x, p.y, p.touching};
         }},
        {{"--invert-y"},
         [](Touch p) {
             return Touch{p.x, kAxisMax - p.y, p.touching};
         }},
        // The inversions act on the axes as they stand after the swap.
        {{"--swap-xy", "--invert-x"},
         [](Touch p) {
             // The order shows in the numbers: (1000, 2000) is swapped to (2000, 1000), then x is
             // mirrored to give (2095, 1000). Mirroring first would give (2000, 3095).
             return Touch{kAxisMax - p.y, p.x, p.touching};
         }},
        {{"--invert-x", "--invert-y", "--no-invert-y"},
         [](Touch p) {
             // The later --no-invert-y takes back the --invert-y before it on the same command
             // line, so x alone is mirrored.
             return Touch{kAxisMax - p.x, p.y, p.touching};
         }},
    };
    for (const auto &row : cases) {
        // Every row runs with --raw, so this also pins that the orientation flags still act on raw
        // output. The first row adds no flag and is the baseline.
        std::vector<std::string> args = {"--simulate", "--gesture", "stroke", "--json", "--raw"};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const ChildResult result = runChild(kTool, args);
        ASSERT_EQ(result.exitCode, 0) << joinedArgs(args) << result.err;
        std::vector<Touch> expected;
        for (const Touch &p : gestureTouches(sim::Gesture::Stroke)) {
            expected.push_back(row.expected(p));
        }
        EXPECT_EQ(touchesOfJson(result.out), expected) << joinedArgs(args);
    }
    // The readable lines see the same points.
    const ChildResult text =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--swap-xy", "--count", "1"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    std::smatch match;
    // The spaces after each equals sign are optional padding. The trailing word makes sure the
    // matched line is a touch and not a release.
    ASSERT_TRUE(std::regex_search(text.out, match, std::regex("x= *([0-9]+)  y= *([0-9]+)  touching")))
        << text.out;
    const Touch first = gestureTouches(sim::Gesture::Stroke).front();
    // With --swap-xy the x that is printed is the gesture's y, and the other way round.
    EXPECT_EQ(std::stoi(match[1]), first.y);
    EXPECT_EQ(std::stoi(match[2]), first.x);
}

TEST(DesktopToolTest, ConfigFileSetsOrientationCalibrationAndDeviceAndTheCommandLineWins) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    // The matrix adds 100 to x and takes 50 from y. The runs below pass no --json, so JSON output
    // already proves that the file was read.
    writeText(config,
              "invert-x = true\n"
              "json = true\n"
              "[calibration]\n"
              "matrix = [1, 0, 100, 0, 1, -50]\n");
    const std::vector<Touch> tap = gestureTouches(sim::Gesture::Tap);
    const struct {
        std::vector<std::string> extra;
        Touch (*expected)(Touch);
    } cases[] = {
        {{},
         [](Touch p) {
             // Orientation comes before calibration: x = 1000 is mirrored to 3095 and then shifted
             // to 3195. Shifting first would give 4095 - 1100 = 2995. The clamp matters for
             // touches near an edge, which the shift would push out of range.
             return Touch{clampAxis(kAxisMax - p.x + 100), clampAxis(p.y - 50), p.touching};
         }},
        {{"--no-invert-x"},
         [](Touch p) {
             return Touch{clampAxis(p.x + 100), clampAxis(p.y - 50), p.touching};
         }},
        {{"--no-calibration"},
         [](Touch p) {
             // --no-calibration drops the matrix alone. The file's invert-x still applies, and a
             // mirrored point needs no clamp.
             return Touch{kAxisMax - p.x, p.y, p.touching};
         }},
    };
    for (const auto &row : cases) {
        std::vector<std::string> args = {"--simulate", "--gesture", "tap", "--config", config};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const ChildResult result = runChild(kTool, args);
        ASSERT_EQ(result.exitCode, 0) << joinedArgs(args) << result.err;
        std::vector<Touch> expected;
        for (const Touch &p : tap) {
            expected.push_back(row.expected(p));
        }
        EXPECT_EQ(touchesOfJson(result.out), expected) << joinedArgs(args) << "(json = true from the file)";
    }

    // The device of the file is read when the command line names none.
    std::string error;
    // Kept in a local so that the simulated device is still there while the child reads from it.
    // Default options play the tap that is expected below.
    const auto simulator = sim::Simulator::start(sim::Options{}, &error);
    ASSERT_TRUE(simulator) << error;
    // Replaces the earlier text whole, so no inversion or matrix is left and the touches must
    // arrive unchanged.
    writeText(config, "device = \"" + simulator->devicePath() + "\"\njson = true\n");
    // The count is the number of touches in the tap, so the run ends once the last of them is
    // printed.
    const ChildResult fromFile = runChild(
        kTool, {"--config", config, "--count", std::to_string(tap.size()), "--read-timeout-ms", "100"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(touchesOfJson(fromFile.out), tap);
}

// $ELO_TOUCH_CONFIG moves the default config: read when it exists, and not under --config. The
// suite sets it for every test, to a file that is never made, so that none reads the machine's.
TEST(DesktopToolTest, TheEnvironmentMovesTheDefaultConfigWhichIsReadOnTheSameTerms) {
    const TempDir dir;
    const std::string moved = dir.file("moved.conf");
    writeText(moved, "json = true\ninvert-x = true\n");
    const std::string given = dir.file("given.conf");
    writeText(given, "json = true\n");
    const std::vector<Touch> tap = gestureTouches(sim::Gesture::Tap);
    std::vector<Touch> mirrored;
    for (const Touch &p : tap) {
        mirrored.push_back({kAxisMax - p.x, p.y, p.touching});
    }
    // No --json here: whether the output is JSON depends on the config that was read, which is
    // what tells the cases below apart.
    const std::vector<std::string> run = {"--simulate", "--gesture", "tap", "--raw"};
    {
        // The block limits this variable to the two runs inside it. The second run keeps it set on
        // purpose, to show that --config wins over it.
        const ScopedVariable variable(config::kConfigPathVariable, moved);
        const ChildResult fromTheVariable = runChild(kTool, run);
        ASSERT_EQ(fromTheVariable.exitCode, 0) << fromTheVariable.err;
        EXPECT_EQ(touchesOfJson(fromTheVariable.out), mirrored) << "json and invert-x of " << moved;

        std::vector<std::string> withConfig = run;
        withConfig.insert(withConfig.end(), {"--config", given});
        const ChildResult fromTheOption = runChild(kTool, withConfig);
        ASSERT_EQ(fromTheOption.exitCode, 0) << fromTheOption.err;
        // The given file has no invert-x, so unmirrored touches show that nothing of the moved
        // file was mixed in.
        EXPECT_EQ(touchesOfJson(fromTheOption.out), tap) << "--config alone is read";
    }
    const ScopedVariable variable(config::kConfigPathVariable, dir.file("absent.conf"));
    const ChildResult withoutAFile = runChild(kTool, run);
    EXPECT_EQ(withoutAFile.exitCode, 0) << withoutAFile.err;
    EXPECT_EQ(withoutAFile.err, "") << "a default that is not there is no error";
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    // Readable lines, not JSON, show that no file set json.
    EXPECT_EQ(withoutAFile.out.rfind("t=", 0), 0u) << "the lines of no config:\n" << withoutAFile.out;
}

TEST(DesktopToolTest, BadConfigFileGivesExitTwoAndOneLineWithFileLineAndKey) {
    const TempDir dir;
    const std::string path = dir.file("bad.conf");
    const struct {
        std::string text;
        std::string linePrefix;  // after "elo-touch: "
        // Looked for anywhere in the line, since the wording between the prefix and this part is
        // left open.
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
        // A bad config is refused before any touch is printed, even though --simulate has touches
        // to give.
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = splitLines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + row.linePrefix, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.mentions), std::string::npos) << lines[0];
    }
    const ChildResult missing = runChild(kTool, {"--simulate", "--config", dir.file("absent.conf")});
    // A file named with --config must exist, unlike the default one, whose absence is no error.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "elo-touch: cannot read the config file " + dir.file("absent.conf") +
                               ": No such file or directory\n");
}

TEST(DesktopToolTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
    // The last row is no clash of options: doctor on its own, with neither a device nor
    // --simulate, is refused in the same way.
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

// The paragraph of a --help that begins with `head`, up to the blank line, on one line.
std::string helpParagraph(const std::string &help, const std::string &head) {
    // The newline in front ties the head to the start of a line, so a mention in running text is
    // not taken for the paragraph. A head on the very first line of the help would not be found.
    const std::size_t start = help.find("\n" + head);
    if (start == std::string::npos) {
        return "";
    }
    // Without a blank line after it, end is npos and the length below becomes huge; substr then
    // cuts at the end of the help, so a last paragraph is returned whole.
    const std::size_t end = help.find("\n\n", start + 1);
    return std::regex_replace(help.substr(start + 1, end - start - 1), std::regex("\\s+"), " ");
}

// The help's prose keeps up with the tool: its config paragraph names every key the config file
// takes (as the parser lists them) and every --no- switch of the options, and its list of
// subcommands every subcommand CLI11 lists.
TEST(DesktopToolTest, TheHelpsProseNamesEveryConfigKeySwitchAndSubcommand) {
    const std::string help = runChild(kTool, {"--help"}).out;
    const std::string config = helpParagraph(help, "Config: ");
    ASSERT_FALSE(config.empty()) << help;

    // The refusal of an unknown key lists the known ones. Taking the list from there means that a
    // key added to the parser is checked against the help without a change here.
    const TempDir dir;
    writeText(dir.file("unknown.conf"), "no-such-key = 1\n");
    const ChildResult refused = runChild(kTool, {"--simulate", "--config", dir.file("unknown.conf")});
    std::smatch known;
    ASSERT_TRUE(std::regex_search(refused.err, known, std::regex("\\(known: ([^)]*)\\)"))) << refused.err;
    // A copy with its own name, because the regex iterators below point into the string and it
    // must outlive them.
    const std::string keys = known[1];
    const std::regex key("[^, ]+");
    for (auto it = std::sregex_iterator(keys.begin(), keys.end(), key); it != std::sregex_iterator(); ++it) {
        EXPECT_NE(config.find(it->str()), std::string::npos) << it->str() << " in: " << config;
    }

    const std::regex negated("--no-[a-z-]+");
    // Counted so that the test fails if the pattern stops matching, when the loop would check
    // nothing and pass.
    std::size_t switches = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), negated); it != std::sregex_iterator();
         ++it) {
        ++switches;
        EXPECT_NE(config.find(it->str()), std::string::npos) << it->str() << " in: " << config;
    }
    EXPECT_GT(switches, 0u);

    // Cuts the help at the first blank line after the "Subcommands:" heading, so the usage lines
    // further down are not counted as entries.
    const std::string list = help.substr(0, help.find("\n\n", help.find("Subcommands:")));
    // Exactly two spaces and then a lower-case word: options start with a dash, and more deeply
    // indented continuation lines have a space in the third place, so neither matches.
    const std::regex subcommand("\n  ([a-z]+) ");
    std::size_t subcommands = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), subcommand); it != std::sregex_iterator();
         ++it) {
        ++subcommands;
        EXPECT_NE(help.find("  elo-touch " + (*it)[1].str() + " --"), std::string::npos) << (*it)[1];
    }
    // A fixed number, to be raised with each new subcommand. It also catches a list that is no
    // longer matched.
    EXPECT_EQ(subcommands, 5u) << list;
}

TEST(DesktopToolTest, UinputThatCannotBeOpenedGivesOneClearLineAndExitThree) {
    // Two different failures: a node that does not exist, and one that opens but is not a uinput
    // device.
    const struct {
        std::string node;
        std::string line;
    } cases[] = {
        {"/nonexistent/uinput", evdev::describeUinputOpenFailure("/nonexistent/uinput", ENOENT)},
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
    // The default node, opened by a user who may not write it (missing or not writable, it names
    // the node all the same), so that the test never makes a touchscreen on the machine that taps
    // into its desktop.
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    // The rows above have already been checked by now; the skip gives up only the part that needs
    // another user.
    if (!copy) {
        GTEST_SKIP() << "the default node, as a user who may not write it: " << whyNot;
    }
    const ChildResult result =
        Child::spawn(copy->tool(), {"--simulate", "--uinput"}, "/dev/null", kNobody)->finish(30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    ASSERT_EQ(splitLines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("elo-touch: ", 0), 0u) << result.err;
    // The space after the path makes it match as a whole word. The reason that follows is left
    // open, as it depends on whether the node is missing or merely not writable.
    EXPECT_NE(result.err.find(std::string(evdev::kDefaultUinputPath) + " "), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

// The sum of the "dropped N bytes" marks of a trace.
std::size_t droppedInTrace(const std::string &err) {
    std::size_t total = 0;
    // The optional s lets "1 byte" count as well. Marks of 3 bytes and 1 byte add up to 4.
    const std::regex dropped("# dropped ([0-9]+) bytes? ");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), dropped); it != std::sregex_iterator();
         ++it) {
        total += std::stoul((*it)[1]);
    }
    return total;
}

TEST(TraceMarksTest, EveryPacketAndEveryDroppedByteOfTheLineIsMarked) {
    const ChildResult result =
        runChild(kTool, {"--simulate", "--gesture", "stroke", "--fault", "noise", "--trace", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(messageLines(result.err).empty()) << result.err;
    const std::size_t reports = sim::gestureReports(sim::Gesture::Stroke).size();
    EXPECT_EQ(countOf(result.err, "# report ok"), reports);
    // Two of the four are a packets. The requests left unanswered therefore raise the number sent,
    // checked next, but not the number received.
    EXPECT_EQ(countOf(result.err, "# packet A ok"), 4u) << "a, a after the reset, M and E";
    EXPECT_EQ(countOf(result.err, "# sent packet a"),
              2u + static_cast<std::size_t>(sim::Options{}.silentAfterReset))
        << "one before the reset, and after it one more per request the controller leaves unanswered";
    // The noise the simulator put between the reports, and nothing else, is
    // marked as dropped.
    sim::Options options;
    // Gesture and fault must match the command line above, since the plan made here stands in for
    // the line that the child's simulator played.
    options.gesture = sim::Gesture::Stroke;
    options.fault = sim::Fault::Noise;
    std::size_t noise = 0;
    for (const sim::LineChunk &chunk : sim::planGesture(options)) {
        // A report is 10 bytes beginning with 0x55 and 'T'. A chunk of another length or beginning
        // is counted as noise.
        if (chunk.bytes.size() != 10 || chunk.bytes[0] != 0x55 || chunk.bytes[1] != 'T') {
            noise += chunk.bytes.size();
        }
    }
    // Without noise in the plan the comparison below could pass as 0 equals 0 and prove nothing.
    ASSERT_GT(noise, 0u);
    EXPECT_EQ(droppedInTrace(result.err), noise);

    const ChildResult damaged = runChild(
        kTool, {"--simulate", "--gesture", "stroke", "--fault", "bad-report-checksum", "--trace", "--json"});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
    // Half of the reports are damaged, rounded down: of 7, 3 would be marked bad and 4 ok. The two
    // counts add up to the whole gesture.
    EXPECT_EQ(countOf(damaged.err, "# report bad checksum"), reports / 2);
    EXPECT_EQ(countOf(damaged.err, "# report ok"), reports - reports / 2);
    EXPECT_EQ(touchesOfJson(damaged.out).size(), reports) << "the driver takes the damaged ones all the same";
}

}  // namespace
}  // namespace elo::testing
