// Feeds one of the benchmark streams through the touch path a given number of
// times, in runs of a given size, for instruction counts under callgrind:
//
//   touch_count driver|reference noise|reports|mixed RUN PASSES
//
// The per-byte figure is the difference between two pass counts divided by
// the bytes of the extra passes, so that start-up and the stream's making
// cancel out.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elo_internal.h"
#include "fake_host.h"
#include "reference_decoder.h"
#include "streams.h"

namespace {

int32_t countingSink(InputDriverRecord *record, const TouchEvent * /*event*/) {
    ++*reinterpret_cast<unsigned long long *>(record->hostWord1);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: touch_count driver|reference noise|reports|mixed RUN PASSES\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        return usage();
    }
    const std::string path = argv[1];
    const std::string kind = argv[2];
    const long run = std::strtol(argv[3], nullptr, 10);
    const long passes = std::strtol(argv[4], nullptr, 10);
    if ((path != "driver" && path != "reference") || run <= 0 || passes < 0) {
        return usage();
    }
    elo::bench::StreamKind streamKind = elo::bench::kNoise;
    if (kind == "reports") {
        streamKind = elo::bench::kReports;
    } else if (kind == "mixed") {
        streamKind = elo::bench::kMixed;
    } else if (kind != "noise") {
        return usage();
    }
    const elo::bench::Stream stream = elo::bench::makeStream(streamKind);

    static ByteRing ring;
    elo::ringReset(&ring);
    unsigned long long events = 0;
    InputDriverRecord record{};
    record.ring = &ring;
    record.hostWord1 = reinterpret_cast<HostWord>(&events);
    record.eventSink = countingSink;
    record.processRawEvents = elo::eloProcessRawEvents;
    const elo::testing::EventCallback onEvent = [&record](const TouchEvent &event) {
        record.eventSink(&record, &event);
    };

    const bool throughDriver = path == "driver";
    const auto runSize = static_cast<std::size_t>(run);
    const std::size_t total = stream.bytes.size();
    for (long pass = 0; pass < passes; ++pass) {
        for (std::size_t at = 0; at < total; at += runSize) {
            const auto n = static_cast<int32_t>(runSize < total - at ? runSize : total - at);
            if (throughDriver) {
                record.processRawEvents(&record, 0, n, stream.bytes.data() + at);
            } else {
                elo::testing::referenceProcess(ring, stream.bytes.data() + at, n, onEvent);
            }
        }
    }
    const unsigned long long expected = static_cast<unsigned long long>(passes) * stream.reports;
    std::printf("%s %s run %ld: %ld passes of %zu bytes, %llu events\n", path.c_str(), kind.c_str(), run,
                passes, total, events);
    return events == expected ? 0 : 1;
}
