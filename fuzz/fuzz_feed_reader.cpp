// The touch feed's reader side under fuzzing: the input is what a socket sends
// a reader. The header reader takes it a byte at a time, as the feed's device
// does, and must
//   - stop at the header's first empty line and take not one byte past it,
//     agree with parseFeedHeader() on what it took, and give a header whose
//     own text reads back to the same header;
//   - turn away a first line that cannot become the magic one at the byte that
//     shows it, and anything without an end within kFeedHeaderLimit bytes;
//   - wait for more only while what came may still become a header.
// The bytes after a whole header (that turns no reader away) are the
// controller's: they go to the driver's processRawEvents in runs, as the run
// loop hands them on, and every event and the ring must agree with the
// byte-at-a-time reference decoder. Any other outcome traps.
//
// The input's first byte chooses the cut of those runs: runs of 1 + (b + i *
// 7) % 64 bytes, i counting the runs. The header starts at the second byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"
#include "feed/header.h"
#include "reference_decoder.h"

namespace {

using elo::runtime::FeedHeader;
using elo::runtime::FeedHeaderReader;
using elo::runtime::feedHeaderText;
using elo::runtime::kFeedHeaderLimit;
using elo::runtime::parseFeedHeader;
using elo::testing::FakeHost;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "feed reader: %s\n", what);
    __builtin_trap();
}

bool mayBecomeMagic(std::string_view text) {
    const std::string magic = std::string(elo::runtime::kFeedMagicLine) + "\n";
    const std::size_t compared = std::min(text.size(), magic.size());
    return text.substr(0, compared) == std::string_view(magic).substr(0, compared);
}

void checkHeader(std::string_view input, const FeedHeaderReader &reader) {
    const std::string_view taken = input.substr(0, reader.taken());
    const std::size_t end = input.find("\n\n");
    switch (reader.state()) {
        case FeedHeaderReader::State::Whole: {
            if (end == std::string_view::npos || reader.taken() != end + 2) {
                fail("a whole header that does not end at the first empty line");
            }
            if (reader.taken() > kFeedHeaderLimit) {
                fail("a whole header over the limit");
            }
            if (parseFeedHeader(taken) != reader.header()) {
                fail("the reader's header is not what parseFeedHeader makes of the same bytes");
            }
            const std::string again = feedHeaderText(reader.header());
            if (again.size() > taken.size() || parseFeedHeader(again) != reader.header()) {
                fail("the header's own text does not read back to it");
            }
            break;
        }
        case FeedHeaderReader::State::NotAFeed:
            if (reader.taken() == 0 || reader.taken() > kFeedHeaderLimit) {
                fail("turned away after no byte, or after more than the limit");
            }
            // Turned away at the first byte that shows it: everything before it could still be a header.
            if (!mayBecomeMagic(taken.substr(0, taken.size() - 1)) ||
                taken.substr(0, taken.size() - 1).find("\n\n") != std::string_view::npos) {
                fail("turned away later than the byte that showed it");
            }
            if (mayBecomeMagic(taken) && taken.size() < kFeedHeaderLimit && !taken.ends_with("\n\n")) {
                fail("turned away what may still become a header");
            }
            if (taken.ends_with("\n\n") && parseFeedHeader(taken)) {
                fail("turned away a header that parseFeedHeader takes");
            }
            break;
        case FeedHeaderReader::State::More:
            if (reader.taken() != input.size() || input.size() >= kFeedHeaderLimit ||
                end != std::string_view::npos || !mayBecomeMagic(input)) {
                fail("waits for more where it should have judged");
            }
            break;
    }
}

// The controller's bytes after the header, through the driver and the reference.
void decodeTheRest(std::span<const uint8_t> rest, uint8_t cut) {
    FakeHost host;
    host.fake.port.openTarget = 0;  // eloConfig fails after installing the slots: all a run needs
    if (host.config() != elo::kResultFailed || host.record.processRawEvents == nullptr) {
        fail("eloConfig on a port that cannot open did not install the slots");
    }
    ByteRing reference{};
    reference.readPos = reference.data;
    reference.writePos = reference.data;
    std::vector<TouchEvent> expected;
    for (std::size_t at = 0, run = 0; at < rest.size(); ++run) {
        const std::size_t size = std::min<std::size_t>(1 + (cut + run * 7) % 64, rest.size() - at);
        const std::vector<uint8_t> bytes(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                         rest.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        host.events.clear();
        expected.clear();
        const auto count = static_cast<int32_t>(bytes.size());
        if (host.record.processRawEvents(&host.record, 0, count, bytes.data()) != elo::kResultOk) {
            fail("processRawEvents returned other than 0");
        }
        elo::testing::referenceProcess(reference, bytes.data(), count,
                                       [&expected](const TouchEvent &event) { expected.push_back(event); });
        if (host.events.size() != expected.size()) {
            fail("another number of events than the reference");
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!(host.events[i] == expected[i])) {
                fail("an event differs from the reference");
            }
        }
        if (host.ring.count != reference.count) {
            fail("the ring holds another count than the reference");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t cut = data[0];
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    FeedHeaderReader reader;
    for (const char byte : input) {
        if (reader.take(byte) != FeedHeaderReader::State::More) {
            break;
        }
    }
    checkHeader(input, reader);
    // Once judged, the reader takes no more.
    const std::size_t taken = reader.taken();
    const FeedHeaderReader::State judged = reader.state();
    if (judged != FeedHeaderReader::State::More && (reader.take('\n') != judged || reader.taken() != taken)) {
        fail("a judged reader took one more byte");
    }
    if (judged == FeedHeaderReader::State::Whole && reader.header().refused.empty()) {
        decodeTheRest(std::span(data + 1 + taken, size - 1 - taken), cut);
    }
    return 0;
}
