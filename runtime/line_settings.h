// The line settings text that the driver hands the port with control code 0,
// and the termios speed each supported rate maps to.
//
// The text is exactly "8N1," followed by a signed decimal baud rate as the
// driver formats it: no blanks, no plus sign, no leading zeros, nothing after
// the digits. Anything else is malformed. A well-formed text may still name a
// rate the tty cannot take (0, a negative value, 12345): that is for
// speedForBaud to refuse.
#ifndef ELO_RUNTIME_LINE_SETTINGS_H
#define ELO_RUNTIME_LINE_SETTINGS_H

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace elo::runtime {

// The baud rate of a well-formed settings text, or nullopt when malformed.
std::optional<int32_t> parseLineSettings(std::string_view text);

// The termios speed constant for a baud rate, or nullopt when the tty has no
// such speed. B0 (hang up) is not a rate.
std::optional<speed_t> speedForBaud(int32_t baud);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_LINE_SETTINGS_H
