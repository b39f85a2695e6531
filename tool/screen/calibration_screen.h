// The window's presenter of the calibration on the touchscreen itself: one mark at a time in a
// window over the touchscreen's monitor, the instruction beside it, a refused touch named on the
// screen and the mark shown again, then the fit and a check where each touch draws a dot where the
// calibrated touch lands. The mark loop is the terminal's: a fit that judgeFit refuses is named
// beside the first mark, and every mark is touched again.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

#include "calibration/calibration_fit.h"
#include "calibration/held_touch.h"
#include "calibration/mark_loop.h"
#include "calibration/marks.h"
#include "calibration/misclick.h"
#include "screen/display.h"
#include "screen/terminal_answers.h"

namespace elo::screen {

struct ScreenCalibrationSettings {
    calibration::MisclickLimits limits;
    std::chrono::milliseconds touchTimeout{30000};
    int marks = calibration::kDefaultMarkCount;  // 5, 9, 16 or 25
};

// The touches come from `touches`; `touchAwaited` is called each time a touch is awaited, after
// the earlier ones are forgotten (the simulator's user touches then). Each step is also written
// to `log`, one line each. A lost line (the touches lost) ends a mark at once, with no line of its
// own: the caller names the loss. At the check the fit is made, and Enter still keeps it.
calibration::CalibrationSession runScreenCalibration(Window &window, calibration::HeldTouches &touches,
                                                     const std::function<void()> &touchAwaited,
                                                     TerminalAnswers &answers, std::ostream &log,
                                                     const ScreenCalibrationSettings &settings);

// Where a raw touch lands on the window through `fit`, in pixels (centre-of-pixel coordinates).
touch::Point landingPixel(const touch::AffineMatrix &fit, touch::Point raw, int width, int height);
// The same through the whole fit: its matrix, then its correction when it has one.
touch::Point landingPixel(const calibration::CalibrationFit &fit, touch::Point raw, int width, int height);

}  // namespace elo::screen
