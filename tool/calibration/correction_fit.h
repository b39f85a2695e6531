// The fit of the correction of a screen's non-linearity, from nine marks or more: a polynomial
// shift (touch/correction.h) of what the affine fit leaves at the marks.
//
// The form is chosen by the touches themselves, by leave-one-out: each candidate (the powers up
// to 2 in all, up to 3 in all, up to 4 in all, up to 3 on each axis) is fitted once without each
// mark in turn and judged by how far it then misses that mark; only a form with fewer powers of
// each axis than the marks have columns and rows is tried, as a higher power would be pinned by
// the touches' noise alone (leave-one-out cannot see that). The affine fit alone is judged
// the same way, and a correction is kept only where it predicts the marks left out clearly better
// (by a third and by more than a unit): on a linear screen, where all that is left is the touches'
// noise, no correction is made, so it can never make such a screen worse.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "calibration/calibration_fit.h"
#include "touch/correction.h"

namespace elo::calibration {

inline constexpr std::size_t kMinimumCorrectionMarks = 9;

struct CorrectionFit {
    // None: the affine fit is all the touches support.
    std::optional<touch::Correction> correction;
    const char *form = "none";  // or the name of the form kept: "quadratic", "cubic", ...
    // Leave-one-out distances, RMS over the marks, in controller units: of the affine fit alone,
    // and of the form kept (the same as the affine's when none is).
    double affineLeaveOneOut = 0;
    double correctedLeaveOneOut = 0;
    // Distances between each target and its corrected point, in controller units.
    double rmsResidual = 0;
    double maxResidual = 0;
};

// Throws tool::CalibrationError, with the reason, for touches a correction must not be fitted on:
// fewer than kMinimumCorrectionMarks, values not finite or far outside the controller's range, two
// marks touched at one place or one mark twice, marks that do not spread over rows and columns,
// and a correction that would shift the screen beyond its limit or fold a stroke back.
CorrectionFit fitCorrection(std::span<const PointPair> pairs, const touch::AffineMatrix &affine);

// `fit` (fitted from `pairs`) with the correction of `pairs`: its correction, its form and its
// residuals those of the corrected points. Throws as fitCorrection does.
void addCorrection(CalibrationFit &fit, std::span<const PointPair> pairs);

}  // namespace elo::calibration
