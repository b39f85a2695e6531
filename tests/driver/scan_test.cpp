// The fast search for report starts, every way this machine has, against a
// plain search that looks at one position after another: spans of each kind
// of line, laid at every alignment, searched in windows that start and stop
// on and beside the block edges, with pairs placed just outside the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "elo_internal.h"
#include "scan.h"

namespace elo::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// The rule itself: the first p in at .. last with 'U' at p and 'T' at p + 1.
std::size_t plainSearch(const uint8_t *bytes, std::size_t at, std::size_t last) {
    for (std::size_t p = at; p <= last; ++p) {
        if (bytes[p] == kLeadByte && bytes[p + 1] == kReportLetter) {
            return p;
        }
    }
    return last + 1;
}

struct Way {
    const char *name;
    ScanWay way;
};

const Way kWays[] = {
    {"lead byte search", ScanWay::LeadByteSearch},
    {"16-byte blocks", ScanWay::Blocks16},
    {"32-byte blocks", ScanWay::Blocks32},
};

// What a span is made of: per 100 bytes, how many are 'U' and how many 'T';
// the rest are drawn from every byte value.
struct SpanKind {
    const char *name;
    std::size_t length;
    int leadPercent;
    int letterPercent;
    uint32_t seed;
};

const SpanKind kSpanKinds[] = {
    {"random bytes", 600, 0, 0, 11},
    {"sparse pairs", 600, 2, 2, 12},
    {"lead bytes and letters", 300, 30, 30, 13},
    {"lead byte flood", 300, 95, 1, 14},
    {"letters only", 300, 0, 60, 15},
    {"short span", 40, 20, 20, 16},
    {"longer than the wide steps", 1500, 1, 1, 17},
};

