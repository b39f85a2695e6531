// Which monitor a touch on its target names: under each of the eight ways the panel's axes may be
// swapped or inverted, with up to four monitors, and the touches that name none.
#include "screen/monitor_question.h"

#include <gtest/gtest.h>

#include <cmath>

#include "touch/sample.h"

namespace elo::screen {
namespace {

constexpr double kSpan = touch::kAxisMax - touch::kAxisMin;

// The raw point of a touch on the normalised point `on` of the panel (the touchscreen lies over
// its monitor), as a controller mounted in `orientation` reports it.
touch::Point rawOf(touch::Point on, const touch::Orientation &orientation) {
    if (orientation.invertX) {
        on.x = 1 - on.x;
    }
    if (orientation.invertY) {
        on.y = 1 - on.y;
    }
    if (orientation.swapXy) {
        std::swap(on.x, on.y);
    }
    return {touch::kAxisMin + on.x * kSpan, touch::kAxisMin + on.y * kSpan};
}

std::vector<touch::Orientation> everyOrientation() {
    std::vector<touch::Orientation> all;
    for (int bits = 0; bits < 8; ++bits) {
        all.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0});
    }
    return all;
}

TEST(MonitorQuestion, TargetsStandAtDistancesOfTheirOwnInsideTheMonitor) {
    for (std::size_t count = 1; count <= 6; ++count) {
        const std::vector<touch::Point> targets = monitorTargets(count);
        const std::vector<double> distances = monitorTargetDistances(count);
        ASSERT_EQ(targets.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_GT(targets[i].x, 0.05) << count << " " << i;
            EXPECT_LT(targets[i].x, 0.95) << count << " " << i;
            EXPECT_GT(targets[i].y, 0.05) << count << " " << i;
            EXPECT_LT(targets[i].y, 0.95) << count << " " << i;
            EXPECT_NEAR(std::hypot(targets[i].x - 0.5, targets[i].y - 0.5), distances[i], 1e-12);
            for (std::size_t j = 0; j < i; ++j) {
                // Two targets a touch could not tell apart would make the question useless.
                EXPECT_GT(std::abs(distances[i] - distances[j]), 2 * monitorTargetTolerance(count))
                    << count << " " << i << " " << j;
            }
        }
    }
}

TEST(MonitorQuestion, ATouchOnEachTargetNamesItsMonitorInEveryOrientation) {
    // A touch lands a little off the mark, and an uncalibrated panel is a little off the monitor:
    // up to a quarter of the tolerance either way on each axis.
    const double offsets[][2] = {{0, 0}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};
    for (std::size_t count = 2; count <= 4; ++count) {
        const std::vector<touch::Point> targets = monitorTargets(count);
        const double slack = monitorTargetTolerance(count) / std::sqrt(2.0);
        for (const touch::Orientation &orientation : everyOrientation()) {
            for (std::size_t i = 0; i < count; ++i) {
                for (const auto &offset : offsets) {
                    const touch::Point on{targets[i].x + offset[0] * slack, targets[i].y + offset[1] * slack};
                    const TouchedMonitor touched = monitorTouched(count, rawOf(on, orientation));
                    ASSERT_TRUE(touched.index)
                        << count << " monitors, target " << i << ": " << touched.problem;
                    EXPECT_EQ(*touched.index, i)
                        << count << " monitors, swap " << orientation.swapXy << " invert-x "
                        << orientation.invertX << " invert-y " << orientation.invertY;
                }
            }
        }
    }
}

TEST(MonitorQuestion, TouchesThatNameNoMonitorAreRefused) {
    const std::vector<double> two = monitorTargetDistances(2);
    const double middle = (two[0] + two[1]) / 2;
    struct Case {
        const char *what;
        std::size_t count;
        touch::Point on;  // normalised, on the panel
    };
    const Case cases[] = {
        {"half way between the two targets' distances", 2, {0.5 + middle, 0.5}},
        {"in a panel's corner, past the farthest target", 2, {0.98, 0.02}},
        {"on the centre, short of the nearest target", 4, {0.5, 0.5}},
        {"no monitor at all", 0, {0.3, 0.3}},
    };
    for (const Case &c : cases) {
        for (const touch::Orientation &orientation : everyOrientation()) {
            const TouchedMonitor touched = monitorTouched(c.count, rawOf(c.on, orientation));
            EXPECT_FALSE(touched.index) << c.what << ": named " << touched.index.value_or(99);
            EXPECT_FALSE(touched.problem.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace elo::screen
