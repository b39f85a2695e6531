// The touch feed: a running elo-touch hands the controller's bytes, exactly as
// they came off the line, to other programs on a local Unix stream socket, so
// that a calibrator or a view can read the touchscreen while the service holds
// the line, and can ask the service to read its calibration again.
//
// The wire, one direction each way:
//
//   publisher -> reader: the header, then the controller's bytes run after
//   run, unframed. The header is text lines, at most kFeedHeaderLimit bytes:
//       elo-touch feed 1          exactly, first
//       NAME VALUE                zero or more ("device /dev/ttyUSB0",
//                                 "config /etc/elo-touch/elo-touch.conf");
//                                 names a reader does not know are ignored
//       (an empty line)           the header's end
//   A reader the publisher turns away (the feed full) gets a header with
//   "refused REASON" ("refused the feed is full (16 readers)"), then the end.
//
//   reader -> publisher: lines. "reload" asks the running tool to read its
//   config's orientation and calibration again. "reload, answer" asks the
//   same and wants to hear the outcome: the publisher sends that reader no
//   run after it, but a newline, the answer line ("applied TEXT" or "refused
//   TEXT", at most kFeedAnswerLimit bytes, printable) and a newline, and ends
//   its connection; so the answer is the last line the reader gets, whatever
//   bytes came before it. Any other line, or one longer than kFeedRequestLimit
//   bytes, closes that reader.
//
// The publisher never waits on a reader: one that cannot take a run at once
// is dropped, so the service's touch path is never slowed by a reader.
//
// This file holds the wire's texts: the header a publisher sends each reader
// before the controller's bytes, the reader's side of it, the requests and the
// answer. Pure: bytes in, values out, no socket in sight.
#ifndef ELO_RUNTIME_FEED_HEADER_H
#define ELO_RUNTIME_FEED_HEADER_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace elo::runtime {

inline constexpr std::string_view kFeedMagicLine = "elo-touch feed 1";
inline constexpr std::size_t kFeedHeaderLimit = 1024;
inline constexpr std::size_t kFeedRequestLimit = 64;
inline constexpr std::string_view kFeedReloadRequest = "reload";
inline constexpr std::string_view kFeedAnsweredReloadRequest = "reload, answer";
inline constexpr std::size_t kFeedAnswerLimit = 1024;

struct FeedHeader {
    std::string device;        // "": not given
    std::string config;        // "": not given
    std::string refused = {};  // "": a reader served; else why it is turned away
    friend bool operator==(const FeedHeader &, const FeedHeader &) = default;
};

// Whether `text` may stand in a header: one line of printable text.
bool isFeedHeaderText(std::string_view text);

// The exact bytes a publisher sends first: the magic line, a line for each
// value given, the empty line.
std::string feedHeaderText(const FeedHeader &header);

// The header in `text`, which must be a whole header and nothing more (its
// empty line last), or nullopt when it is not a feed's header: a wrong first
// line, a line that is not "NAME VALUE", a control byte, over the limit.
std::optional<FeedHeader> parseFeedHeader(std::string_view text);

// The reader's side of the header, a byte at a time as the bytes come, so that
// not one byte after it is taken: More while it goes on, Whole at its empty
// line (the header then given), NotAFeed as soon as the bytes cannot be a
// feed's header (a first line that cannot become the magic one, no end within
// kFeedHeaderLimit bytes, a line parseFeedHeader() refuses).
class FeedHeaderReader {
public:
    enum class State { More, Whole, NotAFeed };
    // Takes one more byte; a reader past More takes none.
    State take(char byte);
    State state() const { return state_; }
    std::size_t taken() const { return text_.size(); }
    // Once Whole.
    const FeedHeader &header() const { return header_; }

private:
    std::string text_;
    State state_ = State::More;
    FeedHeader header_;
};

// What the running tool did with a reload: applied it, or refused it (what it had stays); the one
// line it said about it.
struct FeedReloadAnswer {
    bool applied = false;
    std::string line;
    friend bool operator==(const FeedReloadAnswer &, const FeedReloadAnswer &) = default;
};

// The bytes that end an answered reader's feed: a newline, the answer line, a newline. A control
// byte of the text becomes '?', and a text over the limit is cut.
std::string feedReloadAnswerText(const FeedReloadAnswer &answer);

// The answer in the last bytes a reader got before its feed ended (at least the last
// kFeedAnswerLimit + 16 of them, or all), or nullopt when they do not end with one.
std::optional<FeedReloadAnswer> parseFeedReloadAnswer(std::string_view tail);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_FEED_HEADER_H
