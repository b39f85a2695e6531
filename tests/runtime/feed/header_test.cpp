// The touch feed's wire texts: the header a publisher sends, the reader's
// side of it a byte at a time, and the answer to a reload.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "feed/header.h"

namespace elo::runtime {
namespace {

const FeedHeader kHeader{"/dev/ttyUSB0", "/etc/elo-touch/elo-touch.conf"};
const std::string kHeaderText =
    "elo-touch feed 1\ndevice /dev/ttyUSB0\nconfig /etc/elo-touch/elo-touch.conf\n\n";

TEST(FeedHeaderTest, TextIsTheMagicLineTheGivenValuesAndAnEmptyLine) {
    const struct {
        FeedHeader header;
        std::string text;
    } cases[] = {
        {{}, "elo-touch feed 1\n\n"},
        {{"/dev/ttyUSB0", ""}, "elo-touch feed 1\ndevice /dev/ttyUSB0\n\n"},
        {{"", "/etc/x.conf"}, "elo-touch feed 1\nconfig /etc/x.conf\n\n"},
        {kHeader, kHeaderText},
        {{"", "", "the feed is full (16 readers)"},
         "elo-touch feed 1\nrefused the feed is full (16 readers)\n\n"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(feedHeaderText(row.header), row.text);
        EXPECT_EQ(parseFeedHeader(row.text), row.header) << row.text;
    }
}

TEST(FeedHeaderTest, ParseTakesWhatAFeedSendsAndRefusesAnythingElse) {
    const struct {
        std::string text;
        std::optional<FeedHeader> header;
    } cases[] = {
        {"elo-touch feed 1\n\n", FeedHeader{}},
        {"elo-touch feed 1\nstarted 2026-12-31\ndevice /dev/a b\n\n", FeedHeader{"/dev/a b", ""}},
        {"elo-touch feed 1\ndevice \n\n", FeedHeader{}},
        {"elo-touch feed 1\n", std::nullopt},     // no empty line
        {"elo-touch feed 1\n\nU", std::nullopt},  // more than the header
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"elo-touch feed 2\n\n", std::nullopt},
        {"elo-touch feed 1 \n\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
        {"elo-touch feed 1\r\n\r\n", std::nullopt},
        {"elo-touch feed 1\ndevice\n\n", std::nullopt},             // a name without a value
        {"elo-touch feed 1\n /dev/ttyUSB0\n\n", std::nullopt},      // a value without a name
        {"elo-touch feed 1\ndevice /dev/\ttty\n\n", std::nullopt},  // a control byte
        {"elo-touch feed 1\nnote " + std::string(kFeedHeaderLimit, 'x') + "\n\n", std::nullopt},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(parseFeedHeader(row.text), row.header) << '"' << row.text << '"';
    }
    // Right at the limit is still a header.
    const std::string prefix = "elo-touch feed 1\nnote ";
    const std::string full = prefix + std::string(kFeedHeaderLimit - prefix.size() - 2, 'x') + "\n\n";
    ASSERT_EQ(full.size(), kFeedHeaderLimit);
    EXPECT_EQ(parseFeedHeader(full), FeedHeader{});
}

// The reader's side takes the header a byte at a time and not one byte past it: the controller's
// bytes that follow are the run's.
TEST(FeedHeaderReaderTest, JudgesAtTheByteThatDecidesAndTakesNothingAfter) {
    using State = FeedHeaderReader::State;
    const struct {
        std::string bytes;
        State state;
        std::size_t taken;
    } cases[] = {
        {kHeaderText + "UT\x01", State::Whole, kHeaderText.size()},
        {kHeaderText + "\n\n", State::Whole, kHeaderText.size()},
        {"elo-touch feed 1\nrefused the feed is full (16 readers)\n\nU", State::Whole, 56},
        {"elo-touch feed 1\ndevice /dev/tty", State::More, 32},
        {"elo-touch feed 2\n\n", State::NotAFeed, 16},  // the '2'
        {"HTTP/1.1 200 OK\r\n\r\n", State::NotAFeed, 1},
        {"elo-touch feed 1\ndevice\n\nU", State::NotAFeed, 25},  // at the end, which parse refuses
        {"elo-touch feed 1\nnote " + std::string(2000, 'x'), State::NotAFeed, kFeedHeaderLimit},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.bytes);
        FeedHeaderReader reader;
        for (const char byte : row.bytes) {
            if (reader.take(byte) != State::More) {
                break;
            }
        }
        EXPECT_EQ(reader.state(), row.state);
        EXPECT_EQ(reader.taken(), row.taken);
        EXPECT_EQ(reader.take('U'), row.state == State::More ? State::More : row.state);
    }
    FeedHeaderReader reader;
    for (const char byte : kHeaderText) {
        reader.take(byte);
    }
    EXPECT_EQ(reader.header(), kHeader);
}

TEST(FeedReloadAnswerTest, TheAnswerIsTheLastLineWhateverCameBefore) {
    const std::string longText(kFeedAnswerLimit + 50, 'x');
    const struct {
        std::string tail;
        std::optional<FeedReloadAnswer> answer;
    } rows[] = {
        {feedReloadAnswerText({true, "reload: fine"}), FeedReloadAnswer{true, "reload: fine"}},
        {"\x55\n\x00\xff" + feedReloadAnswerText({false, "no"}), FeedReloadAnswer{false, "no"}},
        {feedReloadAnswerText({true, "a\tb\nc"}), FeedReloadAnswer{true, "a?b?c"}},
        {feedReloadAnswerText({true, longText}),
         FeedReloadAnswer{true, longText.substr(0, kFeedAnswerLimit - 8)}},
        {"applied fine\n", std::nullopt},    // no newline before it: not the publisher's
        {"\napplied fine", std::nullopt},    // cut before its end
        {"\nmaybe fine\n", std::nullopt},    // neither word
        {"\napplied \x01\n", std::nullopt},  // a control byte
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(parseFeedReloadAnswer(row.tail), row.answer) << '"' << row.tail << '"';
    }
}

}  // namespace
}  // namespace elo::runtime
