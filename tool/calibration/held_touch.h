// One touch from press to lift, as a calibration takes it: the median of the contact's reports,
// and how far they strayed from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "touch/transform.h"

namespace elo::calibration {

// One touch from press to lift: its point (the median of its reports) and how far its reports
// strayed from that point, both in controller units.
struct HeldTouch {
    touch::Point point;
    double travel = 0;
};

// Gathers one touch from press to lift and gives its point when the finger lifts: the median of
// the contact's reports on each axis, so a stray report as the finger lands or leaves does not
// move it. A release with no contact before it gives nothing.
class TouchAverager {
public:
    std::optional<touch::Point> add(const touch::TouchPoint &point);
    // The same, with how far the contact's reports strayed from the point given.
    std::optional<HeldTouch> addHeld(const touch::TouchPoint &point);
    void reset();

private:
    std::vector<int32_t> xs_;
    std::vector<int32_t> ys_;
};

// Whole touches as they are made, for a flow that waits on them: the window's, which polls between
// its frames, and the terminal's.
class HeldTouches {
public:
    virtual ~HeldTouches() = default;
    // A mark (or the check) is about to be shown: forget the touches made so far, and the one in
    // progress too, whose finger came down before the mark was there.
    virtual void forgetEarlierTouches() = 0;
    // The next whole touch, or nothing when none came within `timeout` (0: only one already
    // made) or none can come again.
    virtual std::optional<HeldTouch> take(std::chrono::milliseconds timeout) = 0;
    // No touch can come again because the line was lost (or the stream failed): a mark shown ends
    // at once instead of waiting for its timeout.
    virtual bool lost() = 0;
};

}  // namespace elo::calibration
