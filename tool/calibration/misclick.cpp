#include "calibration/misclick.h"

#include <cmath>
#include <cstdio>

#include "errors.h"

namespace elo::calibration {

namespace {

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;

// A touch closer to an earlier touch than this share of the distance between their two marks was
// made on the earlier mark again. The controller spans the screen, so the touches of two marks lie
// about as far apart as the marks themselves.
constexpr double kSameSpotShare = 0.5;

double distance(touch::Point a, touch::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::string percent(double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", units * 100 / kAxisSpan);
    return text;
}

}  // namespace

std::optional<std::string> misclickReason(std::span<const PointPair> taken, touch::Point target,
                                          const HeldTouch &touch, const MisclickLimits &limits) {
    if (touch.travel > limits.holdPercent * kAxisSpan / 100) {
        return "the touch moved " + percent(touch.travel) + " of the screen while held (at most " +
               percent(limits.holdPercent * kAxisSpan / 100) + "): hold still on the mark";
    }
    for (const PointPair &pair : taken) {
        if (distance(touch.point, pair.touched) < kSameSpotShare * distance(target, pair.target)) {
            return "the touch landed where an earlier mark was touched: touch the mark shown now";
        }
    }
    if (taken.size() < kMinimumFitPoints) {
        return std::nullopt;
    }
    try {
        const CalibrationFit fit = fitCalibration(taken);
        const double off = distance(fit.matrix.apply(touch.point), target);
        if (off > limits.predictionPercent * kAxisSpan / 100) {
            return "the touch landed " + percent(off) +
                   " of the screen away from where the other marks place "
                   "this one (at most " +
                   percent(limits.predictionPercent * kAxisSpan / 100) + "): touch the centre of the mark";
        }
    } catch (const tool::CalibrationError &) {
        // The marks taken lie on one line and predict nothing; the fit at the end says so.
    }
    return std::nullopt;
}

}  // namespace elo::calibration
