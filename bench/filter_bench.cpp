// The touch filters against the true path of the simulator's resistive screen, every filter off
// (--raw) beside the defaults, and their cost per event. The quality figures come out as counters of the
// BM_Quality runs (one pass over every gesture on 100 seeds of the screen):
//   rest_rms      RMS error (controller units) of the points of a finger at rest
//   steady_rms    the same, from 50 ms into each rest on
//   still_rms     steady_rms of the touches that never move (tap, calibration)
//   motion_rms    RMS error of the points of a moving finger, against where the finger is when the
//                 point goes out (so a point held back or smoothed late counts its lag)
//   spikes        points that went out from the screen's spike reports
//   slides        points that went out from the slide before a lift
//   bounces       lifts that went out for the screen's bounces
//   lift_err      mean distance of each contact's lift from the finger's last point
//   lag_ms        mean lag along the stroke, in its middle half, in ms (stroke_speed units/ms)
//   contacts      touch-downs that went out, against the gestures' true contacts
// BM_Feel runs every case of feel_measure.h (the gestures a user makes, on six screens, 20 seeds
// each) through the chain, raw beside the defaults, and gives what a user feels as its counters
// (feel_measure.cpp names them; the README's "Touch filters" reads them).
// BM_Filter* time the filter stages on the same reports, one event at a time, as the tool feeds it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "feel_measure.h"
#include "filter_invariants.h"
#include "simulator.h"
#include "touch/filter_settings.h"
#include "touch/transform.h"

namespace {

using elo::sim::Gesture;
using elo::sim::ReportKind;
using elo::sim::TrueReport;
using elo::touch::FilterSettings;
using elo::touch::testing::Emitted;
using elo::touch::testing::FilterRun;
using elo::touch::testing::TimedTouch;

// A report is 10 bytes of 10 bits at 9600 baud.
constexpr double kReportMicros = 10.0 * 10.0 * 1e6 / 9600.0;
constexpr uint32_t kSeeds = 100;
// A finger still this long is steady: the first reports of a rest (a touch-down's, or the
// arrival after a motion) are what any causal smoothing must start from.
constexpr uint64_t kSteadyAfterMicros = 50'000;

struct Sample {
    TrueReport truth;
    TimedTouch touch;
};

// The screen's reports with their times on the line, decoded as the driver and the tool do.
std::vector<Sample> samplesOf(Gesture gesture, uint32_t seed) {
    std::vector<Sample> samples;
    double micros = 0;
    for (const TrueReport &report : elo::sim::resistiveReports(gesture, elo::sim::ResistiveScreen{}, seed)) {
        micros += kReportMicros + static_cast<double>(report.pauseBefore.count());
        const TouchEvent event = {6, 52, report.report.x, static_cast<uint16_t>(4096 - report.report.rawY),
                                  static_cast<uint16_t>((report.report.status & 0x04) == 0 ? 1 : 0)};
        samples.push_back(
            {report,
             {static_cast<uint64_t>(std::lround(micros)), elo::touch::TouchTransform{}.apply(event)}});
    }
    return samples;
}

struct Run {
    std::vector<Sample> samples;
    Gesture gesture;
    // For each report, since when the finger has been still where it is (its arrival there, or
    // the touch-down).
    std::vector<uint64_t> stillSince;
};

bool moving(const std::vector<Sample> &samples, std::size_t i);

std::vector<uint64_t> stillSinceOf(const std::vector<Sample> &samples) {
    std::vector<uint64_t> since(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const bool touchDown = i == 0 || !samples[i - 1].truth.fingerDown;
        since[i] = touchDown || moving(samples, i) ? samples[i].touch.micros : since[i - 1];
    }
    return since;
}

const std::vector<Run> &runs() {
    static const std::vector<Run> all = [] {
        std::vector<Run> made;
        for (const Gesture gesture : {Gesture::Tap, Gesture::Stroke, Gesture::Circle, Gesture::Calibration}) {
            for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
                std::vector<Sample> samples = samplesOf(gesture, seed);
                std::vector<uint64_t> since = stillSinceOf(samples);
                made.push_back({std::move(samples), gesture, std::move(since)});
            }
        }
        return made;
    }();
    return all;
}

// The finger moves at a report when it is elsewhere than at the contact's report before (spikes,
// which leave the finger where it is, aside).
bool moving(const std::vector<Sample> &samples, std::size_t i) {
    std::size_t before = i;
    while (before > 0 && samples[before - 1].truth.kind == ReportKind::Spike) {
        --before;
    }
    if (before == 0 || !samples[before - 1].truth.fingerDown) {
        return false;  // the touch-down
    }
    const TrueReport &now = samples[i].truth;
    const TrueReport &then = samples[before - 1].truth;
    return now.trueX != then.trueX || now.trueY != then.trueY;
}

