/*
 * Turns a driver event into the point on the screen, and judges a calibration matrix before it is
 * used. An event is clamped into range, oriented, sent through the matrix and then the correction
 * if there is one, and rounded only at the end. The matrix check runs the other way as well,
 * asking through the inverse which touch a screen point would need. Nothing here keeps state
 * between calls.
 */
#include "touch/transform.h"

#include "touch/correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace elo::touch {

namespace {

// A corner of the screen counts as out of reach when the touch it needs lies this far (2 % of the
// axis) outside the controller's range; a corner of the touch area counts as far off the screen
// when it lands a whole axis beyond it.
constexpr double kReachTolerance = 0.02 * kAxisMax;
constexpr double kFarOff = kAxisMax;

struct Corner {
    const char *name;
    Point at;
};
constexpr Corner kCorners[] = {
    {"top-left", {kAxisMin, kAxisMin}},
    {"top-right", {kAxisMax, kAxisMin}},
    {"bottom-right", {kAxisMax, kAxisMax}},
    {"bottom-left", {kAxisMin, kAxisMax}},
};

// How far a value lies beyond the axis, 0 within it: -100 gives 100. NaN fails the comparisons and
// also gives 0, so a caller must test for it separately.
double outside(double value) {
    return std::max({0.0, kAxisMin - value, value - kAxisMax});
}

std::string pointText(Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.0f, %.0f)", p.x, p.y);
    return text;
}

}  // namespace

MatrixCheck checkCalibrationMatrix(const AffineMatrix &matrix) {
    MatrixCheck check;
    for (const double value : matrix.m) {
        if (!std::isfinite(value)) {
            check.refusal = "holds a value that is not a finite number";
            return check;
        }
    }
    // Finite values can still overflow in the products: 1e200 times 1e200 is infinite.
    const double det = matrix.determinant();
    if (!std::isfinite(det)) {
        check.refusal = "has no finite determinant (its values are too large)";
        return check;
    }
    // The inverse below divides by the determinant. Its sign doesn't matter, since a plain swap of
    // the axes has -1.
    if (std::abs(det) < 1e-6) {
        check.refusal = "collapses the screen onto a line (its determinant is 0)";
        return check;
    }
    // The touch that lands on a screen point: the inverse of the matrix.
    const auto &m = matrix.m;
    // With x doubled and y kept, the determinant is 2 and the centre's x of 2047.5 needs a touch
    // at 1023.75.
    const auto touchFor = [&](Point p) {
        const double u = p.x - m[2];
        const double v = p.y - m[5];
        return Point{(m[4] * u - m[1] * v) / det, (m[0] * v - m[3] * u) / det};
    };
    const Point centre{kAxisMax / 2.0, kAxisMax / 2.0};
    const Point centreTouch = touchFor(centre);
    if (!std::isfinite(centreTouch.x) || !std::isfinite(centreTouch.y) ||
        outside(centreTouch.x) > kReachTolerance || outside(centreTouch.y) > kReachTolerance) {
        check.refusal = "sends every touch away from the screen's centre (it would need the touch " +
                        pointText(centreTouch) + ", outside 0..4095)";
        return check;
    }
    // With x scaled by 0.9 and no offset, the right-hand corners need x = 4550, which is 455
    // outside and past the tolerance of 81.9.
    for (const Corner &corner : kCorners) {
        const Point touch = touchFor(corner.at);
        if (outside(touch.x) > kReachTolerance || outside(touch.y) > kReachTolerance) {
            check.warnings.push_back("no touch reaches the screen's " + std::string(corner.name) +
                                     " corner (it would need the touch " + pointText(touch) +
                                     ", outside 0..4095)");
        }
    }
    // Forwards this time: x scaled by 3 lands at 12285, 8190 outside, and warns; scaled by 2 it is
    // exactly 4095 outside and does not.
    for (const Corner &corner : kCorners) {
        const Point lands = matrix.apply(corner.at);
        if (outside(lands.x) > kFarOff || outside(lands.y) > kFarOff) {
            check.warnings.push_back("the touch area's " + std::string(corner.name) + " corner lands at " +
                                     pointText(lands) + ", far off the screen");
        }
    }
    return check;
}

// The offset of `before` passes through the linear part of `after`, so the arguments can't be
// exchanged.
AffineMatrix compose(const AffineMatrix &after, const AffineMatrix &before) {
    const auto &a = after.m;
    const auto &b = before.m;
    return {{
        a[0] * b[0] + a[1] * b[3],
        a[0] * b[1] + a[1] * b[4],
        a[0] * b[2] + a[1] * b[5] + a[2],
        a[3] * b[0] + a[4] * b[3],
        a[3] * b[1] + a[4] * b[4],
        a[3] * b[2] + a[4] * b[5] + a[5],
    }};
}

// Must agree with applyOrientation(): each mirror is composed after the swap. Swap with invertX
// gives x' = 4095 - y, y' = x.
AffineMatrix orientationMatrix(const Orientation &orientation) {
    AffineMatrix result = orientation.swapXy ? AffineMatrix{{0, 1, 0, 1, 0, 0}} : AffineMatrix::identity();
    if (orientation.invertX) {
        result = compose(AffineMatrix{{-1, 0, kAxisMax, 0, 1, 0}}, result);
    }
    if (orientation.invertY) {
        result = compose(AffineMatrix{{1, 0, 0, 0, -1, kAxisMax}}, result);
    }
    return result;
}

Point eventPoint(const TouchEvent &event) {
    const double x = std::clamp<double>(event.x, kAxisMin, kAxisMax);
    const double y = std::clamp<double>(static_cast<int16_t>(event.y), kAxisMin, kAxisMax);
    return {x, y};
}

int32_t clampToAxis(double value) {
    if (!(value > kAxisMin)) {  // also takes NaN to the minimum
        return kAxisMin;
    }
    // Infinity and huge values stop here, so the rounded result always fits the int32_t.
    if (value >= kAxisMax) {
        return kAxisMax;
    }
    return static_cast<int32_t>(std::lround(value));
}

Point applyOrientation(const Orientation &orientation, Point p) {
    if (orientation.swapXy) {
        std::swap(p.x, p.y);
    }
    if (orientation.invertX) {
        p.x = kAxisMax - p.x;
    }
    if (orientation.invertY) {
        p.y = kAxisMax - p.y;
    }
    return p;
}

TouchPoint TouchTransform::apply(const TouchEvent &event) const {
    const Point oriented = applyOrientation(orientation, eventPoint(event));
    // The correction gets the matrix's result unrounded and unclamped, so its input may lie
    // outside 0..4095.
    const Point calibrated =
        correction ? correction->apply(calibration.apply(oriented)) : calibration.apply(oriented);
    return {clampToAxis(calibrated.x), clampToAxis(calibrated.y), event.touching != 0};
}

}  // namespace elo::touch
