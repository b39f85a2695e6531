// The byte streams that the touch path is measured on: noise, back-to-back
// reports, and reports with noise between them. Each stream ends so that it
// may follow itself without forming a report, so a stream fed over and over
// gives exactly its reports on every pass.
#ifndef ELO_BENCH_STREAMS_H
#define ELO_BENCH_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"

namespace elo::bench {

constexpr std::size_t kStreamBytes = 64 * 1024;

enum StreamKind : int { kNoise, kReports, kMixed };

// Bytes among which no 'U' is directly followed by 'T'. Lone 'U's stay in (about
// one byte in 256), as on a real line. The last byte is never 'U' and the first
// never 'T', so noise may follow noise or a report's end.
inline std::vector<uint8_t> makeNoise(std::mt19937 &random, std::size_t n) {
    std::vector<uint8_t> noise(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < n; ++i) {
        auto value = static_cast<uint8_t>(byte(random));
        const bool afterLead = i > 0 && noise[i - 1] == elo::kLeadByte;
        if (value == elo::kReportLetter && (afterLead || i == 0)) {
            value = 0;
        }
        if (value == elo::kLeadByte && i + 1 == n) {
            value = 0;
        }
        noise[i] = value;
    }
    return noise;
}

// Reports with distinct coordinates, contact and no contact in turn.
inline void appendReport(std::vector<uint8_t> &stream, std::size_t index) {
    const auto status = static_cast<uint8_t>(index % 2 == 0 ? 0x00 : elo::kNoContactBit);
    const auto x = static_cast<uint16_t>(index % 4096);
    const auto rawY = static_cast<uint16_t>((index * 7) % 4096);
    const auto report = elo::testing::makeReport(status, x, rawY);
    stream.insert(stream.end(), report.begin(), report.end());
}

struct Stream {
    std::vector<uint8_t> bytes;
    std::size_t reports = 0;
};

inline Stream makeStream(StreamKind kind) {
    std::mt19937 random(0xE10);
    Stream stream;
    switch (kind) {
        case kNoise:
            stream.bytes = makeNoise(random, kStreamBytes);
            break;
        case kReports:
            while (stream.bytes.size() + elo::kPacketSize <= kStreamBytes) {
                appendReport(stream.bytes, stream.reports++);
            }
            break;
        case kMixed: {
            // Each report is preceded by 0 to 20 bytes of noise.
            std::uniform_int_distribution<std::size_t> gap(0, 20);
            while (stream.bytes.size() + 20 + elo::kPacketSize <= kStreamBytes) {
                const auto noise = makeNoise(random, gap(random));
                stream.bytes.insert(stream.bytes.end(), noise.begin(), noise.end());
                appendReport(stream.bytes, stream.reports++);
            }
            break;
        }
    }
    return stream;
}

}  // namespace elo::bench

#endif  // ELO_BENCH_STREAMS_H
