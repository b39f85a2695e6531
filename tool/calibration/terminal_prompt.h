// The terminal's presenter of `elo-touch calibrate`: it names each mark in turn, takes the touch
// the user makes on it, lets them keep it or touch again; the mark loop then fits the matrix and
// reports the residual. The keyboard, the terminal and the touches are handed in, so a script can
// drive it.
//
// The touches it is given are the points touched: the driver's events after the orientation, before
// any calibration (a TouchTransform with the identity matrix), each gathered from press to lift by a
// TouchAverager.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>

#include "calibration/held_touch.h"
#include "calibration/mark_loop.h"
#include "calibration/marks.h"
#include "calibration/misclick.h"

namespace elo::calibration {

// Where the touches come from. `markShown` is called each time a mark is shown (or named), just
// before its line is written: from then on, only a touch begun after it may be given, so a tap made before
// the mark, or one left waiting, is never taken for it. `next` gives the next whole touch, or nothing when
// none came (the line went quiet or was closed). When nothing came, `interrupted` (if given) says
// whether the touches ended for a reason the caller names itself (a stop signal, the line lost):
// the prompt then ends without a line of its own, as no check of the controller is called for.
struct TouchSource {
    std::function<void()> markShown;
    std::function<std::optional<HeldTouch>()> next;
    std::function<bool()> interrupted = {};
};

// The longest answer line read; a longer one (no newline in sight) ends the calibration.
inline constexpr std::size_t kLongestAnswer = 256;

// Answers read from `in`, one line each: Enter goes on (keeps the touch), "r" touches the same
// mark again, "q" or the end of the input stops. A touch the misclick checks refuse is not offered:
// the reason is given and the same mark asked for again. A line longer than kLongestAnswer throws
// tool::InputError. A fit that judgeFit refuses (its largest residual past kResidualLimit, or a matrix
// that cannot be used) ends as FitFailed, with the reason.
CalibrationSession runCalibrationPrompt(std::istream &in, std::ostream &out, const TouchSource &touches,
                                        std::span<const CalibrationTarget> targets,
                                        const MisclickLimits &limits = {});

}  // namespace elo::calibration
