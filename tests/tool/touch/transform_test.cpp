/*
 * Checks the arithmetic that turns a controller event into a point on an axis of 0 to 4095. The
 * event's coordinates are first brought into range, then oriented by swap and inversion, then
 * mapped by the calibration matrix, and at last rounded and clamped. The early tests take these
 * steps one at a time with tables of worked values; the last two run the whole transform, where
 * the order of the steps shows.
 */
#include "touch/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "touch_printers.h"

namespace elo::touch {
namespace {

// With swap and invert-x, (100, 200) becomes (200, 100) and then (4095 - 200, 100) = (3895, 100).
// Inverting before the swap would give (200, 3995), which is the row for swap with invert-y, so
// the table tells the two orders apart.
TEST(Orientation, SwapsFirstThenInvertsTheAxesAsSwapped) {
    struct Row {
        Orientation orientation;
        Point expected;
    };
    // From the point (100, 200).
    const Row rows[] = {
        {{false, false, false}, {100, 200}}, {{true, false, false}, {200, 100}},
        {{false, true, false}, {3995, 200}}, {{false, false, true}, {100, 3895}},
        {{true, true, false}, {3895, 100}},  {{true, false, true}, {200, 3995}},
        {{false, true, true}, {3995, 3895}}, {{true, true, true}, {3895, 3995}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "swap " << row.orientation.swapXy << " invert-x " << row.orientation.invertX
                     << " invert-y " << row.orientation.invertY);
        EXPECT_EQ(applyOrientation(row.orientation, {100, 200}), row.expected);
    }
}

// Holds the two forms of an orientation together: a change to the flags' meaning in one must be
// made in the other. The bits of 0 to 7 give each combination of the three flags.
TEST(Orientation, ItsMatrixMapsPointsAsTheFlagsDo) {
    const Point probes[] = {{0, 0}, {4095, 0}, {0, 4095}, {4095, 4095}, {1234, 567}};
    for (int flags = 0; flags < 8; ++flags) {
        const Orientation orientation{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
        const AffineMatrix matrix = orientationMatrix(orientation);
        for (const Point &probe : probes) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " at " << probe.x << "," << probe.y);
            EXPECT_EQ(matrix.apply(probe), applyOrientation(orientation, probe));
        }
    }
}

// The right-hand matrix acts first. Scaling (1, 1) gives (2, 3) and shifting that gives (12, 23);
// shifting first gives (11, 21), which scales to (22, 63).
TEST(Compose, AppliesTheSecondMatrixAfterTheFirst) {
    const AffineMatrix scale{{2, 0, 0, 0, 3, 0}};
    const AffineMatrix shift{{1, 0, 10, 0, 1, 20}};
    EXPECT_EQ(compose(shift, scale).apply({1, 1}), (Point{12, 23}));
    EXPECT_EQ(compose(scale, shift).apply({1, 1}), (Point{22, 63}));
}

// The event's y is 4096 minus the report's y in 16 bits, so a high value stands for a negative
// number and goes to 0, while the same bits in x count as large and go to 4095.
TEST(EventPoint, TakesTheDriversEventIntoTheControllersRange) {
    struct Row {
        uint16_t x, y;
        Point expected;
    };
    const Row rows[] = {
        {42, 256, {42, 256}},
        {0, 4096, {0, 4095}},        // the report's y 0 turns over to 4096, one past the range
        {4095, 1, {4095, 1}},        // the report's y 4095
        {0, 0xFFFF, {0, 0}},         // the report's y 4097: the turned-over y is -1
        {0, 0x9000, {0, 0}},         // the report's y 0x8000: far below the range
        {0xFFFF, 100, {4095, 100}},  // x comes unchanged, so a garbled x is large
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "event x " << row.x << " y " << row.y);
        const TouchEvent event{6, 52, row.x, row.y, 1};
        EXPECT_EQ(eventPoint(event), row.expected);
    }
}

// NaN and the infinities have rows because converting them to an integer unchecked is undefined
// behaviour in C++; NaN also fails every ordered comparison, so a plain range check can let it
// through.
TEST(ClampToAxis, RoundsToTheNearestUnitWithinTheRange) {
    struct Row {
        double value;
        int32_t expected;
    };
    const Row rows[] = {{0, 0},         {-0.4, 0},    {-100, 0},         {1.4, 1},         {1.5, 2},
                        {4094.6, 4095}, {5000, 4095}, {std::nan(""), 0}, {INFINITY, 4095}, {-INFINITY, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "value " << row.value);
        EXPECT_EQ(clampToAxis(row.value), row.expected);
    }
}

TEST(TouchTransform, AppliesTheOrientationBeforeTheCalibration) {
    // Swap, then halve x: (1000, 3000) -> (3000, 1000) -> (1500, 1000). The other order would
    // give (3000, 500).
    const TouchTransform transform{{true, false, false}, AffineMatrix{{0.5, 0, 0, 0, 1, 0}}};
    EXPECT_EQ(transform.apply(TouchEvent{6, 52, 1000, 3000, 1}), (TouchPoint{1500, 1000, true}));
}

TEST(TouchTransform, ClampsTheCalibratedPointAndKeepsTheContactFlag) {
    const TouchTransform transform{{}, AffineMatrix{{1, 0, 300, 0, 1, -300}}};
    // 4000 + 300 passes the upper end and 100 - 300 the lower, so both limits are met in one
    // event.
    EXPECT_EQ(transform.apply(TouchEvent{6, 52, 4000, 100, 0}), (TouchPoint{4095, 0, false}));
    EXPECT_EQ(transform.apply(TouchEvent{6, 52, 1000, 1000, 1}), (TouchPoint{1300, 700, true}));
}

}  // namespace
}  // namespace elo::touch
