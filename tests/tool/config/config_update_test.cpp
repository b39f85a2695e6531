// The config file as calibrate leaves it: the new matrix and the run's device and orientation,
// with every other key and comment of the file where it stood.

#include "config/config_update.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "errors.h"

namespace elo::config {
namespace {

// This is the section in the form an update carries it: header first, newline last. The "# fitted"
// line is there so that tests comparing text can tell whether the section went in as given, since
// a matrix written out again from its numbers would lose the comment.
const char *const kSection =
    "[calibration]\n"
    "# fitted\n"
    "matrix = [1.5, 0, -10, 0, 1.25, 20]\n";

// Each table has a single entry that is not zero, at mirrored places: 12.5 in row 0, column 1 of
// correction-x and -7.25 in row 1, column 0 of correction-y. Swapping the two tables, or rows with
// columns, would therefore change the text.
const char *const kCorrected =
    "[calibration]\n"
    "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"
    "correction-x = [[0, 12.5, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, "
    "0]]\n"
    "correction-y = [[0, 0, 0, 0, 0], [-7.25, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, "
    "0]]\n";

// A device of std::nullopt leaves the file's own device line alone. The orientation's three flags
// stand in the order swap-xy, invert-x, invert-y, so {true, false, false} asks for swap-xy only
// and {} for none of them.
CalibrationUpdate updateWith(std::optional<std::string> device, touch::Orientation orientation) {
    return {std::move(device), orientation, kSection};
}

// These are the numbers of kSection as parseConfig should read them back. The two must change
// together, or the tests that parse their result fail.
touch::AffineMatrix sectionMatrix() {
    return touch::AffineMatrix{{1.5, 0, -10, 0, 1.25, 20}};
}

TEST(ConfigUpdateTest, TheFileKeepsItsOtherKeysAndCommentsWhereTheyStand) {
    struct Row {
        const char *what;
        const char *existing;
        CalibrationUpdate update;
        const char *expected;
    };
    // In the third row, invert-y is in the file and off in the run, so its line stays and turns to
    // false; invert-x is off too but has no line, and gets none. The new swap-xy goes after
    // uinput, ahead of the blank line and the comment above [calibration], because a key placed
    // below a table header would belong to that table. The correction rows break their string
    // literals in other places than kCorrected, but the joined text is the same.
    const Row rows[] = {
        {"the old table replaced, the rest as it was",
         "# lobby kiosk\n"
         "device = \"/dev/ttyUSB0\"  # the adapter\n"
         "uinput = true\n"
         "read-timeout-ms = 300\n"
         "\n"
         "[calibration]\n"
         "# the old fit\n"
         "matrix = [1, 0, 0, 0, 1, 0]\n",
         updateWith(std::nullopt, {}),
         "# lobby kiosk\n"
         "device = \"/dev/ttyUSB0\"  # the adapter\n"
         "uinput = true\n"
         "read-timeout-ms = 300\n"
         "\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"},
        {"a table added at the end, after a line of its own",
         "module = \"/opt/elo/elo_touch.so\"\n"
         "json = true",
         updateWith(std::nullopt, {}),
         "module = \"/opt/elo/elo_touch.so\"\n"
         "json = true\n"
         "\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"},
        {"changed values replaced in place with their comments, new keys after the others",
         "device = \"/dev/ttyS0\"   # the old port\n"
         "invert-y = true # mounted upside down\n"
         "uinput = true\n"
         "\n"
         "# the matrix\n"
         "[calibration]\n"
         "matrix = [1, 0, 0, 0, 1, 0]\n",
         updateWith("/dev/serial/by-id/usb-FTDI-if00", {true, false, false}),
         "device = \"/dev/serial/by-id/usb-FTDI-if00\"   # the old port\n"
         "invert-y = false # mounted upside down\n"
         "uinput = true\n"
         "swap-xy = true\n"
         "\n"
         "# the matrix\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"},
        {"a value that stays is not touched, however it is written",
         "\"invert-x\"=true\n"
         "device = '/dev/ttyUSB1'\n",
         updateWith("/dev/ttyUSB1", {false, true, false}),
         "\"invert-x\"=true\n"
         "device = '/dev/ttyUSB1'\n"
         "\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"},
        {"an old matrix that cannot be used is replaced all the same",
         "uinput = true\n"
         "[calibration]\n"
         "matrix = [0, 0, 0, 0, 0, 0]\n",
         updateWith(std::nullopt, {}),
         "uinput = true\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"},
        {"an old correction goes with its matrix",
         "uinput = true\n"
         "[calibration]\n"
         "matrix = [1, 0, 0, 0, 1, 0]\n"
         "correction-x = [[30, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, "
         "0]]\n"
         "correction-y = [[0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, "
         "0]]\n"
         "[filters]\n"
         "bounce-ms = 60\n",
         updateWith(std::nullopt, {}),
         "uinput = true\n"
         "[calibration]\n"
         "# fitted\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"
         "[filters]\n"
         "bounce-ms = 60\n"},
        {"a new correction comes with its matrix",
         "uinput = true\n"
         "[calibration]\n"
         "matrix = [1, 0, 0, 0, 1, 0]\n",
         {std::nullopt, {}, kCorrected},
         "uinput = true\n"
         "[calibration]\n"
         "matrix = [1.5, 0, -10, 0, 1.25, 20]\n"
         "correction-x = [[0, 12.5, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, "
         "0, 0]]\n"
         "correction-y = [[0, 0, 0, 0, 0], [-7.25, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, "
         "0, 0]]\n"},
        {"an empty file", "", updateWith(std::nullopt, {}), kSection},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The base config is left empty, so whatever the result holds comes from the existing text
        // or the update. The empty-file row passes an empty string, which still counts as an
        // existing file; std::nullopt is the case of no file.
        const std::string text =
            updatedConfigText(std::string(row.existing), "k.conf", ToolConfig{}, row.update);
        EXPECT_EQ(text, row.expected);
    }
}

// Where a line edit cannot keep the layout, the file is written anew from its settings: they
// and the update are all there, the comments are not.
TEST(ConfigUpdateTest, ALayoutTheEditsCannotKeepIsWrittenAnewWithEverySetting) {
    struct Row {
        const char *what;
        const char *existing;
    };
    // The first two layouts have no [calibration] header whose lines could be replaced, and adding
    // one would define the table a second time, which TOML forbids. In the third, the device's
    // value runs past its own line, so replacing that line alone would leave the rest of the
    // string behind.
    const Row rows[] = {
        {"a dotted calibration key", "uinput = true\ncalibration.matrix = [1, 0, 0, 0, 1, 0]\n"},
        {"an inline calibration table", "uinput = true\ncalibration = { matrix = [1, 0, 0, 0, 1, 0] }\n"},
        {"a device over several lines", "uinput = true\ndevice = \"\"\"\n/dev/ttyUSB3\"\"\"\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string text = updatedConfigText(std::string(row.existing), "k.conf", ToolConfig{},
                                                   updateWith("/dev/ttyUSB9", {}));
        // The layout of a rewritten file is left open here, so the text is parsed and its settings
        // compared. On a failure the whole text is printed.
        const ToolConfig read = parseConfig(text, "result");
        // Neither the empty base nor the update carries uinput, so a true here can only have been
        // taken over from the old file.
        EXPECT_EQ(read.uinput, std::optional(true)) << text;
        EXPECT_EQ(read.device, std::optional<std::string>("/dev/ttyUSB9")) << text;
        EXPECT_EQ(read.calibration, std::optional(sectionMatrix())) << text;
    }
}

TEST(ConfigUpdateTest, ANewFileHoldsTheRunsConfigWithTheUpdate) {
    // With std::nullopt for the existing text, the settings come from this base, and the update is
    // then laid over it.
    ToolConfig base;
    base.module = "/opt/elo/elo_touch.so";
    base.invertX = true;  // from the file the run read; this run turned nothing
    base.calibration = touch::AffineMatrix::identity();
    const std::string text =
        updatedConfigText(std::nullopt, "new.conf", base, updateWith("/dev/ttyUSB0", {false, false, true}));
    ToolConfig expected;
    expected.module = base.module;
    expected.device = "/dev/ttyUSB0";
    // The update's orientation wins even where a flag is off: base has invertX true, the run has
    // it false, and false is what must be read back. The module, which the update does not carry,
    // comes through from base.
    expected.invertX = false;
    expected.invertY = true;
    expected.calibration = sectionMatrix();
    EXPECT_EQ(parseConfig(text, "result"), expected) << text;
    // Parsing drops comments, so the comparison above would pass without "# fitted"; only a search
    // of the raw text shows that the section went in unchanged.
    EXPECT_NE(text.find(kSection), std::string::npos) << "the fit's comments go with it";
}

TEST(ConfigUpdateTest, AFileThatIsNotAValidConfigIsRefusedWithItsLine) {
    // The first text breaks the syntax, as the key has no value; the second is well formed but has
    // a key the config does not know. Both must end in the same error type.
    for (const char *existing : {"device = \n", "uinput = true\ncolour = \"red\"\n"}) {
        SCOPED_TRACE(existing);
        try {
            updatedConfigText(std::string(existing), "k.conf", ToolConfig{}, updateWith(std::nullopt, {}));
            ADD_FAILURE() << "no error";
        } catch (const tool::ConfigError &error) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix: the message must open with the file name given to updatedConfigText.
            EXPECT_EQ(std::string(error.what()).rfind("k.conf:", 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace elo::config
