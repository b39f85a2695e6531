// Where the calibration marks stand: the terminal's, named as shares of the axes, and the
// window's, drawn in the pixels of a monitor of any size. Five by default: the corners an eighth
// of the way in from the edges, then the centre, in the order the calibration asks for them.
//
// With 9, 16 or 25 marks they stand on a square grid (3x3, 4x4, 5x5), row by row from the
// top-left, its outer marks 1/32 of the axis in from the edges (60 pixels of 1920, 34 of 1080):
// a resistive panel's non-linearity is worst at its edges, where kiosks put their buttons, and a
// correction can only be trusted as far as its marks reach; that close, the mark's cross (24
// pixels each way) still stands whole on a 1080-line monitor and a finger still lands on it.
#pragma once

#include <string>
#include <vector>

#include "touch/transform.h"

namespace elo::calibration {

struct CalibrationTarget {
    std::string label;      // "top-left"
    touch::Point position;  // where the mark is, in controller units
};

// The counts of marks a calibration takes: 5 (the default) and the three grids.
inline constexpr int kDefaultMarkCount = 5;
inline constexpr int kMarkCounts[] = {5, 9, 16, 25};
bool isMarkCount(int count);

// The four corners, an eighth of the way in from the edges, and the centre.
std::vector<CalibrationTarget> defaultCalibrationTargets();

// The `count` marks of a calibration (one of kMarkCounts) as targets in controller units.
std::vector<CalibrationTarget> calibrationTargets(int count);

// The points of the check after a grid's fit, as targets in controller units: the centres of the
// grid's cells, where no mark of the fit stands (the window's checkMarks, named "check 1", ...).
// None with five marks.
std::vector<CalibrationTarget> checkTargets(int count);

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
std::vector<ScreenMark> calibrationMarks(int width, int height, int count = kDefaultMarkCount);

// The points of the check after the fit: with five marks the marks themselves; with a grid, the
// centres of its cells, where no mark of the fit stands, so the check shows how the calibration
// does between its marks.
std::vector<ScreenMark> checkMarks(int width, int height, int count = kDefaultMarkCount);

// The marks as the calibration's targets: each label with its place in controller units.
std::vector<CalibrationTarget> targetsOf(const std::vector<ScreenMark> &marks);

// The centre of pixel (x, y) in controller units across a monitor of `width` x `height`, and back
// (to the pixel that holds the point, which may lie off the monitor).
touch::Point pixelToUnits(double x, double y, int width, int height);
touch::Point unitsToPixel(touch::Point units, int width, int height);

}  // namespace elo::calibration
