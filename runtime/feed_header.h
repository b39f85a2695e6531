// The touch feed's header: the text a publisher sends each reader before the
// controller's bytes (see touch_feed.h for the whole wire), and the reader's
// side of it. Pure: bytes in, values out, no socket in sight.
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

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_FEED_HEADER_H
