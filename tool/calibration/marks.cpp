#include "calibration/marks.h"

#include <cmath>

namespace elo::calibration {

namespace {

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;
constexpr double kInset = touch::kAxisMax / 8.0;

}  // namespace

std::vector<CalibrationTarget> defaultCalibrationTargets() {
    const double near = kInset;
    const double far = touch::kAxisMax - kInset;
    const double middle = touch::kAxisMax / 2.0;
    return {
        {"top-left", {near, near}},   {"top-right", {far, near}},   {"bottom-right", {far, far}},
        {"bottom-left", {near, far}}, {"centre", {middle, middle}},
    };
}

std::vector<ScreenMark> calibrationMarks(int width, int height) {
    const int left = width / 8;
    const int right = width - 1 - width / 8;
    const int top = height / 8;
    const int bottom = height - 1 - height / 8;
    const struct {
        const char *label;
        int x, y;
    } places[] = {
        {"top-left", left, top},       {"top-right", right, top},         {"bottom-right", right, bottom},
        {"bottom-left", left, bottom}, {"centre", width / 2, height / 2},
    };
    std::vector<ScreenMark> marks;
    for (const auto &place : places) {
        marks.push_back(
            {place.label, place.x, place.y, calibration::pixelToUnits(place.x, place.y, width, height)});
    }
    return marks;
}

std::vector<CalibrationTarget> targetsOf(const std::vector<ScreenMark> &marks) {
    std::vector<CalibrationTarget> targets;
    for (const ScreenMark &mark : marks) {
        targets.push_back({mark.label, mark.target});
    }
    return targets;
}

touch::Point pixelToUnits(double x, double y, int width, int height) {
    return {(x + 0.5) / width * kAxisSpan, (y + 0.5) / height * kAxisSpan};
}

touch::Point unitsToPixel(touch::Point units, int width, int height) {
    return {std::floor(units.x / kAxisSpan * width), std::floor(units.y / kAxisSpan * height)};
}

}  // namespace elo::calibration
