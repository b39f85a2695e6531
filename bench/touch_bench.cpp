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
//
// BM_Driver, BM_Reference, BM_Memcpy and BM_SinkFloor time each on its own.
// The BM_DriverVs* benchmarks give the ratios the targets are set in: they
// time a pass of the driver and a pass of the baseline back to back in every
// iteration and report the median of the per-iteration speedups.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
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

// A stream laid in storage of its own, at a cache-line boundary or a given
// number of bytes past one. Where the bytes lie matters to memcpy: its loads
// split no cache line when the stream starts at a boundary, and every other
// one when it starts 16 bytes past it, while the driver's scan lays its
// blocks out by itself. So that a figure does not depend on where the heap
// put a stream, the benchmarks place it: at a boundary, unless they say.
class PlacedStream {
public:
    static constexpr std::size_t kLine = 64;

    PlacedStream(const Stream &stream, std::size_t offset)
        : storage_(stream.bytes.size() + 2 * kLine), reports_(stream.reports), size_(stream.bytes.size()) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        bytes_ = storage_.data() + (kLine - address % kLine) % kLine + offset;
        std::copy(stream.bytes.begin(), stream.bytes.end(), bytes_);
    }
    const uint8_t *bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::size_t reports() const { return reports_; }

private:
    std::vector<uint8_t> storage_;
    std::size_t reports_;
    std::size_t size_;
    uint8_t *bytes_ = nullptr;
};

