#include "mixed_stream.h"

#include <algorithm>

namespace elo::reliability {
namespace {

constexpr uint8_t kLead = 'U';
constexpr uint8_t kReportLetter = 'T';
// A 'T' right after a 'U' in noise would start a report: it becomes this.
constexpr uint8_t kNotReportLetter = 0xD4;
constexpr uint8_t kNearLetters[] = {'A', 'a', 'M', 'E', 'R', 't', 'u', 0xD4};

}  // namespace

uint64_t Random::next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

uint64_t foldEvent(uint64_t checksum, const TouchEvent &event) {
    const uint64_t packed = uint64_t{event.x} | uint64_t{event.y} << 16 | uint64_t{event.touching} << 32;
    return (checksum ^ packed) * 0x100000001b3u;
}

MixedStream::MixedStream(uint64_t seed, uint16_t xBase, uint16_t xSpan)
    : random_(seed), xBase_(xBase), xSpan_(xSpan) {
    segment_.reserve(32);
}

void MixedStream::fill(uint8_t *out, std::size_t n) {
    while (n > 0) {
        if (segmentAt_ == segment_.size()) {
            nextSegment();
        }
        const std::size_t take = std::min(n, segment_.size() - segmentAt_);
        std::copy_n(segment_.data() + segmentAt_, take, out);
        segmentAt_ += take;
        out += take;
        n -= take;
        if (segmentIsReport_ && segmentAt_ == segment_.size()) {
            ++reports_;
            checksum_ = foldEvent(checksum_, segmentEvent_);
            if (keepEvents_) {
                events_.push_back(segmentEvent_);
            }
            segmentIsReport_ = false;
        }
    }
}

void MixedStream::nextSegment() {
    segment_.clear();
    segmentAt_ = 0;
    segmentIsReport_ = false;
    const uint32_t kind = random_.below(100);
    if (kind < 45) {
        addReport();
    } else if (kind < 80) {
        addNoise(1 + random_.below(24));
    } else {
        addNearReport();
    }
}

// Noise leans towards the two bytes that matter, so that lone 'U's, lone
// 'T's and 'T' 'U' pairs are common in it.
void MixedStream::addNoise(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t pick = random_.below(8);
        pushFiltered(pick == 0 ? kLead : pick == 1 ? kReportLetter : random_.byte());
    }
}

// Packets that are not reports, a lone lead byte, or a report turned round.
void MixedStream::addNearReport() {
    switch (random_.below(3)) {
        case 0: {
            pushFiltered(kLead);
            const uint8_t letter = kNearLetters[random_.below(sizeof kNearLetters)];
            pushFiltered(letter);
            uint8_t sum = static_cast<uint8_t>(0xFF + letter);
            for (int i = 0; i < 7; ++i) {
                const uint8_t byte = random_.byte();
                pushFiltered(byte);
                sum = static_cast<uint8_t>(sum + byte);
            }
            pushFiltered(sum);
            break;
        }
        case 1:
            pushFiltered(kLead);
            break;
        default:
            pushFiltered(kReportLetter);
            pushFiltered(kLead);
            for (int i = 0; i < 8; ++i) {
                pushFiltered(random_.byte());
            }
            break;
    }
}

// A report with any status, the next x of this stream and any raw y; its
// bytes 7 to 9 are random, as the driver does not look at them.
void MixedStream::addReport() {
    const uint8_t status = random_.byte();
    const auto x = static_cast<uint16_t>(xBase_ + xStep_);
    xStep_ = static_cast<uint16_t>((xStep_ + 1) % xSpan_);
    const auto rawY = static_cast<uint16_t>(random_.next());
    segment_ = {kLead,
                kReportLetter,
                status,
                static_cast<uint8_t>(x & 0xFF),
                static_cast<uint8_t>(x >> 8),
                static_cast<uint8_t>(rawY & 0xFF),
                static_cast<uint8_t>(rawY >> 8),
                random_.byte(),
                random_.byte(),
                random_.byte()};
    segmentIsReport_ = true;
    segmentEvent_ = TouchEvent{6, 52, x, static_cast<uint16_t>(4096 - rawY),
                               static_cast<uint16_t>((status & 0x04) == 0 ? 1 : 0)};
    // The decoder takes a report whole: what follows it is judged afresh.
    previous_ = 0;
}

void MixedStream::pushFiltered(uint8_t byte) {
    if (previous_ == kLead && byte == kReportLetter) {
        byte = kNotReportLetter;
    }
    segment_.push_back(byte);
    previous_ = byte;
}

}  // namespace elo::reliability
