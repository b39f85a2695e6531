// The way of a touch from the driver's event to the point the desktop sees:
//
//   TouchEvent --clamp to 0..4095--> orientation (swap, then invert) --> calibration --> TouchPoint
//
// The calibration is the affine matrix, then the correction of the screen's non-linearity when
// there is one (see correction.h).
//
// Orientation comes first, so a calibration is fitted on points that are already the right way
// round; the fit can absorb any swap or flip on its own as well, so calibrating with no
// orientation flags set works too. Both act on the controller's 12-bit range, 0..4095 on each
// axis, and the result is clamped back into that range.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input_driver.h"
#include "touch/sample.h"

namespace elo::touch {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

// swapXy exchanges the axes first; invertX and invertY then mirror the axes as they stand after
// the swap (x becomes 4095 - x), so "invert-x" always means the axis the desktop calls x.
struct Orientation {
    bool swapXy = false;
    bool invertX = false;
    bool invertY = false;
    friend bool operator==(const Orientation &, const Orientation &) = default;
};

// An affine map in controller units, row-major 2x3:
//   x' = m[0] x + m[1] y + m[2]
//   y' = m[3] x + m[4] y + m[5]
struct AffineMatrix {
    std::array<double, 6> m = {1, 0, 0, 0, 1, 0};

    static AffineMatrix identity() { return {}; }
    Point apply(Point p) const { return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]}; }
    // The linear part's determinant: near 0 when the map collapses the screen onto a line.
    double determinant() const { return m[0] * m[4] - m[1] * m[3]; }
    friend bool operator==(const AffineMatrix &, const AffineMatrix &) = default;
};

// What stands against using a calibration matrix.
struct MatrixCheck {
    // Why it cannot be used at all: a value or a determinant that is not finite, a determinant
    // near 0 (the screen collapses onto a line), or no touch that could reach the screen's centre.
    std::optional<std::string> refusal;
    // What it does wrong but still works: corners of the screen no touch reaches, or corners of
    // the touch area sent far off the screen.
    std::vector<std::string> warnings;
};
MatrixCheck checkCalibrationMatrix(const AffineMatrix &matrix);

// `after` applied to the result of `before`.
AffineMatrix compose(const AffineMatrix &after, const AffineMatrix &before);

// The orientation written as the affine map it is.
AffineMatrix orientationMatrix(const Orientation &orientation);

// Takes the driver's event into the controller's range. x is read as the unsigned value the
// report carries; y, which the driver has turned over within 4096, is read as signed, so a y
// past 4096 (a negative turned-over y) clamps to 0 rather than to the top of the range.
Point eventPoint(const TouchEvent &event);

int32_t clampToAxis(double value);

Point applyOrientation(const Orientation &orientation, Point p);

struct Correction;

struct TouchTransform {
    TouchTransform() = default;
    TouchTransform(Orientation orientation_, AffineMatrix calibration_,
                   std::shared_ptr<const Correction> correction_ = nullptr)
        : orientation(orientation_), calibration(calibration_), correction(std::move(correction_)) {}

    Orientation orientation;
    AffineMatrix calibration;
    // The correction after the matrix; none for an affine calibration alone. Held by pointer so
    // that the transform stays cheap to copy and this header small.
    std::shared_ptr<const Correction> correction;

    TouchPoint apply(const TouchEvent &event) const;
};

}  // namespace elo::touch