// Where the finger is at `micros`: between two reports of a moving finger, on the line joining
// their true points.
std::pair<double, double> fingerAt(const std::vector<Sample> &samples, uint64_t micros) {
    std::size_t i = 0;
    while (i + 1 < samples.size() && samples[i + 1].touch.micros <= micros) {
        ++i;
    }
    const TrueReport &now = samples[i].truth;
    if (i + 1 < samples.size() && samples[i + 1].truth.fingerDown && micros > samples[i].touch.micros) {
        const TrueReport &next = samples[i + 1].truth;
        const double share = static_cast<double>(micros - samples[i].touch.micros) /
                             static_cast<double>(samples[i + 1].touch.micros - samples[i].touch.micros);
        return {now.trueX + (next.trueX - now.trueX) * share, now.trueY + (next.trueY - now.trueY) * share};
    }
    return {now.trueX, now.trueY};
}

struct Quality {
    double restSquares = 0;
    double restCount = 0;
    double steadySquares = 0;
    double steadyCount = 0;
    double touchSteadySquares = 0;  // of the gestures whose finger never moves
    double touchSteadyCount = 0;
    double motionSquares = 0;
    double motionCount = 0;
    double spikes = 0;
    double slides = 0;
    double bounces = 0;
    double liftError = 0;
    double lifts = 0;
    double lagMs = 0;
    double lagCount = 0;
    double contacts = 0;
    double trueContacts = 0;
};

void measure(const Run &run, const FilterSettings &settings, Quality &q) {
    const std::vector<Sample> &samples = run.samples;
    std::vector<TimedTouch> input;
    for (const Sample &s : samples) {
        input.push_back(s.touch);
        q.trueContacts += s.truth.kind == ReportKind::Lift ? 1 : 0;
    }
    const std::vector<Emitted> emitted =
        elo::touch::testing::runChain(settings, input, input.back().micros + 1'000'000);
    // The stroke's speed and direction, and the middle half of its path.
    const Sample &from = samples.front();
    std::size_t source = 0;
    bool inContact = false;
    for (const Emitted &e : emitted) {
        while (source < samples.size() && samples[source].touch.micros < e.touch.micros) {
            ++source;
        }
        const bool isLift = !e.touch.point.touching && inContact;
        if (e.touch.point.touching && !inContact) {
            ++q.contacts;
        }
        inContact = e.touch.point.touching;
        if (source == samples.size() || samples[source].touch.micros != e.touch.micros) {
            if (isLift) {  // a lift the chain made at the end of the stream
                ++q.lifts;
            }
            continue;
        }
        const TrueReport &truth = samples[source].truth;
        const double x = e.touch.point.x;
        const double y = e.touch.point.y;
        if (isLift) {
            if (truth.kind == ReportKind::BounceLift) {
                ++q.bounces;
            } else {
                q.liftError += std::hypot(x - truth.trueX, y - truth.trueY);
                ++q.lifts;
            }
            continue;
        }
        if (!e.touch.point.touching) {
            continue;
        }
        switch (truth.kind) {
            case ReportKind::Spike:
                ++q.spikes;
                continue;
            case ReportKind::Slide:
                ++q.slides;
                continue;
            default:
                break;
        }
        if (moving(samples, source)) {
            const auto [fx, fy] = fingerAt(samples, e.atMicros);
            const double error2 = (x - fx) * (x - fx) + (y - fy) * (y - fy);
            q.motionSquares += error2;
            ++q.motionCount;
            if (run.gesture == Gesture::Stroke) {
                const TrueReport &last = samples.back().truth;
                const double length =
                    std::hypot(last.trueX - from.truth.trueX, last.trueY - from.truth.trueY);
                const double along =
                    std::hypot(truth.trueX - from.truth.trueX, truth.trueY - from.truth.trueY);
                if (along > 0.25 * length && along < 0.75 * length) {
                    const double ux = (last.trueX - from.truth.trueX) / length;
                    const double uy = (last.trueY - from.truth.trueY) / length;
                    const double behind = (fx - x) * ux + (fy - y) * uy;
                    const double unitsPerMs = length / (31 * kReportMicros / 1000.0);
                    q.lagMs += behind / unitsPerMs;
                    ++q.lagCount;
                }
            }
        } else {
            const double error2 =
                (x - truth.trueX) * (x - truth.trueX) + (y - truth.trueY) * (y - truth.trueY);
            q.restSquares += error2;
            ++q.restCount;
            if (e.touch.micros - run.stillSince[source] >= kSteadyAfterMicros) {
                q.steadySquares += error2;
                ++q.steadyCount;
                if (run.gesture == Gesture::Tap || run.gesture == Gesture::Calibration) {
                    q.touchSteadySquares += error2;
                    ++q.touchSteadyCount;
                }
            }
        }
    }
}

