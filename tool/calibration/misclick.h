// The checks a touch for a calibration mark must pass before it is taken.
//
// A touch is refused when it moved too much while held (the finger slid, or two fingers touched),
// when it lands where an earlier mark was touched (a double tap on one mark), or, once three marks
// are taken, when the fit of those marks puts it too far from the mark it is meant for. The
// distances are shares of the screen's axis (4095 controller units), so the same limits hold on
// the terminal, where there are no pixels, and in a window of any size.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "calibration/calibration_fit.h"
#include "calibration/held_touch.h"
#include "touch/transform.h"

namespace elo::calibration {

struct MisclickLimits {
    // How far, in percent of the axis, a touch may land from where the marks already taken place
    // its own mark.
    double predictionPercent = 6;
    // How far, in percent of the axis, the touch may wander while held.
    double holdPercent = 2;
};

// Why `touch` cannot be taken for the mark at `target` after the pairs already `taken`, in words
// for the user; nothing when it can.
std::optional<std::string> misclickReason(std::span<const PointPair> taken, touch::Point target,
                                          const HeldTouch &touch, const MisclickLimits &limits);

}  // namespace elo::calibration
