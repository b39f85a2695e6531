/*
 * Checks the texts that carry a calibration matrix out of the tool: a udev rule for libinput, an
 * Xorg snippet and a section of the tool's own config. Each test writes a matrix, picks the
 * numbers out of the text again and compares them with the matrix, exactly wherever the text is
 * the only step between. The udev and Xorg forms hold normalised values, so toNormalised and
 * formatNumber are tested on their own first. One set of matrices serves nearly all the tests.
 */
#include "config/calibration_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "errors.h"
#include "evdev/uinput_device.h"
#include "tool_printers.h"

namespace elo::config {
namespace {

using testing::HasSubstr;

// In each matrix the elements at index 2 and 5 are the offsets, in controller units. The second is
// a quarter turn: x becomes 4095 - y and y becomes x, so (0, 0) lands at (4095, 0). The last two
// are there for their digits: long fractions, very small and large values, and a negative zero.
const touch::AffineMatrix kMatrices[] = {
    touch::AffineMatrix::identity(),
    touch::AffineMatrix{{0, -1, 4095, 1, 0, 0}},
    touch::AffineMatrix{{1.0123456789012345, -0.0345, -123.456, 0.02, 0.987654321, 4000.5}},
    touch::AffineMatrix{{1e-7, 2, 0.1, -3e5, 1.0 / 3, -0.0}},
};

std::vector<double> numbersIn(const std::string &text) {
    std::istringstream stream(text);
    std::vector<double> numbers;
    std::string word;
    while (stream >> word) {
        char *end = nullptr;
        numbers.push_back(std::strtod(word.c_str(), &end));
        // strtod stops at the first character it cannot use, so a word such as "1," would leave
        // end on the comma and fail.
        EXPECT_EQ(*end, '\0') << "not a number: " << word;
    }
    return numbers;
}

// The quoted value after `prefix` on the one line that holds it.
std::string quotedValueAfter(const std::string &text, const std::string &prefix) {
    const std::size_t start = text.find(prefix);
    if (start == std::string::npos) {
        ADD_FAILURE() << "no " << prefix << " in:\n" << text;
        return "";
    }
    const std::size_t valueStart = start + prefix.size();
    const std::size_t valueEnd = text.find('"', valueStart);
    return text.substr(valueStart, valueEnd - valueStart);
}

TEST(Normalised, DividesOnlyTheOffsetsByTheAxisSpan) {
    // The offsets are divided by 4095: 4095 gives 1 and -409.5 gives -0.1. The other four are
    // ratios between axes of equal span, so they stay as they are.
    const NormalisedMatrix values = toNormalised(touch::AffineMatrix{{1.5, -0.5, 4095, 0.25, 2, -409.5}});
    EXPECT_EQ(values, (NormalisedMatrix{1.5, -0.5, 1, 0.25, 2, -0.1}));
    for (const touch::AffineMatrix &matrix : kMatrices) {
        const touch::AffineMatrix back = fromNormalised(toNormalised(matrix));
        for (std::size_t i = 0; i < 6; ++i) {
            // Dividing and multiplying back may round, so the tolerance grows with the value:
            // about 4e-9 for 4000.5, and 1e-12 for anything up to 1.
            EXPECT_NEAR(back.m[i], matrix.m[i], 1e-12 * std::max(1.0, std::abs(matrix.m[i])));
        }
    }
}

TEST(FormatNumber, WritesTheShortestTextThatReadsBackExactly) {
    struct Row {
        double value;
        const char *text;
    };
    const Row rows[] = {{0, "0"},
                        {-0.0, "0"},
                        {1, "1"},
                        {-0.25, "-0.25"},
                        {4095, "4095"},
                        {1.5e-7, "1.5e-07"},
                        // Whole numbers from 2^53 on carry their exponent: in plain digits a TOML
                        // reader takes them for integers, and beyond 64 bits refuses the file.
                        {9007199254740991.0, "9007199254740991"},
                        {9007199254740992.0, "9.007199254740992e+15"},
                        {12345678901234567890.0, "1.2345678901234567e+19"},
                        {-1e19, "-1e+19"}};
    for (const Row &row : rows) {
        EXPECT_EQ(formatNumber(row.value), row.text);
    }
    for (const double value : {0.1, 1.0 / 3, -2.0 / 3 * 1e-300, 1.7976931348623157e308, 1.0123456789012345}) {
        // Compared with == on purpose, since one wrong last digit would change the matrix. The
        // values include the largest finite double and one near 1e-300.
        EXPECT_EQ(std::strtod(formatNumber(value).c_str(), nullptr), value) << formatNumber(value);
    }
}

TEST(UdevCalibrationRule, SetsLibinputsMatrixForTheNamedDevice) {
    for (const touch::AffineMatrix &matrix : kMatrices) {
        const std::string rule = udevCalibrationRule(matrix, evdev::kDefaultDeviceName);
        SCOPED_TRACE(rule);
        // Two groups are captured, the device's name and the matrix. Everything else in the line
        // has to match as written.
        const std::regex ruleLine(
            R"re(^ACTION=="add\|change", SUBSYSTEM=="input", KERNEL=="event\*", ATTRS\{name\}=="([^"]*)", )re"
            R"re(ENV\{LIBINPUT_CALIBRATION_MATRIX\}="([^"]*)"$)re");
        std::istringstream lines(rule);
        std::string line;
        int rules = 0;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, ruleLine)) << line;
            EXPECT_EQ(match[1], evdev::kDefaultDeviceName);
            const std::vector<double> values = numbersIn(match[2]);
            const NormalisedMatrix expected = toNormalised(matrix);
            // Exact, because the numbers were written to read back exactly. The negative zero is
            // written as "0" and still passes, as 0 equals -0.0.
            EXPECT_EQ(values, std::vector<double>(expected.begin(), expected.end()));
            ++rules;
        }
        EXPECT_EQ(rules, 1);
    }
}

TEST(XorgCalibrationSnippet, SetsTheTransformationMatrixWithItsLastRow) {
    for (const touch::AffineMatrix &matrix : kMatrices) {
        const std::string snippet = xorgCalibrationSnippet(matrix, "Panel 2");
        SCOPED_TRACE(snippet);
        EXPECT_THAT(snippet, HasSubstr("Section \"InputClass\"\n"));
        EXPECT_THAT(snippet, HasSubstr("\nEndSection\n"));
        EXPECT_EQ(quotedValueAfter(snippet, "MatchProduct \""), "Panel 2");
        const std::vector<double> values =
            numbersIn(quotedValueAfter(snippet, "Option \"TransformationMatrix\" \""));
        const NormalisedMatrix normalised = toNormalised(matrix);
        std::vector<double> expected(normalised.begin(), normalised.end());
        // Xorg takes a full matrix of nine numbers, so the fixed last row 0 0 1 follows the six
        // that libinput gets.
        expected.insert(expected.end(), {0, 0, 1});
        EXPECT_EQ(values, expected);
    }
}

TEST(ConfigCalibrationSection, ReadsBackAsTheSameMatrixWithTheResidualNoted) {
    calibration::CalibrationFit fit;
    // The residuals are chosen to show the rounding to one decimal: 2.04 is printed as 2.0 and
    // 3.96 as 4.0.
    fit.pointCount = 5;
    fit.rmsResidual = 2.04;
    fit.maxResidual = 3.96;
    for (const touch::AffineMatrix &matrix : kMatrices) {
        fit.matrix = matrix;
        const std::string section = configCalibrationSection(matrix, &fit);
        SCOPED_TRACE(section);
        EXPECT_THAT(section, HasSubstr("Fitted from 5 points: residual RMS 2.0, max 4.0 controller units"));
        const ToolConfig config = parseConfig(section, "calibration.conf");
        // parseConfig applies the same check, so a refused matrix comes back as a problem and
        // there is no calibration to compare.
        if (checkCalibrationMatrix(matrix).refusal) {
            // Written exactly, but one the tool will not apply.
            EXPECT_TRUE(config.calibrationProblem.has_value());
            continue;
        }
        ASSERT_TRUE(config.calibration.has_value());
        EXPECT_EQ(*config.calibration, matrix);
    }
}

TEST(CalibrationOutput, RefusesANameThatCannotBeQuoted) {
    // Each name would spoil the quoted value: an empty one names no device, a quote would end the
    // value early, a backslash could be read as an escape, and a newline would split the line.
    for (const std::string name : {"", "Panel \"2\"", "back\\slash", "two\nlines"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(udevCalibrationRule(touch::AffineMatrix::identity(), name), tool::ToolError);
        EXPECT_THROW(xorgCalibrationSnippet(touch::AffineMatrix::identity(), name), tool::ToolError);
    }
}

}  // namespace
}  // namespace elo::config