void BM_Quality(benchmark::State &state, const FilterSettings &settings) {
    Quality q;
    for (auto _ : state) {
        q = Quality{};
        for (const Run &run : runs()) {
            measure(run, settings, q);
        }
    }
    state.counters["rest_rms"] = std::sqrt(q.restSquares / q.restCount);
    state.counters["steady_rms"] = std::sqrt(q.steadySquares / q.steadyCount);
    state.counters["still_rms"] = std::sqrt(q.touchSteadySquares / q.touchSteadyCount);
    state.counters["motion_rms"] = std::sqrt(q.motionSquares / q.motionCount);
    state.counters["spikes"] = q.spikes;
    state.counters["slides"] = q.slides;
    state.counters["bounces"] = q.bounces;
    state.counters["lift_err"] = q.liftError / q.lifts;
    state.counters["lag_ms"] = q.lagMs / q.lagCount;
    state.counters["contacts"] = q.contacts;
    state.counters["true_contacts"] = q.trueContacts;
    // The stroke: from (256, 512) to (3840, 3584) in 31 report intervals.
    state.counters["stroke_speed"] = std::hypot(3840 - 256, 3584 - 512) / (31 * kReportMicros / 1000.0);
}
BENCHMARK_CAPTURE(BM_Quality, raw, FilterSettings::off())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quality, defaults, FilterSettings::defaults())
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Every case of feel_measure.h through the chain under `settings`, and what a user feels of it.
elo::bench::feel::Figures feelOf(const FilterSettings &settings) {
    static const std::vector<elo::bench::feel::Case> cases = elo::bench::feel::makeCases(20);
    std::vector<std::vector<elo::bench::feel::Output>> outputs;
    for (const elo::bench::feel::Case &c : cases) {
        std::vector<TimedTouch> input;
        for (const elo::bench::feel::CaseReport &r : c.reports) {
            input.push_back({r.micros, r.point});
        }
        std::vector<elo::bench::feel::Output> &out = outputs.emplace_back();
        for (const Emitted &e :
             elo::touch::testing::runChain(settings, input, c.durationMicros + 1'000'000)) {
            out.push_back({e.touch.micros, e.atMicros, e.touch.point});
        }
    }
    return elo::bench::feel::measure(cases, outputs);
}

