/*
 * Computes where the calibration marks and the points of the later check stand, once in controller
 * units and once in whole pixels of a given monitor. Five marks take a layout of their own; other
 * counts go through a square grid whose lines are evenly spaced between two outer ones. Both forms
 * list their marks in the same order with the same labels. The pixel form derives each target from
 * the rounded pixel, so its targets can differ slightly from the pure unit form. The functions
 * keep no state between calls.
 */
#include "calibration/marks.h"

#include <cmath>
#include <string>

namespace elo::calibration {

namespace {

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;
constexpr double kInset = touch::kAxisMax / 8.0;
constexpr int kGridInsetShare = 32;  // the grid's outer marks: 1/32 of the axis in from the edges

// Any count other than 25 or 16 gives 3, not just 9, so callers deal with five marks first and
// unsupported counts have to be stopped by isMarkCount.
int sideOf(int count) {
    return count == 25 ? 5 : count == 16 ? 4 : 3;
}

// The name of the grid's mark at `row`, `column`: its corner, its edge on the 3x3 grid, the centre,
// or its row and column.
std::string gridLabel(int row, int column, int side) {
    const bool top = row == 0, bottom = row == side - 1, left = column == 0, right = column == side - 1;
    if ((top || bottom) && (left || right)) {
        return std::string(top ? "top" : "bottom") + (left ? "-left" : "-right");
    }
    if (side % 2 == 1 && 2 * row == side - 1 && 2 * column == side - 1) {
        return "centre";
    }
    // Corners and centre have already returned, so on a 3x3 grid exactly one of the four flags is
    // true here.
    if (side == 3) {
        return top ? "top" : bottom ? "bottom" : left ? "left" : "right";
    }
    return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

// The pixel of the grid's line `index` of `side` across `size` pixels.
int gridPixel(int index, int side, int size) {
    const int first = size / kGridInsetShare;
    const int last = size - 1 - size / kGridInsetShare;
    // Multiplying before dividing makes the last index land exactly on `last`. For 1920 pixels and
    // side 5, first is 60 and last 1859; index 1 gives 60 + 1799 / 4 = 509, and index 4 gives
    // 1859.
    return first + (last - first) * index / (side - 1);
}

std::vector<ScreenMark> gridMarks(int width, int height, int side) {
    std::vector<ScreenMark> marks;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const int x = gridPixel(column, side, width);
            const int y = gridPixel(row, side, height);
            // The target comes from the pixel after integer rounding, so it describes the place
            // actually drawn.
            marks.push_back({gridLabel(row, column, side), x, y, pixelToUnits(x, y, width, height)});
        }
    }
    return marks;
}

}  // namespace

bool isMarkCount(int count) {
    for (const int each : kMarkCounts) {
        if (each == count) {
            return true;
        }
    }
    return false;
}

// Row by row from the top-left; checkTargets relies on this order when it indexes the grid.
std::vector<CalibrationTarget> calibrationTargets(int count) {
    if (count == kDefaultMarkCount) {
        return defaultCalibrationTargets();
    }
    const int side = sideOf(count);
    const double first = touch::kAxisMax / static_cast<double>(kGridInsetShare);
    const double span = touch::kAxisMax - 2 * first;
    std::vector<CalibrationTarget> targets;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            targets.push_back({gridLabel(row, column, side),
                               {first + span * column / (side - 1), first + span * row / (side - 1)}});
        }
    }
    return targets;
}

std::vector<CalibrationTarget> checkTargets(int count) {
    if (count == kDefaultMarkCount) {
        return {};
    }
    const int side = sideOf(count);
    const std::vector<CalibrationTarget> grid = calibrationTargets(count);
    const auto at = [&](int row, int column) {
        return grid[static_cast<std::size_t>(row * side + column)].position;
    };
    // A grid of side n has (n - 1) squared cells, so 9, 16 and 25 marks give 4, 9 and 16 points.
    // Each is the midpoint of two diagonally opposite marks, which is why both loops stop one
    // short of the last line.
    std::vector<CalibrationTarget> points;
    for (int row = 0; row + 1 < side; ++row) {
        for (int column = 0; column + 1 < side; ++column) {
            const touch::Point a = at(row, column), b = at(row + 1, column + 1);
            points.push_back(
                {"check " + std::to_string(points.size() + 1), {(a.x + b.x) / 2, (a.y + b.y) / 2}});
        }
    }
    return points;
}

std::vector<ScreenMark> checkMarks(int width, int height, int count) {
    if (count == kDefaultMarkCount) {
        return calibrationMarks(width, height);
    }
    const int side = sideOf(count);
    std::vector<ScreenMark> marks;
    for (int row = 0; row + 1 < side; ++row) {
        for (int column = 0; column + 1 < side; ++column) {
            // Halfway between neighbouring grid lines, rounded down: on 1920 pixels with side 3,
            // (60 + 959) / 2 = 509.
            const int x = (gridPixel(column, side, width) + gridPixel(column + 1, side, width)) / 2;
            const int y = (gridPixel(row, side, height) + gridPixel(row + 1, side, height)) / 2;
            marks.push_back(
                {"check " + std::to_string(marks.size() + 1), x, y, pixelToUnits(x, y, width, height)});
        }
    }
    return marks;
}

// The corners go clockwise from the top-left, unlike the grids' row order; calibrationMarks lists
// its five in the same sequence.
std::vector<CalibrationTarget> defaultCalibrationTargets() {
    const double near = kInset;
    const double far = touch::kAxisMax - kInset;
    const double middle = touch::kAxisMax / 2.0;
    return {
        {"top-left", {near, near}},   {"top-right", {far, near}},   {"bottom-right", {far, far}},
        {"bottom-left", {near, far}}, {"centre", {middle, middle}},
    };
}

std::vector<ScreenMark> calibrationMarks(int width, int height, int count) {
    if (count != kDefaultMarkCount) {
        return gridMarks(width, height, sideOf(count));
    }
    const int left = width / 8;
    // Mirrors `left` from the last pixel, width - 1: at 1920 the two are 240 and 1679, each with
    // 240 pixels outside it.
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
    // The added half takes the pixel's centre instead of its top-left corner, which also keeps the
    // way back through unitsToPixel clear of a pixel boundary, where floating-point rounding could
    // pick the neighbour.
    return {(x + 0.5) / width * kAxisSpan, (y + 0.5) / height * kAxisSpan};
}

touch::Point unitsToPixel(touch::Point units, int width, int height) {
    // Floor, not truncation, so a point just left of or above the monitor becomes pixel -1 instead
    // of 0. A point at the full span gives `width` or `height`, one past the last pixel; nothing
    // is clamped.
    return {std::floor(units.x / kAxisSpan * width), std::floor(units.y / kAxisSpan * height)};
}

}  // namespace elo::calibration
