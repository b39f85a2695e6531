// One touch from press to lift, as a calibration takes it: the median of the contact's reports,
// and how far they strayed from it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "touch/transform.h"

namespace elo::desktop {

// One touch from press to lift: its point (the median of its reports) and how far its reports
// strayed from that point, both in controller units.
struct HeldTouch {
    Point point;
    double travel = 0;
};

// Gathers one touch from press to lift and gives its point when the finger lifts: the median of
// the contact's reports on each axis, so a stray report as the finger lands or leaves does not
// move it. A release with no contact before it gives nothing.
class TouchAverager {
public:
    std::optional<Point> add(const TouchPoint &point);
    // The same, with how far the contact's reports strayed from the point given.
    std::optional<HeldTouch> addHeld(const TouchPoint &point);
    void reset();

private:
    std::vector<int32_t> xs_;
    std::vector<int32_t> ys_;
};

}  // namespace elo::desktop
