// What the window calibration's tests hold its fit to: the matrix that undoes the simulator's
// skewed screen, the numbers of a matrix as the tool writes it, and the tolerances of both.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "simulator.h"
#include "touch/transform.h"

namespace elo::testing {

// The window's marks stand on whole pixels while the simulated user touches the exact eighths of
// the screen, half a pixel apart at most; the simulator adds a unit or two of jitter to each touch.
inline constexpr double kMatrixTolerance = 0.005;  // each element of the normalised matrix
inline constexpr double kCheckTolerancePx = 1.5;   // a check dot from its mark

// The numbers after `key` in the tool's output, up to the closing quote; none when the key is not
// there.
inline std::vector<double> numbersAfter(const std::string &text, const std::string &key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find('"', at + key.size());
    std::istringstream in(text.substr(at + key.size(), end - at - key.size()));
    std::vector<double> values;
    for (double value; in >> value;) {
        values.push_back(value);
    }
    return values;
}

// The map the simulator's skewed screen applies to a mark, written as an affine matrix, and its
// inverse: the calibration that undoes it.
inline touch::AffineMatrix skewInverse() {
    const sim::ScreenPoint origin = sim::skewedPoint(sim::kCalibrationSkew, {0, 0});
    const sim::ScreenPoint ex = sim::skewedPoint(sim::kCalibrationSkew, {1, 0});
    const sim::ScreenPoint ey = sim::skewedPoint(sim::kCalibrationSkew, {0, 1});
    const double a = ex.x - origin.x, b = ey.x - origin.x, d = ex.y - origin.y, e = ey.y - origin.y;
    const double det = a * e - b * d;
    const touch::AffineMatrix linear{{e / det, -b / det, 0, -d / det, a / det, 0}};
    const touch::Point shift = linear.apply({origin.x, origin.y});
    return {{linear.m[0], linear.m[1], -shift.x, linear.m[3], linear.m[4], -shift.y}};
}

}  // namespace elo::testing
