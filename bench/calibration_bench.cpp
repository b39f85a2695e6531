// How close the calibration brings a touch to the finger, over the whole screen, on the
// simulator's non-linear screen (a 4-wire panel off by 1.5 % of the axis) and on a linear one:
// the affine fit from the five marks, and the fit with the correction from the 9-, 16- and
// 25-mark grids. Each case is fitted from the marks' touches, then judged on a held-out grid of
// 16 x 16 points spread evenly over the whole active area, its edges included (none of them a
// mark of any count: the steps of 1/15 of the axis never meet the marks at 1/8, 1/32 or between),
// and along the rows and columns of a finer grid for folds. The figures come out as counters:
//   max_pct, rms_pct   the distance between the calibrated touch and the finger, % of the axis
//   max_px, rms_px     the same in pixels of a 1920x1080 screen
//   folds              points of the fine grid where a stroke along a row or a column turned back
//   corrected          how many of the seeds' fits kept a correction
// over kSeeds panels (each seed draws its own), the worst max and the RMS over all of them. With
// the noise on, each mark's touch is the simulator's resistive screen (jitter, spikes, a slide
// before the lift) taken as the calibration takes it: the median of the contact's reports (the
// bounce's lift report, which the debounce filter takes out before, is left out).
//
//   build/gcc/bench/calibration_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "calibration/calibration_fit.h"
#include "calibration/correction_fit.h"
#include "calibration/held_touch.h"
#include "simulator.h"
#include "touch/correction.h"

namespace {

using elo::calibration::PointPair;
using elo::sim::ScreenPoint;

constexpr double kAxis = 4095;
constexpr int kHeldOut = 16;  // 16 x 16 points, from edge to edge, none on a mark of any count
constexpr int kFoldSteps = 256;
constexpr uint32_t kSeeds = 16;
constexpr double kPixelsX = 1920;
constexpr double kPixelsY = 1080;

struct Case {
    int marks;
    bool nonLinear;
    bool noise;
};

struct Calibration {
    elo::touch::AffineMatrix matrix;
    std::optional<elo::touch::Correction> correction;

    elo::touch::Point apply(elo::touch::Point raw) const {
        const elo::touch::Point p = matrix.apply(raw);
        return correction ? correction->apply(p) : p;
    }
};

// What the controller reads for a finger at `p`, within its range.
elo::touch::Point reading(const elo::sim::GestureSetting &setting, ScreenPoint p) {
    const ScreenPoint read = elo::sim::screenReading(setting, p);
    return {std::clamp(read.x, 0.0, kAxis), std::clamp(read.y, 0.0, kAxis)};
}

// The marks' touches: exactly where the screen reads each mark, or through the resistive noise.
std::vector<PointPair> touches(const Case &c, const elo::sim::GestureSetting &setting, uint32_t seed) {
    const std::vector<ScreenPoint> marks = elo::sim::calibrationMarks(c.marks);
    std::vector<PointPair> pairs;
    if (!c.noise) {
        for (const ScreenPoint &mark : marks) {
            pairs.push_back({reading(setting, mark), {mark.x, mark.y}});
        }
        return pairs;
    }
    elo::calibration::TouchAverager averager;
    for (const elo::sim::TrueReport &each : elo::sim::resistiveReports(
             elo::sim::Gesture::Calibration, elo::sim::ResistiveScreen{}, seed, setting)) {
        if (each.kind == elo::sim::ReportKind::BounceLift) {
            continue;
        }
        const bool touching = each.kind != elo::sim::ReportKind::Lift;
        const elo::touch::TouchPoint point{each.report.x, 4096 - each.report.rawY, touching};
        if (const std::optional<elo::touch::Point> held = averager.add(point)) {
            const ScreenPoint mark = marks[pairs.size()];
            pairs.push_back({*held, {mark.x, mark.y}});
        }
    }
    return pairs;
}

std::optional<Calibration> calibrate(const std::vector<PointPair> &pairs, int marks) {
    Calibration calibration;
    try {
        calibration.matrix = elo::calibration::fitCalibration(pairs).matrix;
        if (marks >= 9) {
            calibration.correction = elo::calibration::fitCorrection(pairs, calibration.matrix).correction;
        }
    } catch (const std::exception &) {
        return std::nullopt;
    }
    return calibration;
}

struct Judged {
    double maxPercent = 0, sumPercentSquares = 0, maxPixels = 0, sumPixelSquares = 0;
    int points = 0, folds = 0, corrected = 0, refused = 0;
};

void judge(const Calibration &calibration, const elo::sim::GestureSetting &setting, Judged &j) {
    for (int row = 0; row < kHeldOut; ++row) {
        for (int column = 0; column < kHeldOut; ++column) {
            const ScreenPoint finger{kAxis * column / (kHeldOut - 1), kAxis * row / (kHeldOut - 1)};
            const elo::touch::Point p = calibration.apply(reading(setting, finger));
            const double dx = p.x - finger.x, dy = p.y - finger.y;
            const double percent = std::hypot(dx, dy) * 100 / kAxis;
            const double pixels = std::hypot(dx * kPixelsX / kAxis, dy * kPixelsY / kAxis);
            j.maxPercent = std::max(j.maxPercent, percent);
            j.maxPixels = std::max(j.maxPixels, pixels);
            j.sumPercentSquares += percent * percent;
            j.sumPixelSquares += pixels * pixels;
            ++j.points;
        }
    }
    for (int line = 0; line <= 16; ++line) {
        const double across = kAxis * line / 16;
        double lastX = -1e9, lastY = -1e9;
        for (int step = 0; step <= kFoldSteps; ++step) {
            const double along = kAxis * step / kFoldSteps;
            const double x = calibration.apply(reading(setting, {along, across})).x;
            const double y = calibration.apply(reading(setting, {across, along})).y;
            j.folds += (x <= lastX) + (y <= lastY);
            lastX = x;
            lastY = y;
        }
    }
}

void BM_Calibration(benchmark::State &state, Case c) {
    Judged judged;
    for (auto _ : state) {
        judged = {};
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
            elo::sim::GestureSetting setting;
            setting.marks = c.marks;
            setting.skew = elo::sim::kGridSkew;  // one sensor for every count of marks
            if (c.nonLinear) {
                setting.panel = elo::sim::panelDistortion(seed);
            }
            const std::optional<Calibration> calibration = calibrate(touches(c, setting, seed), c.marks);
            if (!calibration) {
                ++judged.refused;
                continue;
            }
            judged.corrected += calibration->correction.has_value();
            judge(*calibration, setting, judged);
        }
        benchmark::DoNotOptimize(judged);
    }
    const double points = std::max(judged.points, 1);
    state.counters["max_pct"] = judged.maxPercent;
    state.counters["rms_pct"] = std::sqrt(judged.sumPercentSquares / points);
    state.counters["max_px"] = judged.maxPixels;
    state.counters["rms_px"] = std::sqrt(judged.sumPixelSquares / points);
    state.counters["folds"] = judged.folds;
    state.counters["corrected"] = judged.corrected;
    state.counters["refused"] = judged.refused;
}

