// Whether a calibration fit may be kept: the one rule of both calibration flows, the terminal's
// and the window's. The misclick checks judge each touch as it comes; this judges the touches
// together, once the fit is made, and the matrix the fit gives.
#pragma once

#include <optional>
#include <string>

#include "calibration/calibration_fit.h"

namespace elo::calibration {

// A residual beyond this, in controller units (2 % of the axis), is worth touching again for.
inline constexpr double kResidualWarning = 82;
// A residual beyond this (6 % of the axis, a finger's width and more) says the touches do not
// match the marks (a mark missed, two marks swapped): the fit is refused.
inline constexpr double kResidualLimit = 250;

struct FitVerdict {
    // Why the fit cannot be kept, in words for the user (no capital, no full stop); nothing when
    // it can: its largest residual passes kResidualLimit, or its matrix cannot be used.
    std::optional<std::string> refusal;
    // Kept, but its largest residual passes kResidualWarning: worth touching again for.
    std::optional<std::string> warning;
};

// `worstLabel` names the mark of the fit's worst point ("top-left").
FitVerdict judgeFit(const CalibrationFit &fit, const std::string &worstLabel);

// A refusal or warning with its first letter a capital, to begin a line with.
std::string capitalised(std::string text);

}  // namespace elo::calibration
