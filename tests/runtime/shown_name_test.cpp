// Names that may hold any byte, as a line of text and as JSON show them: control bytes and bytes
// that are not UTF-8 escaped in the text, replaced (and said to be) in the JSON, every valid
// character of any other kind kept.

#include "shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace elo::runtime {
namespace {

// Runs one table of names through shownInText, shownInJson and isValidUtf8, so the three have to
// agree on which bytes are valid UTF-8. The text form must also survive a second pass unchanged
// and hold no control byte. The JSON form must be valid UTF-8 and raise its flag exactly when it
// differs from the name. The last test pins the other half of that flag's contract: it is raised
// but not lowered, so one flag can serve several names.
TEST(ShownNameTest, ControlBytesAreEscapedInTextAndBytesThatAreNotUtf8AreReplacedInJson) {
    struct Row {
        const char *what;
        std::string name;
        std::string text;  // shownInText
        std::string json;  // shownInJson
    };
    // One of these stands for each bad byte, not for each bad sequence: E2 82 before "z" becomes
    // two of them and then "z".
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Some literals are split because a hex escape takes every hex digit after it: unsplit, \x9B
    // followed by "2J" would be read as \x9B2. The NUL row passes its length, 3, since a string
    // built from a bare pointer would stop after "a".
    const Row rows[] = {
        {"a plain path", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"a unit keeps its own escapes", "elo-touch@serial-by\\x2did.service",
         "elo-touch@serial-by\\x2did.service", "elo-touch@serial-by\\x2did.service"},
        {"an escape sequence", "tty\x1b[2J", "tty\\x1b[2J", "tty\x1b[2J"},
        {"a title set through OSC", "\x1b]0;x\x07", "\\x1b]0;x\\x07", "\x1b]0;x\x07"},
        {"a line break and a tab", "a\nb\tc", "a\\x0ab\\x09c", "a\nb\tc"},
        {"DEL", "a\x7f", "a\\x7f", "a\x7f"},
        {"a C1 control in UTF-8 (CSI)",
         "a\xC2\x9B"
         "2J",
         "a\\xc2\\x9b2J",
         "a\xC2\x9B"
         "2J"},
        {"a byte that is never UTF-8", "tty\xff", "tty\\xff", "tty" + r},
        {"a lone continuation byte", "\x80z", "\\x80z", r + "z"},
        {"a sequence cut short", "\xE2\x82z", "\\xe2\\x82z", r + r + "z"},
        {"a sequence cut short at the end", "z\xF0\x9F\x98", "z\\xf0\\x9f\\x98", "z" + r + r + r},
        {"an overlong slash", "\xC0\xAF", "\\xc0\\xaf", r + r},
        {"an overlong of three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf", r + r + r},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", r + r + r + r},
        {"letters of two, three and four bytes", "K\xC3\xBCste \xE2\x80\xA6 \xF0\x9F\x98\x80",
         "K\xC3\xBCste \xE2\x80\xA6 \xF0\x9F\x98\x80", "K\xC3\xBCste \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"the first character after C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"a NUL", std::string("a\0b", 3), "a\\x00b", std::string("a\0b", 3)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shownInText(row.name), row.text);
        // This holds because a backslash is itself left unescaped.
        EXPECT_EQ(shownInText(row.text), row.text) << "shown twice, shown the same";
        // Starts false for each row, as the call would leave an earlier true standing.
        bool replaced = false;
        EXPECT_EQ(shownInJson(row.name, &replaced), row.json);
        EXPECT_EQ(replaced, row.json != row.name);
        EXPECT_EQ(isValidUtf8(row.name), !replaced);
        EXPECT_TRUE(isValidUtf8(shownInJson(row.name, &replaced)));
        for (const char c : shownInText(row.name)) {
            // Where char is signed, a byte such as 0xC3 would be negative and fail the comparison
            // with 0x20.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "a control byte left in the text: " << int(byte);
        }
    }
}

TEST(ShownNameTest, JsonLeavesTheFlagAloneWhenNothingIsReplaced) {
    bool replaced = true;
    EXPECT_EQ(shownInJson("/dev/ttyS0", &replaced), "/dev/ttyS0");
    EXPECT_TRUE(replaced) << "a flag set by an earlier name stays set";
}

}  // namespace
}  // namespace elo::runtime
