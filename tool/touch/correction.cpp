/*
 * Evaluates the shift polynomials and judges whether a correction is usable. A point is first
 * scaled to the centred range, then evaluate() gives one table's shift together with its slopes.
 * shift() and largestShift() need only the value, while correctionRefusal() also uses the slopes
 * to find folds. shift() checks nothing itself, so a table has to be put to correctionRefusal()
 * beforehand.
 */
#include "touch/correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace elo::touch {

namespace {

constexpr double kHalfAxis = kAxisMax / 2.0;
// The grid the shift and the slopes are judged on: 128 steps of each axis. The shift is bounded
// (kCorrectionLimitPercent), so the slopes of its polynomial change by less than the margins of
// the fold rule between two points of the grid.
constexpr int kCheckSteps = 128;
constexpr double kLeastAlongSlope = 0.6;
constexpr double kMostAcrossSlope = 0.2;

// The polynomial of `table` at (sx, sy), with its slopes along sx and sy.
struct Value {
    double value = 0;
    double alongX = 0;
    double alongY = 0;
};

Value evaluate(const CorrectionTable &table, double sx, double sy) {
    std::array<double, kCorrectionPowers> px{}, py{}, dx{}, dy{};
    px[0] = py[0] = 1;
    for (std::size_t i = 1; i < kCorrectionPowers; ++i) {
        px[i] = px[i - 1] * sx;
        py[i] = py[i - 1] * sy;
        // The power rule: the slope of s^i is i * s^(i-1). Index 0 is left at its initial zero, as
        // a constant has no slope.
        dx[i] = static_cast<double>(i) * px[i - 1];
        dy[i] = static_cast<double>(i) * py[i - 1];
    }
    Value v;
    for (std::size_t j = 0; j < kCorrectionPowers; ++j) {
        for (std::size_t i = 0; i < kCorrectionPowers; ++i) {
            const double c = table[j][i];
            v.value += c * px[i] * py[j];
            v.alongX += c * dx[i] * py[j];
            v.alongY += c * px[i] * dy[j];
        }
    }
    return v;
}

// Clamping comes before scaling, which is what holds the shift at its edge value outside the
// screen: with an axis ending at 4095, both 4095 and 5000 give 1.
double centred(double value) {
    return (std::clamp(value, double{kAxisMin}, double{kAxisMax}) - kHalfAxis) / kHalfAxis;
}

std::string pointText(double x, double y) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.0f, %.0f)", x, y);
    return text;
}

}  // namespace

Point Correction::shift(Point p) const {
    const double sx = centred(p.x);
    const double sy = centred(p.y);
    return {evaluate(x, sx, sy).value, evaluate(y, sx, sy).value};
}

// The larger of the two axes' shifts at any grid point, not the length of the combined shift: 30
// in x with 40 in y counts as 40.
double largestShift(const Correction &correction) {
    double largest = 0;
    for (int i = 0; i <= kCheckSteps; ++i) {
        for (int j = 0; j <= kCheckSteps; ++j) {
            const double sx = -1 + 2.0 * i / kCheckSteps;
            const double sy = -1 + 2.0 * j / kCheckSteps;
            largest = std::max({largest, std::abs(evaluate(correction.x, sx, sy).value),
                                std::abs(evaluate(correction.y, sx, sy).value)});
        }
    }
    return largest;
}

std::optional<std::string> correctionRefusal(const Correction &correction) {
    for (const CorrectionTable *table : {&correction.x, &correction.y}) {
        for (const auto &row : *table) {
            for (const double value : row) {
                if (!std::isfinite(value)) {
                    return "holds a value that is not a finite number";
                }
            }
        }
    }
    // With an axis maximum of 4095 this is 163.8 controller units, applied to each axis
    // separately.
    const double limit = kCorrectionLimitPercent / 100 * kAxisMax;
    for (int i = 0; i <= kCheckSteps; ++i) {
        for (int j = 0; j <= kCheckSteps; ++j) {
            const double sx = -1 + 2.0 * i / kCheckSteps;
            const double sy = -1 + 2.0 * j / kCheckSteps;
            const Value u = evaluate(correction.x, sx, sy);
            const Value v = evaluate(correction.y, sx, sy);
            const double px = kHalfAxis * (1 + sx);
            const double py = kHalfAxis * (1 + sy);
            // Finite coefficients can still overflow when summed, and a NaN would pass both limit
            // comparisons, so finiteness is tested again here.
            if (!std::isfinite(u.value) || !std::isfinite(v.value) || std::abs(u.value) > limit ||
                std::abs(v.value) > limit) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "shifts the point %s by more than %.0f%% of the axis, more than a panel's "
                              "non-linearity",
                              pointText(px, py).c_str(), kCorrectionLimitPercent);
                return std::string(text);
            }
            // Slopes of the shift per controller unit: the polynomial's are per half axis.
            const double alongX = 1 + u.alongX / kHalfAxis;
            // The 1 is the point's own movement, to which the shift's slope is added. A polynomial
            // slope of -1023.75 over a half axis of 2047.5 leaves 0.5, below the 0.6 required, and
            // is refused.
            const double alongY = 1 + v.alongY / kHalfAxis;
            // How far one coordinate drifts as the finger moves along the other; the sign is
            // dropped because a bend either way counts the same.
            const double acrossX = std::abs(u.alongY / kHalfAxis);
            const double acrossY = std::abs(v.alongX / kHalfAxis);
            if (alongX < kLeastAlongSlope || alongY < kLeastAlongSlope || acrossX > kMostAcrossSlope ||
                acrossY > kMostAcrossSlope) {
                return "would fold a stroke back near " + pointText(px, py);
            }
        }
    }
    return std::nullopt;
}

}  // namespace elo::touch
