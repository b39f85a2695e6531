/*
 * Writes and parses the texts that frame a touch feed: the header before the controller's bytes
 * and the reload answer after them. FeedHeaderReader gathers bytes one at a time and leaves the
 * full check to parseFeedHeader(), so both judge a header by the same rules. isFeedHeaderText()
 * decides what counts as printable for header lines and answers alike.
 */
#include "feed/header.h"

#include <algorithm>

namespace elo::runtime {
namespace {

// The trailing space belongs to the word: a bare "applied" does not match, and cutting the word
// off leaves just the text.
constexpr std::string_view kAppliedWord = "applied ";
constexpr std::string_view kRefusedWord = "refused ";

}  // namespace

// A header value is one line of printable text.
bool isFeedHeaderText(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative there and be refused as control bytes.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string feedHeaderText(const FeedHeader &header) {
    // With no values given the result is 18 bytes: the 16 of the magic line, its newline and the
    // empty line.
    std::string text(kFeedMagicLine);
    text += '\n';
    if (!header.device.empty()) {
        text += "device " + header.device + "\n";
    }
    if (!header.config.empty()) {
        text += "config " + header.config + "\n";
    }
    if (!header.refused.empty()) {
        text += "refused " + header.refused + "\n";
    }
    text += '\n';
    return text;
}

std::optional<FeedHeader> parseFeedHeader(std::string_view text) {
    if (text.size() > kFeedHeaderLimit || !text.ends_with("\n\n")) {
        return std::nullopt;
    }
    text.remove_suffix(1);  // the empty line; every line now ends with its newline
    FeedHeader header;
    bool first = true;
    while (!text.empty()) {
        // Always finds a newline, because the text still ends with one after the suffix is
        // removed; end + 1 therefore stays within the text.
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!isFeedHeaderText(line)) {
            return std::nullopt;
        }
        if (first) {
            if (line != kFeedMagicLine) {
                return std::nullopt;
            }
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        // Refuses an empty name and a line without a space, which includes an empty line in the
        // middle. Only the first space splits, so values may contain spaces.
        if (space == 0 || space == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (name == "device") {
            // A name that appears twice keeps its last value.
            header.device = value;
        } else if (name == "config") {
            header.config = value;
        } else if (name == "refused") {
            header.refused = value;
        }
    }
    if (first) {
        return std::nullopt;
    }
    return header;
}

FeedHeaderReader::State FeedHeaderReader::take(char byte) {
    if (state_ != State::More) {
        return state_;
    }
    text_ += byte;
    // Reaching the limit also ends the reading: 1024 bytes without a closing empty line fail in
    // parseFeedHeader() and give NotAFeed.
    if (text_.ends_with("\n\n") || text_.size() == kFeedHeaderLimit) {
        std::optional<FeedHeader> header = parseFeedHeader(text_);
        if (header) {
            header_ = std::move(*header);
        }
        state_ = header ? State::Whole : State::NotAFeed;
        return state_;
    }
    // A first line that cannot become the magic one is judged at once.
    const std::size_t compared = std::min(text_.size(), kFeedMagicLine.size() + 1);
    // Compares only as much as has arrived, up to 17 bytes: "elo-x" fails at its fifth byte. The
    // newline is included so that "elo-touch feed 12" fails as well.
    if (text_.compare(0, compared, std::string(kFeedMagicLine) + "\n", 0, compared) != 0) {
        state_ = State::NotAFeed;
    }
    return state_;
}

std::string feedReloadAnswerText(const FeedReloadAnswer &answer) {
    std::string line(answer.applied ? kAppliedWord : kRefusedWord);
    line += answer.line;
    // The limit counts the leading word, so of the 1024 bytes at most 1016 are left for the text.
    if (line.size() > kFeedAnswerLimit) {
        line.resize(kFeedAnswerLimit);
    }
    // A newline left inside the text would make the parser take only what follows it as the
    // answer.
    for (char &c : line) {
        if (!isFeedHeaderText(std::string_view(&c, 1))) {
            c = '?';
        }
    }
    return "\n" + line + "\n";
}

std::optional<FeedReloadAnswer> parseFeedReloadAnswer(std::string_view tail) {
    if (!tail.ends_with('\n')) {
        return std::nullopt;
    }
    tail.remove_suffix(1);
    // Searching backwards skips whatever controller bytes came earlier: in "xyz\napplied ok\n" it
    // finds the newline before "applied", and the result is applied with the line "ok".
    const std::size_t start = tail.rfind('\n');
    if (start == std::string_view::npos) {
        return std::nullopt;  // no newline before it: not the publisher's answer
    }
    const std::string_view line = tail.substr(start + 1);
    if (line.size() > kFeedAnswerLimit || !isFeedHeaderText(line)) {
        return std::nullopt;
    }
    for (const bool applied : {true, false}) {
        const std::string_view word = applied ? kAppliedWord : kRefusedWord;
        if (line.starts_with(word)) {
            return FeedReloadAnswer{applied, std::string(line.substr(word.size()))};
        }
    }
    return std::nullopt;
}

}  // namespace elo::runtime
