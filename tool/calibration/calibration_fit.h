// The least-squares fit of the calibration matrix from the points a user touched.
//
// Each pair is a touched point (as the tool saw it, after the orientation) and the target: where
// the mark the user touched is, in the same controller units. The fit finds the affine matrix that
// takes the touched points closest to their targets, in the least-squares sense; with three points
// it is exact, with four or more the residual tells how well the touches agree.
#pragma once

#include <cstddef>
#include <span>

#include "touch/transform.h"

namespace elo::calibration {

inline constexpr std::size_t kMinimumFitPoints = 3;

// A mark and the touch made on it: `touched`, the controller's point as the user touched it, after
// the orientation and before any calibration; `target`, where the mark stands, in the same units.
struct PointPair {
    touch::Point touched;
    touch::Point target;
};

struct CalibrationFit {
    touch::AffineMatrix matrix;
    std::size_t pointCount = 0;
    // Distances, in controller units, between each target and where the fit puts its touch.
    double rmsResidual = 0;
    double maxResidual = 0;
    std::size_t worstPoint = 0;  // index of the pair with the largest residual
};

// Throws tool::CalibrationError for fewer than kMinimumFitPoints pairs, for values that are not finite,
// and for touched or target points that lie on one line (or all in one place), which leave the
// matrix undetermined or collapse the screen.
CalibrationFit fitCalibration(std::span<const PointPair> pairs);

}  // namespace elo::calibration
