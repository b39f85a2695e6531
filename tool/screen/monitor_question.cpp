/*
 * Gives each monitor a target at its own distance from the centre and turns a touch back into the
 * index of the closest distance. Placing and recognising both start from monitorTargetDistances,
 * so they agree only when called with the same count.
 */
#include "screen/monitor_question.h"

#include <cmath>

namespace elo::screen {
namespace {

// The nearest and the farthest distance of a target from the centre: not at the centre itself (a
// touch there would be the easiest to land by chance), and well inside the monitor's corner.
constexpr double kNearest = 0.05;
constexpr double kFarthest = 0.45;

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;

}  // namespace

std::vector<double> monitorTargetDistances(std::size_t count) {
    std::vector<double> distances;
    for (std::size_t i = 0; i < count; ++i) {
        // A lone target takes the nearest distance, since count - 1 would divide by zero; three
        // give 0.05, 0.25 and 0.45.
        distances.push_back(count == 1 ? kNearest
                                       : kNearest + (kFarthest - kNearest) * static_cast<double>(i) /
                                                        static_cast<double>(count - 1));
    }
    return distances;
}

std::vector<touch::Point> monitorTargets(std::size_t count) {
    std::vector<touch::Point> targets;
    for (const double distance : monitorTargetDistances(count)) {
        // Equal offsets on both axes add up to the distance: 0.45 gives about 0.318 each way, so
        // the target stands near (0.182, 0.182).
        const double along = distance / std::sqrt(2.0);
        targets.push_back({0.5 - along, 0.5 - along});
    }
    return targets;
}

double monitorTargetTolerance(std::size_t count) {
    return count < 2 ? kFarthest : (kFarthest - kNearest) / static_cast<double>(count - 1) / 3;
}

TouchedMonitor monitorTouched(std::size_t count, const touch::Point &raw) {
    if (count == 0) {
        return {std::nullopt, "there is no monitor"};
    }
    const double dx = (raw.x - touch::kAxisMin) / kAxisSpan - 0.5;
    const double dy = (raw.y - touch::kAxisMin) / kAxisSpan - 0.5;
    const double touched = std::hypot(dx, dy);
    const std::vector<double> distances = monitorTargetDistances(count);
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (std::abs(distances[i] - touched) < std::abs(distances[nearest] - touched)) {
            nearest = i;
        }
    }
    // With three monitors the tolerance is about 0.067, so a touch at 0.15, 0.1 from both
    // neighbours, is refused.
    if (std::abs(distances[nearest] - touched) > monitorTargetTolerance(count)) {
        return {std::nullopt, "the touch stood on no monitor's mark (or between two marks)"};
    }
    return {nearest, ""};
}

}  // namespace elo::screen
