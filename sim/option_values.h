// Option values as a person writes them on a command line, for elo-sim and
// elo-touch alike: numbers are decimal ("010" is ten, "0x10" is no number),
// nan and inf are no numbers, and a value out of its range is refused with one
// line that names the option, what it takes and what it got.
#ifndef ELO_SIM_OPTION_VALUES_H
#define ELO_SIM_OPTION_VALUES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elo::options {

// Digits only, within min..max.
std::optional<uint64_t> readWholeNumber(std::string_view text, uint64_t min, uint64_t max);

// Digits with an optional decimal fraction ("2", "0.5", ".25", "3."), within
// min..max. No sign, no exponent.
std::optional<double> readDecimal(std::string_view text, double min, double max);

// "--count takes a whole number from 1 up; got 0" ("got nothing" for an empty value).
std::string badValue(std::string_view option, std::string_view takes, std::string_view got);

// The text a range is stated in: "from 1 to 60000", "from 1 up".
std::string wholeRange(uint64_t min, std::optional<uint64_t> max);
std::string decimalRange(double min, double max);

}  // namespace elo::options

#endif  // ELO_SIM_OPTION_VALUES_H
