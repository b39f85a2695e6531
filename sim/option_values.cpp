/*
 * Reads option numbers strictly and words the refusals. Both readers check the characters
 * themselves before accepting a value, and return nothing for bad syntax and out-of-range values
 * alike; the caller builds the message from the range texts and `badValue`.
 */
#include "option_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace elo::options {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The shortest decimal text of a bound: 0.000001, 60000, 0.1.
std::string numberText(double value) {
    char text[64];
    // Stops at the first precision that reads back as the same double: 0.1 fails as "0" and passes
    // as "0.1". If none does, the nine-decimal text stays.
    for (int digits = 0; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

}  // namespace

std::optional<uint64_t> readWholeNumber(std::string_view text, uint64_t min, uint64_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a final 5 still fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> readDecimal(std::string_view text, double min, double max) {
    std::size_t digits = 0;
    std::size_t points = 0;
    for (const char c : text) {
        if (isDigit(c)) {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else {
            return std::nullopt;
        }
    }
    // At least one digit is needed, so "." is refused while ".25" and "3." pass.
    if (digits == 0 || points > 1) {
        return std::nullopt;
    }
    // Digits and one point only: strtod reads them as decimal whatever the locale's
    // grouping, and can neither meet a hex prefix nor a nan.
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // A long enough run of digits overflows to infinity in strtod, which is refused here whatever
    // `max` is. Both bounds are inclusive.
    if (!std::isfinite(value) || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string badValue(std::string_view option, std::string_view takes, std::string_view got) {
    return std::string(option) + " takes " + std::string(takes) + "; got " +
           (got.empty() ? std::string("nothing") : std::string(got));
}

std::string wholeRange(uint64_t min, std::optional<uint64_t> max) {
    return "from " + std::to_string(min) + (max ? " to " + std::to_string(*max) : std::string(" up"));
}

std::string decimalRange(double min, double max) {
    return "from " + numberText(min) + " to " + numberText(max);
}

}  // namespace elo::options
