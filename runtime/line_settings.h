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
#include <string>
#include <string_view>

namespace elo::runtime {

// The baud rate of a well-formed settings text, or nullopt when malformed.
std::optional<int32_t> parseLineSettings(std::string_view text);

// The termios speed constant for a baud rate, or nullopt when the tty has no
// such speed. B0 (hang up) is not a rate.
std::optional<speed_t> speedForBaud(int32_t baud);

// Puts the open tty `fd` in raw mode at `speed`: 8 data bits, no parity, one
// stop bit, no flow control, the receiver on, modem lines ignored. Returns ""
// on success, else the reason, e.g. "cannot set the line: Input/output error".
std::string setRawLine(int fd, speed_t speed);

// The same at the speed the line stands at now, or at 9600 where it stands at
// 0 (the hang-up speed, no rate to hold a line at): raw before the driver has
// named its own rate, without a change of rate meanwhile.
std::string setRawLineAtItsSpeed(int fd);

// Whether the tty `fd` stands at `speed` in 8N1 now: "" when it does, else
// what differs ("the speed did not take", "parity is on", ...).
std::string checkRawLine(int fd, speed_t speed);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_LINE_SETTINGS_H
