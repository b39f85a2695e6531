// What the window tests look for in a screenshot: the calibration's mark and its check dots, and
// the view's trail where the simulator's stroke lands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "display/x_server.h"
#include "simulator.h"
#include "touch/transform.h"

namespace elo::testing {

inline constexpr Rgb kBackground{24, 24, 32};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kWarning{255, 140, 80};
inline constexpr Rgb kTrail{255, 200, 0};
inline constexpr Rgb kLifted{140, 140, 140};

// The crosshair with its red centre pixel at (x, y): white arms a few pixels off, the gap between.
inline bool markAt(const Screenshot &shot, int x, int y) {
    return shot.at(x, y) == kRed && shot.at(x + 6, y) == kWhite && shot.at(x - 6, y) == kWhite &&
           shot.at(x, y + 6) == kWhite && shot.at(x, y - 6) == kWhite && shot.at(x + 1, y) == kBackground &&
           shot.at(x, y - 1) == kBackground;
}

inline int countColour(const Screenshot &shot, Rgb colour) {
    int count = 0;
    for (const Rgb &pixel : shot.pixels) {
        count += pixel == colour ? 1 : 0;
    }
    return count;
}

// The centre of the green pixels (the check's dots) within `radius` of (x, y); nothing when there
// are none.
inline std::optional<touch::Point> greenCentre(const Screenshot &shot, int x, int y, int radius) {
    double sumX = 0, sumY = 0;
    int count = 0;
    for (int row = std::max(0, y - radius); row <= std::min(shot.height - 1, y + radius); ++row) {
        for (int column = std::max(0, x - radius); column <= std::min(shot.width - 1, x + radius); ++column) {
            if (shot.at(column, row) == kGreen) {
                sumX += column;
                sumY += row;
                ++count;
            }
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    return touch::Point{sumX / count, sumY / count};
}

// The stroke's points as the pipeline shows them: the host's y turned over within 4096, then the
// orientation.
inline std::vector<touch::TouchPoint> strokePoints(const touch::Orientation &orientation) {
    std::vector<touch::TouchPoint> points;
    const touch::TouchTransform transform{orientation, touch::AffineMatrix::identity()};
    for (const sim::Report &report : sim::gestureReports(sim::Gesture::Stroke)) {
        if ((report.status & 0x04) != 0) {
            continue;  // the lift
        }
        TouchEvent event{};
        event.x = report.x;
        event.y = static_cast<uint16_t>(4096 - report.rawY);
        event.touching = 1;
        points.push_back(transform.apply(event));
    }
    return points;
}

// Where a point of 0..4095 lands on the monitor's pixels.
inline int pixelOf(int32_t value, int size) {
    return std::min(size - 1, static_cast<int>(value * static_cast<double>(size) / touch::kAxisMax));
}

// The colour at (x, y) or at one of its eight neighbours: a line drawn between the points passes
// through each point's pixel or the one beside it.
inline bool nearColour(const Screenshot &shot, int x, int y, Rgb colour) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && px < shot.width && py < shot.height && shot.at(px, py) == colour) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace elo::testing
