// A controller's byte stream as a bad line delivers it: touch reports among
// noise and near-reports (replies and other packets, lone lead bytes, the
// report letter on its own), from a seeded generator, so that a test can
// replay any amount of it without storing it and still know exactly which
// reports it embedded.
#ifndef ELO_TESTS_RELIABILITY_MIXED_STREAM_H
#define ELO_TESTS_RELIABILITY_MIXED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input_driver.h"

namespace elo::reliability {

// A small, fast generator (splitmix64): the same seed gives the same stream.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // A value in 0 .. bound - 1.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

private:
    uint64_t state_;
};

// An order-sensitive checksum of events: start from kChecksumStart and fold
// in each event's x, y and contact flag.
inline constexpr uint64_t kChecksumStart = 0xcbf29ce484222325u;
uint64_t foldEvent(uint64_t checksum, const TouchEvent &event);

class MixedStream {
public:
    // Reports carry x values from xBase on (xBase + 0 .. xBase + xSpan - 1,
    // in turn), so that streams of different devices never share an x.
    MixedStream(uint64_t seed, uint16_t xBase, uint16_t xSpan);

    // The next `n` bytes of the stream.
    void fill(uint8_t *out, std::size_t n);

    // The reports whose last byte has been handed out so far: their number,
    // the checksum of the events they must give, and (when kept) the events.
    uint64_t reports() const { return reports_; }
    uint64_t checksum() const { return checksum_; }
    void keepEvents(bool keep) { keepEvents_ = keep; }
    const std::vector<TouchEvent> &events() const { return events_; }

private:
    void nextSegment();
    void addNoise(std::size_t n);
    void addNearReport();
    void addReport();
    void pushFiltered(uint8_t byte);

    Random random_;
    uint16_t xBase_;
    uint16_t xSpan_;
    uint16_t xStep_ = 0;

    // The segment being handed out: noise, a near-report or one report.
    std::vector<uint8_t> segment_;
    std::size_t segmentAt_ = 0;
    bool segmentIsReport_ = false;
    TouchEvent segmentEvent_{};
    uint8_t previous_ = 0;  // the last byte of noise, to keep 'U' 'T' out of it

    uint64_t reports_ = 0;
    uint64_t checksum_ = kChecksumStart;
    bool keepEvents_ = false;
    std::vector<TouchEvent> events_;
};

}  // namespace elo::reliability

#endif  // ELO_TESTS_RELIABILITY_MIXED_STREAM_H