Bytes makeSpan(const SpanKind &kind) {
    std::mt19937 random(kind.seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> anyByte(0, 255);
    Bytes span(kind.length);
    for (uint8_t &byte : span) {
        const int pick = percent(random);
        byte = pick < kind.leadPercent                        ? kLeadByte
               : pick < kind.leadPercent + kind.letterPercent ? kReportLetter
                                                              : static_cast<uint8_t>(anyByte(random));
    }
    return span;
}

// Window starts on and beside the edges of 16- and 32-byte blocks near the
// span's start, and two far into it.
std::vector<std::size_t> windowStarts(std::size_t last) {
    std::vector<std::size_t> starts;
    for (std::size_t base = 0; base <= 96; base += 16) {
        for (const std::size_t near : {base, base + 1, base + 7, base + 15}) {
            starts.push_back(near);
        }
    }
    starts.push_back(last / 2);
    starts.push_back(last - 20);
    std::erase_if(starts, [&](std::size_t at) { return at > last + 1; });
    return starts;
}

// Where a window from `at` stops (its last position + 1): every length up to
// a few blocks, lengths on and beside the wide steps, and the span's end.
std::vector<std::size_t> windowStops(std::size_t at, std::size_t last) {
    std::vector<std::size_t> stops;
    for (std::size_t length = 0; length <= 40; ++length) {
        stops.push_back(at + length);
    }
    for (const std::size_t length : {63U, 64U, 65U, 127U, 128U, 129U, 255U, 256U, 257U, 300U}) {
        stops.push_back(at + length);
    }
    std::erase_if(stops, [&](std::size_t stop) { return stop > last + 1 || stop == 0; });
    stops.push_back(last + 1);
    return stops;
}

void checkSpan(ScanWay way, const Bytes &span, const std::string &label) {
    // The span at every alignment against a 64-byte line, with room beside it.
    constexpr std::size_t kRoom = 64;
    std::vector<uint8_t> storage(span.size() + 3 * kRoom);
    const std::size_t last = span.size() - 2;
    for (std::size_t alignment = 0; alignment < 33; ++alignment) {
        const auto address = reinterpret_cast<uintptr_t>(storage.data());
        uint8_t *const bytes = storage.data() + (kRoom - address % kRoom) % kRoom + kRoom + alignment;
        std::copy(span.begin(), span.end(), bytes);
        for (const std::size_t at : windowStarts(last)) {
            // An empty window when the stop equals `at`.
            for (const std::size_t stop : windowStops(at, last)) {
                const std::size_t windowLast = stop - 1;
                ASSERT_EQ(findReportStartBy(way, bytes, at, windowLast), plainSearch(bytes, at, windowLast))
                    << label << ", alignment " << alignment << ", window " << at << " to " << windowLast;
            }
        }
    }
}

TEST(ReportStartScan, EveryWayFindsWhatThePlainSearchFinds) {
    int waysRun = 0;
    for (const Way &way : kWays) {
        if (!scanWayAvailable(way.way)) {
            continue;
        }
        ++waysRun;
        for (const SpanKind &kind : kSpanKinds) {
            checkSpan(way.way, makeSpan(kind), std::string(way.name) + ", " + kind.name);
        }
    }
    EXPECT_TRUE(scanWayAvailable(ScanWay::LeadByteSearch));
    EXPECT_GE(waysRun, 1);
}

// One pair in noise that holds none, at every position of the span, with a
// pair laid just before the window and one starting just past its last
// position: neither may be found.
TEST(ReportStartScan, EveryWayFindsALonePairWhereverItStandsAndNothingOutside) {
    constexpr std::size_t kSpan = 200;
    Bytes noise(kSpan + 4, 'x');
    for (std::size_t i = 0; i < noise.size(); i += 3) {
        noise[i] = kLeadByte;  // lead bytes that start nothing
    }
    for (const Way &way : kWays) {
        if (!scanWayAvailable(way.way)) {
            continue;
        }
        for (std::size_t alignment = 0; alignment < 32; ++alignment) {
            std::vector<uint8_t> storage(noise.size() + 64);
            uint8_t *const line = storage.data() + alignment;
            // The window is line[2] to line[kSpan + 1]; line[kSpan + 2] is read too.
            const std::size_t at = 2;
            const std::size_t last = kSpan + 1;
            for (std::size_t pair = at; pair <= last + 1; ++pair) {
                std::copy(noise.begin(), noise.end(), line);
                line[0] = kLeadByte;
                line[1] = kReportLetter;
                line[last + 1] = kLeadByte;
                line[last + 2] = kReportLetter;
                if (pair <= last) {
                    line[pair] = kLeadByte;
                    line[pair + 1] = kReportLetter;
                }
                const std::size_t expected = pair <= last ? pair : last + 1;
                ASSERT_EQ(plainSearch(line, at, last), expected);
                ASSERT_EQ(findReportStartBy(way.way, line, at, last), expected)
                    << way.name << ", alignment " << alignment << ", pair at " << pair;
            }
        }
    }
}

// The decoder's own search is one of the ways and agrees with the rule.
TEST(ReportStartScan, TheDecodersSearchAgreesWithThePlainSearch) {
    for (const SpanKind &kind : kSpanKinds) {
        const Bytes span = makeSpan(kind);
        const std::size_t last = span.size() - 2;
        for (const std::size_t at : windowStarts(last)) {
            ASSERT_EQ(findReportStart(span.data(), at, last), plainSearch(span.data(), at, last))
                << kind.name << ", from " << at;
        }
    }
}

// The held bytes of a ring, at most nine between calls (and up to fifteen
// here), wherever they lie and round the ring's end, with the call's first
// byte after them. The free slots hold pairs of their own, which never count.
TEST(ReportStartScan, EveryWayFindsWhatThePlainSearchFindsAmongHeldBytes) {
    std::mt19937 random(21);
    std::uniform_int_distribution<int> pick(0, 3);
    std::vector<uint8_t> ring(kRingBytes);
    const auto anyOf = [&] { return static_cast<uint8_t>("UTxU"[pick(random)]); };
    std::vector<std::size_t> readIndexes = {0, 1, 2, 4000, 4095, 4096};
    for (std::size_t back = 1; back <= 16; ++back) {
        readIndexes.push_back(kRingBytes - back);
    }
    for (const Way &way : kWays) {
        if (!scanWayAvailable(way.way)) {
            continue;
        }
        for (int fill = 0; fill < 40; ++fill) {
            std::generate(ring.begin(), ring.end(), anyOf);
            for (const std::size_t readIndex : readIndexes) {
                for (std::size_t held = 0; held < 16; ++held) {
                    for (const uint8_t next : {kReportLetter, kLeadByte, uint8_t{'x'}}) {
                        std::size_t expected = held;
                        for (std::size_t p = 0; p < held; ++p) {
                            const uint8_t after =
                                p + 1 < held ? ring[(readIndex + p + 1) % kRingBytes] : next;
                            if (ring[(readIndex + p) % kRingBytes] == kLeadByte && after == kReportLetter) {
                                expected = p;
                                break;
                            }
                        }
                        ASSERT_EQ(findReportStartAmongHeldBy(way.way, ring.data(), readIndex, held, next),
                                  expected)
                            << way.name << ", fill " << fill << ", held " << held << " from " << readIndex;
                        ASSERT_EQ(findReportStartAmongHeld(ring.data(), readIndex, held, next), expected);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace elo::testing
