// The runtime's parser of the line settings text (port control code 0) under
// fuzzing. The text the driver sends is "8N1," and a decimal made with "%d",
// and the parser takes exactly those texts: whatever it accepts must print
// back to the very same text, and every 32-bit rate printed that way must
// parse back to itself. Any other outcome traps.
//
// The input is the text itself; its first four bytes are also read as a rate
// (little-endian) for the round trip from a number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "line_settings.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "line settings: %s\n", what);
    __builtin_trap();
}

// The text as the driver makes it.
std::string settingsText(int32_t baud) {
    char text[32];
    std::snprintf(text, sizeof text, "8N1,%d", static_cast<int>(baud));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto baud = elo::runtime::parseLineSettings(text)) {
        if (settingsText(*baud) != text) {
            fail("an accepted text is not what \"8N1,%d\" makes of its rate");
        }
        // A rate the tty has no speed for is refused, never mistaken for a hang-up.
        if (const auto speed = elo::runtime::speedForBaud(*baud); speed && *speed == B0) {
            fail("a rate mapped to B0");
        }
    }
    elo::fuzzing::FuzzInput input(data, size);
    const int32_t rate = input.i32();
    const auto back = elo::runtime::parseLineSettings(settingsText(rate));
    if (!back || *back != rate) {
        fail("a text made with \"8N1,%d\" does not parse back to its rate");
    }
    return 0;
}
