// Option values read as a person means them: decimal whole numbers and
// decimal fractions within a range, and the one line a bad value gets.

#include "option_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace elo::options {
namespace {

// An empty optional stands for both malformed text and a number outside the range. Both ends of
// the range are accepted: 1 and 1000 pass, 0 and 1001 do not.
TEST(OptionValuesTest, WholeNumbersAreDecimalDigitsWithinTheirRange) {
    const struct {
        const char *text;
        std::optional<uint64_t> value;  // within 1..1000
    } rows[] = {
        {"1", 1},
        {"1000", 1000},
        {"010", 10},  // leading zeros: still decimal, not octal
        {"0001000", 1000},
        {"0", std::nullopt},
        {"1001", std::nullopt},
        {"0x10", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {"99999999999999999999999", std::nullopt},  // past 2^64: no wrap-around
    };
    for (const auto &row : rows) {
        EXPECT_EQ(readWholeNumber(row.text, 1, 1000), row.value) << '"' << row.text << '"';
    }
    // The largest 64-bit value is accepted and one more is refused. The range here is the whole
    // type, so a sum that wrapped to 0 would count as valid; overflow has to be noticed while
    // reading.
    EXPECT_EQ(readWholeNumber("18446744073709551615", 0, UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(readWholeNumber("18446744073709551616", 0, UINT64_MAX), std::nullopt);
}

// NaN needs its own rows because it fails every comparison, so a check for too small or too large
// would let it through. The bounds are inclusive here too.
TEST(OptionValuesTest, DecimalsTakeOneFractionAndRefuseEverythingElse) {
    const struct {
        const char *text;
        std::optional<double> value;  // within 0.001..86400
    } rows[] = {
        {"2", 2.0},
        {"0.5", 0.5},
        {".25", 0.25},
        {"3.", 3.0},
        {"86400", 86400},
        {"0.001", 0.001},
        {"0.0009", std::nullopt},
        {"86400.5", std::nullopt},
        {"0", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(readDecimal(row.text, 0.001, 86400), row.value) << '"' << row.text << '"';
    }
}

TEST(OptionValuesTest, OneLineNamesTheOptionWhatItTakesAndWhatItGot) {
    // An upper end of nullopt reads as "up", and an empty value is called "nothing" so that the
    // line does not break off.
    EXPECT_EQ(badValue("--count", "a whole number " + wholeRange(1, std::nullopt), "0"),
              "--count takes a whole number from 1 up; got 0");
    EXPECT_EQ(badValue("--record", "a path", ""), "--record takes a path; got nothing");
    EXPECT_EQ(wholeRange(0, 60000), "from 0 to 60000");
    // Bounds are written without an exponent or trailing zeros: 1e9 becomes 1000000000, in the
    // notation that readDecimal() accepts, as it refuses "1e3".
    EXPECT_EQ(decimalRange(0.000001, 1e9), "from 0.000001 to 1000000000");
    EXPECT_EQ(decimalRange(0.1, 100), "from 0.1 to 100");
}

}  // namespace
}  // namespace elo::options
