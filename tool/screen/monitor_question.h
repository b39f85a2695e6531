// Which monitor is the touchscreen's, asked by one touch: every monitor shows one target at once,
// and the touch on the touchscreen's monitor tells which. The touchscreen is not calibrated or
// oriented yet, so its axes may be swapped or inverted in any of the eight ways; what none of them
// changes is how far a point stands from the panel's centre. So each monitor's target stands at a
// distance from its centre of its own (in coordinates normalised to 0..1 over the monitor's width
// and height), and the touch is the monitor's whose distance is nearest its own distance from the
// panel's centre (0..1 over the controller's 0..4095). A touch that stands too far from every
// distance, or between two, tells nothing and is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "touch/transform.h"

namespace elo::screen {

// Where monitor i's target stands on it, normalised (0..1, from its top left), for `count`
// monitors: on the diagonal towards the top left, each at a distance from the centre of its own.
std::vector<touch::Point> monitorTargets(std::size_t count);

// The distance from the centre of each monitor's target (as monitorTargets places them).
std::vector<double> monitorTargetDistances(std::size_t count);

// How far a touch's distance may stray from a target's and still name it: a third of the gap
// between two targets' distances, so a band in the middle of each gap names neither.
double monitorTargetTolerance(std::size_t count);

struct TouchedMonitor {
    std::optional<std::size_t> index;  // the monitor touched, in the order of monitorTargets
    std::string problem;               // set when `index` is not: why the touch tells nothing
};

// The monitor of `count` whose target the touch `raw` (controller units, 0..4095 each axis, in
// any orientation) was on.
TouchedMonitor monitorTouched(std::size_t count, const touch::Point &raw);

}  // namespace elo::screen
