// The settings text the driver hands the port with control code 0, and the
// rates the tty can take.

#include "line_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace elo::runtime {
namespace {

// One row of the parser's table. The text is a std::string so that a row can carry a NUL in its
// middle: that row gives its length, 9, as 4 for "8N1,", 2 for "96", 1 for the NUL and 2 for "00".
// Without the length the text would end at the NUL and read as a well-formed "8N1,96".
struct SettingsCase {
    std::string text;
    // Optional because 0 and -1 parse as numbers, so no number is left to mark a malformed text.
    std::optional<int32_t> baud;  // nullopt: malformed
};

// Lets a failed expectation name its row; the text goes out unescaped.
std::ostream &operator<<(std::ostream &out, const SettingsCase &row) {
    return out << '"' << row.text << "\" -> " << (row.baud ? std::to_string(*row.baud) : "malformed");
}

// Only form and int32_t range count here: 2147483647 parses, 2147483648 does not, and whether the
// tty can take the rate is left to speedForBaud.
TEST(LineSettingsTest, ParsesExactlyTheDriversFormat) {
    const SettingsCase cases[] = {
        {"8N1,9600", 9600},
        {"8N1,115200", 115200},
        {"8N1,0", 0},
        {"8N1,-1", -1},
        {"8N1,2147483647", std::numeric_limits<int32_t>::max()},
        {"8N1,-2147483648", std::numeric_limits<int32_t>::min()},
        // Malformed: anything the driver's "8N1,%d" never makes.
        {"", std::nullopt},
        {"8N1,", std::nullopt},
        {"8N1", std::nullopt},
        {"7E1,9600", std::nullopt},
        {"8n1,9600", std::nullopt},
        {"8N2,9600", std::nullopt},
        {" 8N1,9600", std::nullopt},
        {"8N1, 9600", std::nullopt},
        {"8N1,9600 ", std::nullopt},
        {"8N1,9600\n", std::nullopt},
        {"8N1,+9600", std::nullopt},
        {"8N1,09600", std::nullopt},
        {"8N1,-0", std::nullopt},
        {"8N1,-", std::nullopt},
        {"8N1,96O0", std::nullopt},
        {"8N1,9600,1", std::nullopt},
        {"8N1,0x2580", std::nullopt},
        {"8N1,2147483648", std::nullopt},
        {"8N1,-2147483649", std::nullopt},
        {"8N1,99999999999999999999", std::nullopt},
        {std::string("8N1,96\0"
                     "00",
                     9),
         std::nullopt},
    };
    for (const SettingsCase &row : cases) {
        EXPECT_EQ(parseLineSettings(row.text), row.baud) << row;
    }
}

// A rate must match exactly: 9601 is refused, not rounded to 9600. 0 is refused too, although
// termios has a B0, which means hang up.
TEST(LineSettingsTest, MapsSupportedRatesAndRefusesTheRest) {
    const struct {
        int32_t baud;
        std::optional<speed_t> speed;
    } cases[] = {
        {9600, B9600},
        {50, B50},
        {1200, B1200},
        {19200, B19200},
        {38400, B38400},
        {115200, B115200},
        {230400, B230400},
        {4000000, B4000000},
        {0, std::nullopt},
        {-1, std::nullopt},
        {-9600, std::nullopt},
        {12345, std::nullopt},
        {9601, std::nullopt},
        {std::numeric_limits<int32_t>::max(), std::nullopt},
        {std::numeric_limits<int32_t>::min(), std::nullopt},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(speedForBaud(row.baud), row.speed) << "baud " << row.baud;
    }
}

}  // namespace
}  // namespace elo::runtime
