/*
 * Tests how the tool's TOML config is read, written and found on disk. parseConfig turns text into
 * a ToolConfig and treats faults in two ways: most throw a ConfigError naming file, line and key,
 * while a calibration that cannot be applied is kept as calibrationProblem so that the other
 * settings survive. writeConfig is checked by parsing its output again and comparing the whole
 * config. The last tests use real files in a temporary directory to cover loadToolConfig's choice
 * between an explicit and a default path and its refusal of unsuitable files.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/calibration_fit.h"
#include "config/calibration_output.h"
#include "errors.h"
#include "tool_printers.h"
#include "touch/correction.h"

namespace elo::config {
namespace {

using testing::HasSubstr;

// Returns the message of the ConfigError that parsing must throw. Text that parses without one
// fails the test and gives an empty string, so the caller's comparisons fail too. Any other
// exception type passes through.
std::string configError(const std::string &text, const std::string &source = "elo-touch.conf") {
    try {
        parseConfig(text, source);
    } catch (const tool::ConfigError &error) {
        return error.what();
    }
    ADD_FAILURE() << "no error for:\n" << text;
    return "";
}

TEST(ParseConfig, ReadsEveryKey) {
    const ToolConfig config = parseConfig(R"(# a service's settings
device = "/dev/serial/by-id/usb-FTDI_USB_Serial-if00-port0"
module = "/usr/lib/elo-touch/elo_touch.so"
read-timeout-ms = 250
json = true
uinput = true
swap-xy = true
invert-x = false
invert-y = true

[calibration]
matrix = [1.02, 0, -31.5, -0.01, 0.97, 44]
)",
                                          "elo-touch.conf");
    EXPECT_EQ(config.device, "/dev/serial/by-id/usb-FTDI_USB_Serial-if00-port0");
    EXPECT_EQ(config.module, "/usr/lib/elo-touch/elo_touch.so");
    EXPECT_EQ(config.readTimeoutMs, 250);
    EXPECT_EQ(config.json, true);
    EXPECT_EQ(config.uinput, true);
    // The three flags are gathered in the order swap, invert x, invert y, so true, false, true
    // here.
    EXPECT_EQ(config.orientation(), (touch::Orientation{true, false, true}));
    ASSERT_TRUE(config.calibration.has_value());
    EXPECT_EQ(*config.calibration, (touch::AffineMatrix{{1.02, 0, -31.5, -0.01, 0.97, 44}}));
}

TEST(ParseConfig, LeavesUnsetWhatTheFileDoesNotName) {
    const ToolConfig config = parseConfig("# nothing yet\n\n[calibration]\n", "empty.conf");
    // An empty calibration table counts as no calibration, not as a faulty one: the config equals
    // a default one, with no problem noted.
    EXPECT_EQ(config, ToolConfig{});
    EXPECT_EQ(config.orientation(), touch::Orientation{});
    EXPECT_EQ(parseConfig("invert-x = true\n", "one.conf").orientation(),
              (touch::Orientation{false, true, false}));
}

TEST(ParseConfig, NamesTheFileTheLineAndTheKeyOfEachFault) {
    struct Row {
        const char *name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Line numbers count from 1 and include blank lines, which is why some texts begin with
    // newlines. The timeouts 0 and 60001 lie just outside the allowed range. For text that is not
    // TOML the column is given too: in "device = /dev/ttyS0" the tenth character is the first
    // slash. Those expectations stop after "not valid TOML: ", leaving the parser's own wording
    // open.
    const Row rows[] = {
        {"unknown key",
         "json = true\nswapxy = true\n",
         {"elo-touch.conf:2: unknown key 'swapxy' (known: device,"}},
        {"unknown key in the calibration",
         "[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\nresidual = 3\n",
         {"elo-touch.conf:3: unknown key 'calibration.residual'"}},
        {"unknown table",
         "\n[orientation]\nswap-xy = true\n",
         {"elo-touch.conf:2: unknown key 'orientation'"}},
        {"a flag as a string",
         "json = \"yes\"\n",
         {"elo-touch.conf:1: key 'json' must be true or false, not a string"}},
        {"a flag as a number",
         "\n\ninvert-y = 1\n",
         {"elo-touch.conf:3: key 'invert-y' must be true or false, not an integer"}},
        {"a device as a number",
         "device = 3\n",
         {"elo-touch.conf:1: key 'device' must be a string, not an integer"}},
        {"an empty module path", "module = \"\"\n", {"elo-touch.conf:1: key 'module' must not be empty"}},
        {"a timeout of 0",
         "read-timeout-ms = 0\n",
         {"elo-touch.conf:1: key 'read-timeout-ms' must be between 1 and 60000 milliseconds, not 0"}},
        {"a timeout too long",
         "read-timeout-ms = 60001\n",
         {"must be between 1 and 60000 milliseconds, not 60001"}},
        {"a timeout in seconds",
         "read-timeout-ms = 0.5\n",
         {"key 'read-timeout-ms' must be an integer number of milliseconds, not a floating-point number"}},
        {"a calibration that is no table",
         "calibration = [1, 0, 0, 0, 1, 0]\n",
         {"elo-touch.conf:1: key 'calibration' must be a table ([calibration]), not an array"}},
        {"not TOML", "json = true\ndevice = /dev/ttyS0\n", {"elo-touch.conf:2:10: not valid TOML: "}},
        {"a key given twice",
         "json = true\njson = false\n",
         {"elo-touch.conf:2:8: not valid TOML: ", "'json'"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string message = configError(row.text);
        // Each part is looked for separately, so a row can leave out wording in between that it
        // does not want to pin.
        for (const std::string &part : row.expected) {
            EXPECT_THAT(message, HasSubstr(part));
        }
    }
}

// A matrix the tool cannot use is held aside, with the message an error would have had: the rest
// of the file is read, so that calibrate and --no-calibration still work with it.
TEST(ParseConfig, KeepsAMatrixItCannotUseAsAProblemAndReadsTheRest) {
    struct Row {
        const char *name;
        std::string matrix;
        std::string expected;
    };
    const Row rows[] = {
        {"a matrix of five", "[1, 0, 0, 0, 1]",
         "elo-touch.conf:3: key 'calibration.matrix' must hold 6 numbers, not 5"},
        {"a matrix that is no array", "1",
         "key 'calibration.matrix' must be an array of 6 numbers, not an integer"},
        {"a matrix element as a string", "[\n  1, 0, 0,\n  0, \"1\", 0,\n]",
         "elo-touch.conf:5: element 5 of key 'calibration.matrix' must be a number, not a string"},
        {"a matrix element not finite", "[1, 0, nan, 0, 1, 0]",
         "element 3 of key 'calibration.matrix' must be a finite number"},
        {"a matrix that collapses the screen", "[1, 2, 0, 2, 4, 0]",
         "elo-touch.conf:3: key 'calibration.matrix' collapses the screen onto a line (its determinant is "
         "0): "
         "calibrate again"},
        {"a determinant that overflows", "[1e200, 1e200, 0, 1e200, 1e200, 0]",
         "key 'calibration.matrix' has no finite determinant"},
        {"every touch sent off the screen", "[-1, 0, 0, 0, -1, 0]",
         "key 'calibration.matrix' sends every touch away from the screen's centre (it would need the touch "
         "(-2048, -2048), outside 0..4095)"},
        {"the screen shifted past its edge", "[1, 0, 5000, 0, 1, 0]", "away from the screen's centre"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ToolConfig config = parseConfig(
            "device = \"/dev/ttyS0\"\n[calibration]\nmatrix = " + row.matrix + "\n", "elo-touch.conf");
        // The device stands before the faulty matrix and must still be read.
        EXPECT_EQ(config.device, "/dev/ttyS0");
        EXPECT_FALSE(config.calibration.has_value());
        ASSERT_TRUE(config.calibrationProblem.has_value());
        EXPECT_THAT(*config.calibrationProblem, HasSubstr(row.expected));
        // The message is shown as a single line, so it may not contain a line break, even when the
        // array itself spans several.
        EXPECT_EQ(config.calibrationProblem->find('\n'), std::string::npos);
    }
}

// A matrix that works but leaves corners of the screen out of reach, or throws most of the touch
// area off the screen, is used with a warning that says which corner.
TEST(ParseConfig, WarnsAboutAUsableMatrixThatMissesCornersOfTheScreen) {
    struct Row {
        const char *name;
        std::string matrix;
        std::vector<std::string> warnings;  // a part of each, in order
    };
    // Corners are named clockwise from the top left. With half scale, 0.5x + 1024 = 0 needs x =
    // -2048, so no corner can be reached. With a shift of 1024 the left edge needs x = -1024,
    // while the right edge needs 3071 and is fine, so only the two left corners are named. With a
    // scale of 4 every corner can be reached, but the touch area's own corners land far outside:
    // 4*0 - 6142 = -6142.
    const Row rows[] = {
        {"identity", "[1, 0, 0, 0, 1, 0]", {}},
        {"a fitted matrix, slightly wider than the screen", "[1.08, 0.01, -160, -0.02, 1.1, -150]", {}},
        {"shrunk to half the screen",
         "[0.5, 0, 1024, 0, 0.5, 1024]",
         {"no touch reaches the screen's top-left corner (it would need the touch (-2048, -2048)",
          "top-right", "bottom-right", "bottom-left"}},
        {"shifted by a quarter",
         "[1, 0, 1024, 0, 1, 0]",
         {"no touch reaches the screen's top-left corner",
          "no touch reaches the screen's bottom-left corner"}},
        {"blown up four times",
         "[4, 0, -6142, 0, 4, -6142]",
         {"the touch area's top-left corner lands at (-6142, -6142), far off the screen", "top-right",
          "bottom-right", "bottom-left"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ToolConfig config =
            parseConfig("[calibration]\nmatrix = " + row.matrix + "\n", "elo-touch.conf");
        // Checked first, so that if the matrix is refused the reason is printed instead of an
        // unexplained missing calibration.
        ASSERT_FALSE(config.calibrationProblem.has_value()) << *config.calibrationProblem;
        ASSERT_TRUE(config.calibration.has_value());
        // Fatal, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(config.calibrationWarnings.size(), row.warnings.size());
        for (std::size_t i = 0; i < row.warnings.size(); ++i) {
            EXPECT_THAT(config.calibrationWarnings[i], HasSubstr(row.warnings[i]));
            EXPECT_THAT(config.calibrationWarnings[i],
                        HasSubstr("elo-touch.conf:2: key 'calibration.matrix'"));
        }
    }
}

TEST(WriteConfig, ReadsBackAsTheSameConfig) {
    ToolConfig full;
    full.device = "/dev/ttyUSB0";
    // The quotes, the backslash and the tab all need escaping in a TOML string; written raw, the
    // text would not parse or would give another path.
    full.module = "/opt/elo \"touch\"/back\\slash\tand tab.so";
    // The upper end of the allowed range, which must still be accepted when read back.
    full.readTimeoutMs = 60000;
    full.json = false;
    full.uinput = true;
    full.swapXy = false;
    full.invertX = true;
    full.invertY = false;
    full.calibration = touch::AffineMatrix{{1.0123456789012345, -0.0045, -10.456, 0.002, 0.987654321, 20.5}};

    ToolConfig some;
    some.invertY = true;

    // One config with many keys, one with a single key and one with none, so that keys which were
    // not set are also shown not to appear after a round trip.
    for (const ToolConfig &config : {full, some, ToolConfig{}}) {
        const std::string text = writeConfig(config);
        SCOPED_TRACE(text);
        EXPECT_EQ(parseConfig(text, "written.conf"), config);
    }
}

TEST(WriteConfig, CarriesAFittedCalibrationIntoTheConfigExactly) {
    // The second point of each pair lies at an exact fraction of the 4095 span: 511.875 is one
    // eighth, 3583.125 seven eighths and 2047.5 the middle. The first points are slightly off, so
    // the fitted matrix has long fractions, which is what the exact round trip needs to be tested
    // with.
    const std::vector<calibration::PointPair> pairs = {
        {{530, 488}, {511.875, 511.875}},     {{3571, 530}, {3583.125, 511.875}},
        {{3602, 3590}, {3583.125, 3583.125}}, {{498, 3561}, {511.875, 3583.125}},
        {{2041, 2052}, {2047.5, 2047.5}},
    };
    const calibration::CalibrationFit fit = fitCalibration(pairs);

    ToolConfig config;
    config.device = "/dev/ttyS0";
    config.calibration = fit.matrix;
    EXPECT_EQ(parseConfig(writeConfig(config), "written.conf").calibration, fit.matrix);

    // The section alone, as `elo-touch calibrate` prints it, appended to a config by hand.
    const std::string appended = "device = \"/dev/ttyS0\"\n\n" + configCalibrationSection(fit.matrix, &fit);
    // The section also carries a note about the fit. The whole config is compared, so the note
    // must have no effect on what is read.
    EXPECT_EQ(parseConfig(appended, "appended.conf"), config);
}

// A matrix of whole numbers beyond what a TOML integer holds is written so that it reads back: the
// whole file stays readable, and the matrix is the same.
TEST(WriteConfig, AMatrixOfHugeWholeNumbersReadsBack) {
    ToolConfig config;
    config.swapXy = true;
    // Two of the elements are whole numbers beyond the 64-bit range, about 9.2e18. In plain digits
    // they would be taken for integers too large to read, so they have to be written with an
    // exponent.
    config.calibration = touch::AffineMatrix{{12345678901234567890.0, 0, -2.5277777550277777e22, 0, 1, 0}};
    const std::string text = writeConfig(config);
    ToolConfig back;
    // A number that cannot be read would make parseConfig throw and lose the whole file. The
    // written text is shown if that happens.
    ASSERT_NO_THROW(back = parseConfig(text, "written.conf")) << text;
    EXPECT_EQ(back.swapXy, config.swapXy);
    // Read back exactly, whether the matrix check lets it be used or names it a problem.
    ASSERT_TRUE(back.calibration || back.calibrationProblem) << text;
    // When the matrix is reported as a problem there is no value left to compare, so only the
    // accepted case is checked for equality.
    if (back.calibration) {
        EXPECT_EQ(*back.calibration, *config.calibration);
    }
}

// A correction written beside its matrix reads back as the same numbers, to the last bit.
TEST(WriteConfig, CarriesACorrectionBesideTheMatrixExactly) {
    // The coefficients are spread over different rows and columns of both tables, so swapped
    // indices or swapped tables would show. Their sizes run from 1e-300 to above 12 to test the
    // number format.
    touch::Correction correction;
    correction.x[0][1] = -12.345678901234567;
    correction.x[0][3] = 9.87654321e-3;
    correction.x[2][1] = 0.1 / 3;
    correction.y[1][0] = -7.25;
    correction.y[3][0] = 1e-300;
    correction.y[4][4] = -0.000123456789;
    // Makes sure the example is usable. Otherwise parseConfig would refuse it, and the comparison
    // below would fail for a reason that has nothing to do with writing.
    ASSERT_FALSE(touch::correctionRefusal(correction).has_value());

    ToolConfig config;
    config.device = "/dev/ttyS0";
    config.calibration = touch::AffineMatrix{{1.01, -0.002, -9.5, 0.003, 0.99, 12.25}};
    config.correction = correction;
    const std::string text = writeConfig(config);
    SCOPED_TRACE(text);
    EXPECT_EQ(parseConfig(text, "written.conf"), config);

    // The section as calibrate prints it, appended to a config by hand.
    const std::string appended =
        "device = \"/dev/ttyS0\"\n\n" + configCalibrationSection(*config.calibration, nullptr, &correction);
    EXPECT_EQ(parseConfig(appended, "appended.conf"), config);
}

// A correction the tool cannot use is a problem of the calibration as a bad matrix is: the run
// that would apply it is stopped with the reason, the rest of the file is read, and neither the
// matrix nor the correction is taken.
TEST(ParseConfig, RefusesACorrectionItCannotUseWithItsReason) {
    // A table of zeros shifts nothing and is well formed, so each row below can spoil one thing
    // and leave the rest valid.
    const std::string zeros = "[0, 0, 0, 0, 0]";
    const std::string table = "[" + zeros + ", " + zeros + ", " + zeros + ", " + zeros + ", " + zeros + "]";
    struct Row {
        const char *name;
        std::string keys;  // the lines after the matrix
        std::string expected;
    };
    const Row rows[] = {
        {"x without y", "correction-x = " + table + "\n",
         "elo-touch.conf:4: keys 'calibration.correction-x' and 'calibration.correction-y' go together"},
        {"y without x", "correction-y = " + table + "\n", "go together: give both, or neither"},
        {"four rows",
         "correction-x = [" + zeros + ", " + zeros + ", " + zeros + ", " + zeros +
             "]\ncorrection-y = " + table + "\n",
         "key 'calibration.correction-x' must be an array of 5 arrays of 5 numbers"},
        {"no array", "correction-x = 3\ncorrection-y = " + table + "\n",
         "key 'calibration.correction-x' must be an array of 5 arrays of 5 numbers"},
        {"a short row",
         "correction-x = " + table + "\ncorrection-y = [" + zeros + ", [0, 0], " + zeros + ", " + zeros +
             ", " + zeros + "]\n",
         "row 2 of key 'calibration.correction-y' must hold 5 numbers"},
        {"a string in a row",
         "correction-x = [" + zeros + ", " + zeros + ", [0, 0, \"1\", 0, 0], " + zeros + ", " + zeros +
             "]\ncorrection-y = " + table + "\n",
         "element 3 of row 3 of key 'calibration.correction-x' must be a finite number"},
        {"not finite",
         "correction-x = [[0, inf, 0, 0, 0], " + zeros + ", " + zeros + ", " + zeros + ", " + zeros +
             "]\ncorrection-y = " + table + "\n",
         "element 2 of row 1 of key 'calibration.correction-x' must be a finite number"},
        {"a shift of 5 % everywhere",
         "correction-x = [[205, 0, 0, 0, 0], " + zeros + ", " + zeros + ", " + zeros + ", " + zeros +
             "]\ncorrection-y = " + table + "\n",
         "elo-touch.conf:4: the correction shifts the point (0, 0) by more than 4% of the axis"},
        {"a fold at the right edge",
         // dx = 600 (sx^2 - sx^4): 150 units at most, but past the middle of the right half a
         // stroke to the right slows below 0.6 of the finger's speed.
         "correction-x = [[0, 0, 600, 0, -600], " + zeros + ", " + zeros + ", " + zeros + ", " + zeros +
             "]\ncorrection-y = " + table + "\n",
         "elo-touch.conf:4: the correction would fold a stroke back near ("},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ToolConfig config =
            parseConfig("device = \"/dev/ttyS0\"\n[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\n" + row.keys,
                        "elo-touch.conf");
        EXPECT_EQ(config.device, "/dev/ttyS0");
        // The matrix in this text is the identity and would be fine alone. It is dropped with the
        // correction, so the two are used together or not at all.
        EXPECT_FALSE(config.calibration.has_value());
        EXPECT_FALSE(config.correction.has_value());
        ASSERT_TRUE(config.calibrationProblem.has_value());
        EXPECT_THAT(*config.calibrationProblem, HasSubstr(row.expected));
        EXPECT_EQ(config.calibrationProblem->find('\n'), std::string::npos);
    }
    // Without its matrix, a correction is no calibration either.
    const ToolConfig alone = parseConfig(
        "[calibration]\ncorrection-x = " + table + "\ncorrection-y = " + table + "\n", "elo-touch.conf");
    EXPECT_FALSE(alone.correction.has_value());
    ASSERT_TRUE(alone.calibrationProblem.has_value());
    EXPECT_THAT(*alone.calibrationProblem, HasSubstr("the table holds no matrix"));
}

// Gives each test its own new directory under /tmp, removed with all it holds after the test, so
// files of one test are not seen by another.
class ConfigFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/elo-desktop-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // Still empty if the directory could not be created: googletest calls TearDown even after
        // a fatal failure in SetUp, and there is then nothing to remove.
        if (!directory_.empty()) {
            std::filesystem::remove_all(directory_);
        }
    }

    std::string path(const std::string &name) const { return (directory_ / name).string(); }

    std::string write(const std::string &name, const std::string &text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller opens the file by the returned path.
        std::ofstream(path(name)) << text;
        return path(name);
    }

private:
    std::filesystem::path directory_;
};

TEST_F(ConfigFiles, UsesTheDefaultFileOnlyWhenItExists) {
    // A missing default file is no error: the result is a config with nothing set.
    EXPECT_EQ(loadToolConfig(std::nullopt, path("absent.conf")), ToolConfig{});

    const std::string defaultPath = write("elo-touch.conf", "device = \"/dev/ttyS1\"\n");
    EXPECT_EQ(loadToolConfig(std::nullopt, defaultPath).device, "/dev/ttyS1");
}

TEST(DefaultConfigPathTest, TheEnvironmentMovesItWhenSetAndNotEmpty) {
    const char *before = std::getenv(kConfigPathVariable);
    // Copied before the variable is changed, because the text behind getenv's pointer may not
    // survive setenv or unsetenv. The pointer itself is used afterwards only to tell unset from
    // empty.
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv(kConfigPathVariable);
    EXPECT_EQ(defaultConfigPath(), "/etc/elo-touch/elo-touch.conf");
    ::setenv(kConfigPathVariable, "", 1);
    // A variable that is set but empty counts as not set, so the built-in path stays.
    EXPECT_EQ(defaultConfigPath(), "/etc/elo-touch/elo-touch.conf");
    ::setenv(kConfigPathVariable, "/srv/kiosk/elo-touch.conf", 1);
    EXPECT_EQ(defaultConfigPath(), "/srv/kiosk/elo-touch.conf");
    // The environment belongs to the whole test process, so the variable is put back as it was, or
    // removed if it was not there.
    if (before != nullptr) {
        ::setenv(kConfigPathVariable, saved.c_str(), 1);
    } else {
        ::unsetenv(kConfigPathVariable);
    }
}

TEST_F(ConfigFiles, AnExplicitFileWinsAndMustExist) {
    const std::string defaultPath = write("elo-touch.conf", "device = \"/dev/ttyS1\"\n");
    const std::string explicitPath = write("bench.conf", "device = \"/dev/ttyUSB3\"\n");
    // The two files name different devices, so the value shows which one was read.
    EXPECT_EQ(loadToolConfig(explicitPath, defaultPath).device, "/dev/ttyUSB3");

    try {
        // The default file exists here and could be read, yet it is not used in place of the
        // missing one: a path given explicitly must work or fail.
        loadToolConfig(path("missing.conf"), defaultPath);
        // Reached only if nothing was thrown. It records the failure without throwing, so the
        // catch below does not hide it.
        ADD_FAILURE() << "a missing explicit file was accepted";
    } catch (const tool::ConfigError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read the config file " + path("missing.conf") + ": No such file or directory");
    }
}

TEST_F(ConfigFiles, ADirectoryOrAnEndlessFileIsRefusedInOneLine) {
    std::filesystem::create_directory(path("folder"));
    // Opened without blocking and refused unread: no wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Three bytes over the limit: two for "# ", kMaxConfigBytes of x and one newline. It is a
    // valid comment, so only its size can be the reason for the refusal.
    const std::string large = write("large.conf", "# " + std::string(kMaxConfigBytes, 'x') + "\n");
    const struct {
        std::string path;
        std::string message;
    } rows[] = {
        {path("folder"), "cannot read the config file " + path("folder") + ": Is a directory"},
        {path("fifo"), "cannot read the config file " + path("fifo") + ": not a regular file (a FIFO)"},
        // A device is refused before a byte of it is read.
        {"/dev/zero", "cannot read the config file /dev/zero: not a regular file (a character device)"},
        {large, "the config file " + large + " is larger than 64 KiB: not a config file"},
    };
    for (const auto &row : rows) {
        try {
            loadToolConfig(row.path);
            ADD_FAILURE() << row.path << " was accepted";
        } catch (const tool::ConfigError &error) {
            // The complete message is compared, which also keeps it to one line.
            EXPECT_EQ(std::string(error.what()), row.message);
        }
    }
    // The same shape at exactly the limit: 2 + (kMaxConfigBytes - 3) + 1 = kMaxConfigBytes. Being
    // all comment, it reads as a config with nothing set.
    const std::string justRight = write("full.conf", "# " + std::string(kMaxConfigBytes - 3, 'x') + "\n");
    EXPECT_EQ(loadToolConfig(justRight), ToolConfig{}) << "a file of exactly the limit is read";
}

TEST_F(ConfigFiles, AFaultNamesThePathOfTheFile) {
    const std::string broken = write("broken.conf", "uinput = true\ninvert = true\n");
    // The same broken file is reached once as the explicit path and once as the default, so a
    // faulty default is reported too, and not passed over as a missing one is.
    for (const std::optional<std::string> &explicitPath :
         {std::optional<std::string>(broken), std::optional<std::string>()}) {
        try {
            loadToolConfig(explicitPath, broken);
            ADD_FAILURE() << "a faulty file was accepted";
        } catch (const tool::ConfigError &error) {
            EXPECT_THAT(error.what(), HasSubstr(broken + ":2: unknown key 'invert'"));
        }
    }
}

}  // namespace
}  // namespace elo::config
