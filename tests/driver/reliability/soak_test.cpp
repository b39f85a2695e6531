// The soak: a long mixed stream through the loaded module in runs of varied
// sizes. Every report embedded in it must come out (their number and the
// checksum of their coordinates), and the process must not grow once warm.
// ELO_SOAK_BYTES sets the length: 10^8 bytes in a plain build, less under the
// sanitizers, which slow every byte down.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "mixed_stream.h"
#include "module_host.h"

namespace elo::reliability {
namespace {

constexpr std::size_t kSoakBytes = ELO_SOAK_BYTES;
constexpr std::size_t kWarmUpBytes = kSoakBytes / 20;
constexpr std::size_t kLongestRun = BYTE_RING_SIZE - 9;
// The driver allocates nothing and the sink keeps only a count and a checksum:
// after the warm-up the peak resident size may rise by page noise only.
constexpr long kMostGrowthKiB = 1024;

struct Tally {
    uint64_t events = 0;
    uint64_t checksum = kChecksumStart;
};

int32_t tallySink(InputDriverRecord *record, const TouchEvent *event) {
    Tally &tally = *reinterpret_cast<Tally *>(record->hostWord0);
    ++tally.events;
    tally.checksum = foldEvent(tally.checksum, *event);
    return 0;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Soak, EveryEmbeddedReportFoundAndMemoryFlat) {
    ConfigFunction eloConfig = nullptr;
    ASSERT_NO_THROW(eloConfig = loadedEloConfig());
    MemoryPort port;
    ByteRing ring{};
    Tally tally;
    InputDriverRecord record{};
    record.hostWord0 = reinterpret_cast<HostWord>(&tally);
    record.port = &port.port;
    record.ring = &ring;
    ASSERT_EQ(eloConfig(&record, tallySink), 0);

    MixedStream stream(0x50a4u, 0, 0xFFFF);
    Random runSizes(0x7e57u);
    std::vector<uint8_t> run(kLongestRun);
    long warmKiB = 0;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < kSoakBytes;) {
        // Sizes spread from a byte to nearly the ring, short ones the most.
        const uint32_t scale = runSizes.below(14);
        const std::size_t wanted = 1 + runSizes.below(std::min<uint32_t>(1u << scale, kLongestRun));
        const std::size_t n = std::min(wanted, kSoakBytes - sent);
        stream.fill(run.data(), n);
        record.processRawEvents(&record, 0, static_cast<int32_t>(n), run.data());
        if (sent < kWarmUpBytes && sent + n >= kWarmUpBytes) {
            warmKiB = peakResidentKiB();
        }
        sent += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long endKiB = peakResidentKiB();

    std::printf(
        "soak: %zu bytes, %llu reports embedded, %llu events, %.2f s, peak RSS %ld KiB after "
        "warm-up, %ld KiB at the end\n",
        kSoakBytes, static_cast<unsigned long long>(stream.reports()),
        static_cast<unsigned long long>(tally.events), seconds, warmKiB, endKiB);
    EXPECT_GT(stream.reports(), kSoakBytes / 50);
    EXPECT_EQ(tally.events, stream.reports());
    EXPECT_EQ(tally.checksum, stream.checksum());
    EXPECT_LE(ring.count, 9);
    EXPECT_LT(endKiB - warmKiB, kMostGrowthKiB);
}

}  // namespace
}  // namespace elo::reliability
