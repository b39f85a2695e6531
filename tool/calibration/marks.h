// Where the calibration marks stand: the terminal's, named as shares of the axes, and the
// window's, drawn in the pixels of a monitor of any size. Both are five: the corners an eighth of
// the way in from the edges, then the centre, in the order the calibration asks for them.
#pragma once

#include <string>
#include <vector>

#include "touch/transform.h"

namespace elo::calibration {

struct CalibrationTarget {
    std::string label;      // "top-left"
    touch::Point position;  // where the mark is, in controller units
};

// The four corners, an eighth of the way in from the edges, and the centre.
std::vector<CalibrationTarget> defaultCalibrationTargets();

// A mark on the monitor: its label, its centre pixel (relative to the monitor's top-left) and the
// same place as a target in controller units across the monitor.
struct ScreenMark {
    std::string label;
    int pixelX = 0;
    int pixelY = 0;
    touch::Point target;
};

// The five marks of a calibration on a monitor of `width` x `height` pixels: the corners an eighth
// of the way in from the edges, then the centre, in the order the prompt asks for them.
std::vector<ScreenMark> calibrationMarks(int width, int height);

// The marks as the calibration's targets: each label with its place in controller units.
std::vector<CalibrationTarget> targetsOf(const std::vector<ScreenMark> &marks);

// The centre of pixel (x, y) in controller units across a monitor of `width` x `height`, and back
// (to the pixel that holds the point, which may lie off the monitor).
touch::Point pixelToUnits(double x, double y, int width, int height);
touch::Point unitsToPixel(touch::Point units, int width, int height);

}  // namespace elo::calibration
