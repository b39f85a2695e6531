// Names that come from the system or from other users (device paths and the by-id names of
// adapters, the commands and units of the processes that hold a line, the paths a feed's header
// carries) are shown in the tool's lines and in its JSON. Any byte but '/' and NUL may stand in
// a file name, and a process names itself: an escape sequence there would drive the terminal
// that shows the line, and bytes that are not UTF-8 cannot be carried by JSON at all.
#ifndef ELO_RUNTIME_SHOWN_NAME_H
#define ELO_RUNTIME_SHOWN_NAME_H

#include <string>
#include <string_view>

namespace elo::runtime {

// What a JSON text says after a string whose bytes were not all UTF-8.
inline constexpr std::string_view kNotUtf8Note = " (not valid UTF-8: bytes replaced)";

// Whether `text` is valid UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

// `name` as a line of text shows it: each control byte (0x00 to 0x1f, 0x7f), each control
// character of the C1 range (U+0080 to U+009F) and each byte that is not part of valid UTF-8 as
// "\xNN", every other character as it is. A backslash stays as it is (a unit's own "\x2d" is
// shown as the unit is named), so showing a text already shown changes nothing.
std::string shownInText(std::string_view name);

// `name` as valid UTF-8, for JSON: each byte that is not part of valid UTF-8 becomes U+FFFD.
// Sets *replaced when one did, and leaves it as it was otherwise.
std::string shownInJson(std::string_view name, bool *replaced);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_SHOWN_NAME_H
