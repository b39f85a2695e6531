// The correction of a screen's non-linearity: a smooth shift of each point, applied after the
// affine calibration, that takes out what no affine map can (the bow and the edge compression of
// a resistive panel).
//
// The shift is a polynomial of the calibrated point centred on the screen, each axis scaled to
// -1..1 (s = (p - 2047.5) / 2047.5), of at most the fourth power on each axis:
//   dx = sum over j, i of x[j][i] * sx^i * sy^j      (in controller units)
//   dy = sum over j, i of y[j][i] * sx^i * sy^j
// Outside the screen the shift is the one at its nearest edge point, so a point calibrated past
// the edge keeps moving the way the finger does.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "touch/transform.h"

namespace elo::touch {

inline constexpr std::size_t kCorrectionPowers = 5;  // the powers 0..4 of each axis
using CorrectionTable = std::array<std::array<double, kCorrectionPowers>, kCorrectionPowers>;

// The largest shift a correction may make anywhere on the screen, in percent of the axis: panels
// are sold with a linearity error of 1 to 1.5 %, the poor ones 3 %; a shift beyond this is not a
// panel's non-linearity but touches that do not match their marks.
inline constexpr double kCorrectionLimitPercent = 4.0;

struct Correction {
    CorrectionTable x{};  // x[power of sy][power of sx]
    CorrectionTable y{};

    // The shift at `p`, and `p` shifted.
    Point shift(Point p) const;
    Point apply(Point p) const {
        const Point d = shift(p);
        return {p.x + d.x, p.y + d.y};
    }
    friend bool operator==(const Correction &, const Correction &) = default;
};

// Why a correction cannot be used, in words for the user (no capital, no full stop); nothing when
// it can: a value that is not finite, a shift beyond kCorrectionLimitPercent, or a fold (a place
// where a stroke would stop or turn back). The fold is judged on the slopes of the corrected map
// over a fine grid of the screen: along each axis it must keep at least 0.6 of the finger's speed,
// and across it bend by at most 0.2. With that, the map's Jacobian plus its transpose stays
// positive definite on the whole (convex) screen, which makes the map one-to-one: no two touches
// land on one point and no stroke folds back.
std::optional<std::string> correctionRefusal(const Correction &correction);

// The largest shift of the correction over the screen, in controller units.
double largestShift(const Correction &correction);

}  // namespace elo::touch