void BM_Feel(benchmark::State &state, const FilterSettings &settings) {
    elo::bench::feel::Figures figures;
    for (auto _ : state) {
        figures = feelOf(settings);
    }
    for (const auto &[name, value] : elo::bench::feel::figureRows(figures)) {
        state.counters[name] = value;
    }
}
BENCHMARK_CAPTURE(BM_Feel, raw, FilterSettings::off())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feel, defaults, FilterSettings::defaults())
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The smoothing's trade-off: the rest's RMS against the slow drag's lag, the defaults with each
// minimum cut-off and beta of a small grid (BM_FeelSmoothing/CUTOFF/BETA).
const bool kSmoothingSweep = [] {
    for (const double cutoff : {0.3, 0.5, 0.7, 1.0, 1.5}) {
        for (const double beta : {0.007, 0.015, 0.03}) {
            FilterSettings settings = FilterSettings::defaults();
            settings.smoothing.minCutoffHz = cutoff;
            settings.smoothing.beta = beta;
            char name[64];
            std::snprintf(name, sizeof name, "BM_FeelSmoothing/%.1f/%.3f", cutoff, beta);
            benchmark::RegisterBenchmark(name, BM_Feel, settings)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// The touch-down's trade-off: how long a touch-down is held to be judged against the spikes and
// contacts that then pass, the defaults with one setting changed at a time (0: that rule off) and
// with every touch-down judge off at once (BM_FeelHold/SETTING/VALUE). Only the figures the hold
// decides are given: with --benchmark_counters_tabular=true, one row a setting.
void BM_FeelHold(benchmark::State &state, const FilterSettings &settings) {
    elo::bench::feel::Figures f;
    for (auto _ : state) {
        f = feelOf(settings);
    }
    state.counters["down_med"] = f.downLatencyMedianMs;
    state.counters["down_p95"] = f.downLatencyP95Ms;
    state.counters["down_late"] = f.downLateShare;
    state.counters["lift_p95"] = f.liftLatencyP95Ms;
    state.counters["sp_down"] = f.spikesAtDown;
    state.counters["sp_pair"] = f.spikesPaired;
    state.counters["sp_one"] = f.spikesSingle;
    state.counters["sp_ghost"] = f.spikesGhost;
    state.counters["lost"] = f.contactsLost;
    state.counters["invented"] = f.contactsInvented;
    state.counters["split"] = f.contactsSplit;
    state.counters["merged"] = f.contactsMerged;
}

const bool kHoldSweep = [] {
    struct Point {
        const char *name;
        uint32_t value;
        void (*apply)(FilterSettings &, uint32_t);
    };
    const Point points[] = {
        {"defaults", 0, [](FilterSettings &, uint32_t) {}},
        {"spike-distance", 0, [](FilterSettings &s, uint32_t v) { s.spike.distance = v; }},
        {"spike-distance", 150, [](FilterSettings &s, uint32_t v) { s.spike.distance = v; }},
        {"spike-distance", 600, [](FilterSettings &s, uint32_t v) { s.spike.distance = v; }},
        {"spike-distance", 1000, [](FilterSettings &s, uint32_t v) { s.spike.distance = v; }},
        {"spike-hold-ms", 0, [](FilterSettings &s, uint32_t v) { s.spike.holdMs = v; }},
        {"spike-hold-ms", 5, [](FilterSettings &s, uint32_t v) { s.spike.holdMs = v; }},
        {"spike-hold-ms", 11, [](FilterSettings &s, uint32_t v) { s.spike.holdMs = v; }},
        {"spike-hold-ms", 40, [](FilterSettings &s, uint32_t v) { s.spike.holdMs = v; }},
        {"bounce-ms", 0, [](FilterSettings &s, uint32_t v) { s.debounce.bounceMs = v; }},
        {"bounce-ms", 11, [](FilterSettings &s, uint32_t v) { s.debounce.bounceMs = v; }},
        {"bounce-ms", 20, [](FilterSettings &s, uint32_t v) { s.debounce.bounceMs = v; }},
        {"bounce-ms", 50, [](FilterSettings &s, uint32_t v) { s.debounce.bounceMs = v; }},
        {"bounce-radius", 25, [](FilterSettings &s, uint32_t v) { s.debounce.bounceRadius = v; }},
        {"bounce-radius", 50, [](FilterSettings &s, uint32_t v) { s.debounce.bounceRadius = v; }},
        {"bounce-radius", 300, [](FilterSettings &s, uint32_t v) { s.debounce.bounceRadius = v; }},
        {"min-contact-ms", 15, [](FilterSettings &s, uint32_t v) { s.debounce.minContactMs = v; }},
        {"min-contact-ms", 30, [](FilterSettings &s, uint32_t v) { s.debounce.minContactMs = v; }},
        {"spike-distance+bounce-ms", 0,
         [](FilterSettings &s, uint32_t v) {
             s.spike.distance = v;
             s.debounce.bounceMs = v;
         }},
    };
    for (const Point &point : points) {
        FilterSettings settings = FilterSettings::defaults();
        point.apply(settings, point.value);
        char name[96];
        std::snprintf(name, sizeof name, "BM_FeelHold/%s/%u", point.name, point.value);
        benchmark::RegisterBenchmark(name, BM_FeelHold, settings)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// The cost of the chain per event: every report of every run pushed one at a time, woken when
// it asks, as the tool does.
void BM_Filter(benchmark::State &state, const FilterSettings &settings) {
    std::vector<TimedTouch> stream;
    uint64_t offset = 0;
    for (const Run &run : runs()) {
        for (const Sample &s : run.samples) {
            stream.push_back({s.touch.micros + offset, s.touch.point});
        }
        offset = stream.back().micros + 1'000'000;
    }
    std::vector<TimedTouch> out;
    out.reserve(64);
    for (auto _ : state) {
        FilterRun chain(settings);
        for (const TimedTouch &touch : stream) {
            for (auto due = chain.wakeAt(); due && *due <= touch.micros; due = chain.wakeAt()) {
                chain.wake(*due, out);
            }
            chain.push(touch, out);
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
        chain.finish(offset, out);
        out.clear();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(stream.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK_CAPTURE(BM_Filter, off, FilterSettings::off());
BENCHMARK_CAPTURE(BM_Filter, defaults, FilterSettings::defaults());

}  // namespace

BENCHMARK_MAIN();
