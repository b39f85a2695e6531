// Throughput of the touch path: processRawEvents on noise, report and mixed
// streams handed over in runs of 1, 64 and 4096 bytes, side by side with the
// baselines it is judged against: memcpy of the same runs, the floor of only
// calling the sink once per report, and the byte-at-a-time reference model.
//
// Every benchmark processes its whole stream per iteration (the last run of a
// pass is shorter when the run size does not divide the stream) and reports
// bytes/s. The stream is fed over and over without resetting the ring, which
// is the steady state of a host; each stream is built so that its end joins
// its start without forming a report, so every pass must give exactly the
// stream's reports, and a benchmark that sees another count fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"
#include "reference_decoder.h"
#include "streams.h"

namespace {

using elo::bench::kMixed;
using elo::bench::kNoise;
using elo::bench::kReports;
using elo::bench::Stream;
using elo::testing::FakeHost;

const Stream &streamOf(int64_t kind) {
    static const Stream streams[] = {elo::bench::makeStream(kNoise), elo::bench::makeStream(kReports),
                                     elo::bench::makeStream(kMixed)};
    return streams[kind];
}

// The sink of every benchmark: it counts the event and keeps its fields alive,
// nothing more. The count lives where the record's second host word points.
struct SinkTally {
    uint64_t events = 0;
};

int32_t tallySink(InputDriverRecord *record, const TouchEvent *event) {
    benchmark::DoNotOptimize(event->x);
    benchmark::DoNotOptimize(event->y);
    benchmark::DoNotOptimize(event->touching);
    ++reinterpret_cast<SinkTally *>(record->hostWord1)->events;
    return 0;
}

void checkEvents(benchmark::State &state, const SinkTally &tally, const Stream &stream) {
    const uint64_t expected = static_cast<uint64_t>(state.iterations()) * stream.reports;
    if (tally.events != expected) {
        state.SkipWithError("the events counted differ from the reports in the stream");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
    state.counters["reports"] = static_cast<double>(stream.reports);
}

// Calls feed(bytes, n) for each run of the stream.
template <typename Feed>
void feedRuns(const Stream &stream, std::size_t runSize, Feed &&feed) {
    const uint8_t *bytes = stream.bytes.data();
    const std::size_t total = stream.bytes.size();
    for (std::size_t at = 0; at < total; at += runSize) {
        feed(bytes + at, std::min(runSize, total - at));
    }
}

// The driver as a host runs it: installed by eloConfig (the fake port plays the
// controller through the handshake), then fed through the record's slot.
void BM_Driver(benchmark::State &state) {
    const Stream &stream = streamOf(state.range(0));
    const auto runSize = static_cast<std::size_t>(state.range(1));
    FakeHost host;
    host.fake.controller = elo::testing::ControllerModel{};
    if (host.config() != 0) {
        state.SkipWithError("eloConfig failed on the fake controller");
        return;
    }
    SinkTally tally;
    host.record.hostWord1 = reinterpret_cast<HostWord>(&tally);
    host.record.eventSink = tallySink;
    InputDriverRecord *record = &host.record;
    for (auto _ : state) {
        feedRuns(stream, runSize, [record](const uint8_t *bytes, std::size_t n) {
            record->processRawEvents(record, 0, static_cast<int32_t>(n), bytes);
        });
    }
    checkEvents(state, tally, stream);
}

// The byte-at-a-time reference model on the same runs, calling the same sink.
void BM_Reference(benchmark::State &state) {
    const Stream &stream = streamOf(state.range(0));
    const auto runSize = static_cast<std::size_t>(state.range(1));
    static ByteRing ring;
    elo::ringReset(&ring);
    SinkTally tally;
    InputDriverRecord record{};
    record.hostWord1 = reinterpret_cast<HostWord>(&tally);
    record.eventSink = tallySink;
    const elo::testing::EventCallback onEvent = [&record](const TouchEvent &event) {
        record.eventSink(&record, &event);
    };
    for (auto _ : state) {
        feedRuns(stream, runSize, [&](const uint8_t *bytes, std::size_t n) {
            elo::testing::referenceProcess(ring, bytes, static_cast<int32_t>(n), onEvent);
        });
    }
    checkEvents(state, tally, stream);
}

// Moving the same runs: each run copied into a ring-sized buffer, end to end
// and wrapping as the ring would, so that every byte is written once.
void BM_Memcpy(benchmark::State &state) {
    const Stream &stream = streamOf(state.range(0));
    const auto runSize = static_cast<std::size_t>(state.range(1));
    static uint8_t target[elo::kRingSize];
    std::size_t at = 0;
    for (auto _ : state) {
        feedRuns(stream, runSize, [&](const uint8_t *bytes, std::size_t n) {
            if (at + n > sizeof target) {
                at = 0;
            }
            std::memcpy(target + at, bytes, n);
            at += n;
            benchmark::DoNotOptimize(target);
            benchmark::ClobberMemory();
        });
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

// The floor: only the sink calls that the stream's reports require, through
// the record's slot read anew each time, with an event already made.
void BM_SinkFloor(benchmark::State &state) {
    const Stream &stream = streamOf(state.range(0));
    SinkTally tally;
    InputDriverRecord record{};
    record.hostWord1 = reinterpret_cast<HostWord>(&tally);
    record.eventSink = tallySink;
    TouchEvent event{6, 52, 1, 2, 1};
    InputDriverRecord *recordPointer = &record;
    for (auto _ : state) {
        for (std::size_t i = 0; i < stream.reports; ++i) {
            benchmark::DoNotOptimize(recordPointer);
            recordPointer->eventSink(recordPointer, &event);
        }
    }
    checkEvents(state, tally, stream);
}

void streamsAndRuns(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream", "run"});
    for (const int64_t kind : {kNoise, kReports, kMixed}) {
        for (const int64_t run : {1, 64, 4096}) {
            b->Args({kind, run});
        }
    }
}

// The floor does not depend on how the stream is cut; noise has no reports.
void reportStreams(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream"});
    b->Arg(kReports);
    b->Arg(kMixed);
}

BENCHMARK(BM_Driver)->Apply(streamsAndRuns);
BENCHMARK(BM_Reference)->Apply(streamsAndRuns);
BENCHMARK(BM_Memcpy)->Apply(streamsAndRuns);
BENCHMARK(BM_SinkFloor)->Apply(reportStreams);

}  // namespace

BENCHMARK_MAIN();