// The linear screen with the correction against the affine fit alone, from the same 25 touches:
// the largest difference over the held-out grid, in % of the axis (at most 0.05 wanted).
void BM_LinearScreenCorrectionAgainstAffine(benchmark::State &state, bool noise) {
    double largest = 0;
    int corrected = 0;
    for (auto _ : state) {
        largest = 0;
        corrected = 0;
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
            const elo::sim::GestureSetting setting{25, std::nullopt, elo::sim::kGridSkew};
            const std::vector<PointPair> pairs = touches({25, false, noise}, setting, seed);
            const std::optional<Calibration> full = calibrate(pairs, 25);
            if (!full) {
                continue;
            }
            corrected += full->correction.has_value();
            const Calibration affine{full->matrix, std::nullopt};
            for (int row = 0; row < kHeldOut; ++row) {
                for (int column = 0; column < kHeldOut; ++column) {
                    const ScreenPoint finger{kAxis * column / (kHeldOut - 1), kAxis * row / (kHeldOut - 1)};
                    const elo::touch::Point raw = reading(setting, finger);
                    const elo::touch::Point a = affine.apply(raw), b = full->apply(raw);
                    largest = std::max(largest, std::hypot(a.x - b.x, a.y - b.y) * 100 / kAxis);
                }
            }
        }
        benchmark::DoNotOptimize(largest);
    }
    state.counters["diff_max_pct"] = largest;
    state.counters["corrected"] = corrected;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Calibration, nonlinear_5_affine, Case{5, true, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_9_corrected, Case{9, true, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_16_corrected, Case{16, true, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_25_corrected, Case{25, true, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_noise_5_affine, Case{5, true, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_noise_9_corrected, Case{9, true, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_noise_16_corrected, Case{16, true, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, nonlinear_noise_25_corrected, Case{25, true, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, linear_5_affine, Case{5, false, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, linear_25_corrected, Case{25, false, false})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, linear_noise_5_affine, Case{5, false, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_Calibration, linear_noise_25_corrected, Case{25, false, true})->Iterations(1);
BENCHMARK_CAPTURE(BM_LinearScreenCorrectionAgainstAffine, exact, false)->Iterations(1);
BENCHMARK_CAPTURE(BM_LinearScreenCorrectionAgainstAffine, noise, true)->Iterations(1);

BENCHMARK_MAIN();