const PlacedStream &streamOf(int64_t kind, int64_t offset = 0) {
    static const Stream streams[] = {elo::bench::makeStream(kNoise), elo::bench::makeStream(kReports),
                                     elo::bench::makeStream(kMixed)};
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<PlacedStream>> placed;
    std::unique_ptr<PlacedStream> &entry = placed[{kind, offset}];
    if (!entry) {
        entry = std::make_unique<PlacedStream>(streams[kind], static_cast<std::size_t>(offset));
    }
    return *entry;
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

// Calls feed(bytes, n) for each run of the stream.
template <typename Feed>
void feedRuns(const PlacedStream &stream, std::size_t runSize, Feed &&feed) {
    const uint8_t *bytes = stream.bytes();
    const std::size_t total = stream.size();
    for (std::size_t at = 0; at < total; at += runSize) {
        feed(bytes + at, std::min(runSize, total - at));
    }
}

// Each of the following makes one pass over a stream in runs of a given size
// and counts the events it hands to the sink.

// The driver as a host runs it: installed by eloConfig (the fake port plays the
// controller through the handshake), then fed through the record's slot.
class DriverPass {
public:
    DriverPass(const PlacedStream &stream, std::size_t runSize) : stream_(stream), runSize_(runSize) {
        host_.fake.controller = elo::testing::ControllerModel{};
        ready_ = host_.config() == 0;
        host_.record.hostWord1 = reinterpret_cast<HostWord>(&tally_);
        host_.record.eventSink = tallySink;
    }
    const char *failure() const { return ready_ ? nullptr : "eloConfig failed on the fake controller"; }
    void run() {
        InputDriverRecord *record = &host_.record;
        feedRuns(stream_, runSize_, [record](const uint8_t *bytes, std::size_t n) {
            record->processRawEvents(record, 0, static_cast<int32_t>(n), bytes);
        });
    }
    uint64_t events() const { return tally_.events; }

private:
    const PlacedStream &stream_;
    std::size_t runSize_;
    FakeHost host_;
    SinkTally tally_;
    bool ready_ = false;
};

// The byte-at-a-time reference model on the same runs, calling the same sink.
class ReferencePass {
public:
    ReferencePass(const PlacedStream &stream, std::size_t runSize) : stream_(stream), runSize_(runSize) {
        elo::ringReset(&ring_);
        record_.hostWord1 = reinterpret_cast<HostWord>(&tally_);
        record_.eventSink = tallySink;
    }
    const char *failure() const { return nullptr; }
    void run() {
        const elo::testing::EventCallback onEvent = [this](const TouchEvent &event) {
            record_.eventSink(&record_, &event);
        };
        feedRuns(stream_, runSize_, [&](const uint8_t *bytes, std::size_t n) {
            elo::testing::referenceProcess(ring_, bytes, static_cast<int32_t>(n), onEvent);
        });
    }
    uint64_t events() const { return tally_.events; }

private:
    const PlacedStream &stream_;
    std::size_t runSize_;
    ByteRing ring_;
    InputDriverRecord record_{};
    SinkTally tally_;
};

// Moving the same runs: each run copied into a ring-sized buffer, end to end
// and wrapping as the ring would, so that every byte is written once. It
// hands on no events.
class MemcpyPass {
public:
    MemcpyPass(const PlacedStream &stream, std::size_t runSize) : stream_(stream), runSize_(runSize) {}
    const char *failure() const { return nullptr; }
    void run() {
        feedRuns(stream_, runSize_, [this](const uint8_t *bytes, std::size_t n) {
            if (at_ + n > sizeof target_) {
                at_ = 0;
            }
            std::memcpy(target_ + at_, bytes, n);
            at_ += n;
            benchmark::DoNotOptimize(target_);
            benchmark::ClobberMemory();
        });
    }
    uint64_t events() const { return 0; }

private:
    const PlacedStream &stream_;
    std::size_t runSize_;
    alignas(64) uint8_t target_[elo::kRingSize];
    std::size_t at_ = 0;
};

// The floor: only the sink calls that the stream's reports require, through
// the record's slot read anew each time, with an event already made. How the
// stream is cut does not matter to it.
class FloorPass {
public:
    FloorPass(const PlacedStream &stream, std::size_t /*runSize*/) : reports_(stream.reports()) {
        record_.hostWord1 = reinterpret_cast<HostWord>(&tally_);
        record_.eventSink = tallySink;
    }
    const char *failure() const { return nullptr; }
    void run() {
        InputDriverRecord *recordPointer = &record_;
        for (std::size_t i = 0; i < reports_; ++i) {
            benchmark::DoNotOptimize(recordPointer);
            recordPointer->eventSink(recordPointer, &event_);
        }
    }
    uint64_t events() const { return tally_.events; }

private:
    std::size_t reports_;
    InputDriverRecord record_{};
    SinkTally tally_;
    TouchEvent event_{6, 52, 1, 2, 1};
};

// Every pass must hand on exactly the stream's reports (memcpy none).
bool eventsAreRight(uint64_t events, uint64_t passes, const PlacedStream &stream, bool handsOnEvents) {
    return events == (handsOnEvents ? passes * stream.reports() : 0);
}

template <typename Pass>
constexpr bool kHandsOnEvents = !std::is_same_v<Pass, MemcpyPass>;

// Bytes/s of one kind of pass on its own.
template <typename Pass>
void runAlone(benchmark::State &state, std::size_t runSize) {
    const PlacedStream &stream = streamOf(state.range(0));
    auto pass = std::make_unique<Pass>(stream, runSize);
    if (const char *failure = pass->failure()) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        pass->run();
    }
    if (!eventsAreRight(pass->events(), static_cast<uint64_t>(state.iterations()), stream,
                        kHandsOnEvents<Pass>)) {
        state.SkipWithError("the events counted differ from the reports in the stream");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.counters["reports"] = static_cast<double>(stream.reports());
}

double median(std::vector<double> &values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The driver and a baseline side by side: each iteration times one pass of
// each, back to back, so that both see the machine in the same state (this
// VM's speed drifts from second to second). The counter `speedup` is the
// median over the iterations of the baseline's time over the driver's (2
// means the driver took half as long); `driver_ns` and `baseline_ns` are the
// median times of the two passes. The iteration time is the driver's.
template <typename Baseline>
void sideBySide(benchmark::State &state, int64_t offset = 0) {
    using Clock = std::chrono::steady_clock;
    const PlacedStream &stream = streamOf(state.range(0), offset);
    const auto runSize = static_cast<std::size_t>(state.range(1));
    auto driver = std::make_unique<DriverPass>(stream, runSize);
    auto baseline = std::make_unique<Baseline>(stream, runSize);
    if (const char *failure = driver->failure()) {
        state.SkipWithError(failure);
        return;
    }
    std::vector<double> ratios;
    std::vector<double> driverTimes;
    std::vector<double> baselineTimes;
    for (auto _ : state) {
        const auto start = Clock::now();
        driver->run();
        const auto driverDone = Clock::now();
        baseline->run();
        const auto baselineDone = Clock::now();
        const std::chrono::duration<double> driverTime = driverDone - start;
        const std::chrono::duration<double> baselineTime = baselineDone - driverDone;
        state.SetIterationTime(driverTime.count());
        ratios.push_back(baselineTime.count() / driverTime.count());
        driverTimes.push_back(driverTime.count());
        baselineTimes.push_back(baselineTime.count());
    }
    const auto passes = static_cast<uint64_t>(state.iterations());
    if (!eventsAreRight(driver->events(), passes, stream, true) ||
        !eventsAreRight(baseline->events(), passes, stream, kHandsOnEvents<Baseline>)) {
        state.SkipWithError("the events counted differ from the reports in the stream");
        return;
    }
    state.counters["speedup"] = median(ratios);
    // The medians of the two passes' times, in ns, to tell which side moved.
    state.counters["driver_ns"] = median(driverTimes) * 1e9;
    state.counters["baseline_ns"] = median(baselineTimes) * 1e9;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_Driver(benchmark::State &state) {
    runAlone<DriverPass>(state, static_cast<std::size_t>(state.range(1)));
}
void BM_Reference(benchmark::State &state) {
    runAlone<ReferencePass>(state, static_cast<std::size_t>(state.range(1)));
}
void BM_Memcpy(benchmark::State &state) {
    runAlone<MemcpyPass>(state, static_cast<std::size_t>(state.range(1)));
}
void BM_SinkFloor(benchmark::State &state) {
    runAlone<FloorPass>(state, 0);
}
void BM_DriverVsMemcpy(benchmark::State &state) {
    sideBySide<MemcpyPass>(state, state.range(2));
}
void BM_DriverVsReference(benchmark::State &state) {
    sideBySide<ReferencePass>(state);
}
void BM_DriverVsSinkFloor(benchmark::State &state) {
    sideBySide<FloorPass>(state);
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

// Every stream and run at a cache-line boundary, and noise in 4 KiB runs also
// 16 bytes past one.
void placedStreamsAndRuns(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream", "run", "offset"});
    for (const int64_t kind : {kNoise, kReports, kMixed}) {
        for (const int64_t run : {1, 64, 4096}) {
            b->Args({kind, run, 0});
        }
    }
    b->Args({kNoise, 4096, 16});
}

void reportStreamsAndRuns(benchmark::internal::Benchmark *b) {
    b->ArgNames({"stream", "run"});
    for (const int64_t kind : {kReports, kMixed}) {
        for (const int64_t run : {64, 4096}) {
            b->Args({kind, run});
        }
    }
}

BENCHMARK(BM_Driver)->Apply(streamsAndRuns);
BENCHMARK(BM_Reference)->Apply(streamsAndRuns);
BENCHMARK(BM_Memcpy)->Apply(streamsAndRuns);
BENCHMARK(BM_SinkFloor)->Apply(reportStreams);
BENCHMARK(BM_DriverVsMemcpy)->Apply(placedStreamsAndRuns)->UseManualTime();
BENCHMARK(BM_DriverVsReference)->Apply(streamsAndRuns)->UseManualTime();
BENCHMARK(BM_DriverVsSinkFloor)->Apply(reportStreamsAndRuns)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
