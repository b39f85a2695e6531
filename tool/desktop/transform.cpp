/*
 * Takes a raw touch event to whole axis units: its coordinates are clamped to the axis range,
 * turned, calibrated, then clamped again and rounded. The turn exists both as direct steps on a
 * point and as an affine matrix, and both must keep the same order: swap first, then the
 * inversions.
 */
#include "transform.h"

#include <algorithm>
#include <cmath>

namespace elo::desktop {

// `before` acts on the point first and `after` on its result, so exchanging the arguments gives a
// different map.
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
    // The y is read as a signed 16-bit value, so 0xFFFF counts as -1 when it is clamped.
    const double y = std::clamp<double>(static_cast<int16_t>(event.y), kAxisMin, kAxisMax);
    return {x, y};
}

int32_t clampToAxis(double value) {
    if (!(value > kAxisMin)) {  // also takes NaN to the minimum
        return kAxisMin;
    }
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
    const Point calibrated = calibration.apply(oriented);
    // Calibration can carry a point past the ends of the axes, hence this second clamp.
    return {clampToAxis(calibrated.x), clampToAxis(calibrated.y), event.touching != 0};
}

}  // namespace elo::desktop
