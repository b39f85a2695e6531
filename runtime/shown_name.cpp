/*
 * Checks and rewrites byte strings for display by walking them one UTF-8 sequence at a time.
 * sequenceAt() is the single judge of validity, and its length moves each loop on; a 0 makes
 * isValidUtf8() fail, while the two other functions substitute that one byte and try again at the
 * next.
 */
#include "shown_name.h"

#include <cstdint>
#include <cstdio>

namespace elo::runtime {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr uint8_t kDelete = 0x7f;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint32_t kLastC1Control = 0x9f;

bool continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at `at` (1 to 4), with its code point in
// *codePoint; 0 when the byte there starts none.
std::size_t sequenceAt(std::string_view text, std::size_t at, uint32_t *codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const uint8_t lead = byte(0);
    std::size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;  // the smallest code point of that length: anything below is overlong
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop below, which would otherwise read past the end of a sequence cut
    // short.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is rejected as overlong.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

void appendEscaped(std::string &out, uint8_t byte) {
    // Backslash, x, two hex digits and the closing NUL fill exactly five.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
    out += escape;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(text, at, &codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string shownInText(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(name, at, &codePoint);
        const bool control = codePoint < kFirstPrintable || codePoint == kDelete ||
                             (codePoint > kDelete && codePoint <= kLastC1Control);
        // This test must come before the control one: a failed sequence leaves codePoint at 0,
        // which also counts as a control, and that branch would advance by a length of 0 and never
        // finish.
        if (length == 0) {
            appendEscaped(out, static_cast<uint8_t>(name[at]));
            ++at;
        } else if (control) {
            // A C1 control takes two bytes and is escaped byte by byte: U+0085 becomes "\xc2\x85".
            for (std::size_t i = 0; i < length; ++i) {
                appendEscaped(out, static_cast<uint8_t>(name[at + i]));
            }
            at += length;
        } else {
            out.append(name.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string shownInJson(std::string_view name, bool *replaced) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        uint32_t codePoint = 0;
        const std::size_t length = sequenceAt(name, at, &codePoint);
        if (length == 0) {
            out += kReplacementCharacter;
            *replaced = true;
            // Only one byte is skipped, so valid text right after a bad byte survives. A trailing
            // E2 82 gives two replacement characters, one for each byte.
            ++at;
        } else {
            out.append(name.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace elo::runtime
