/*
 * Feeds scripted reports to a TouchAverager and checks that a contact gives one point, the median
 * of its reports, at the release and not before, together with how far the reports strayed from
 * it.
 */
#include "calibration/held_touch.h"

#include <gtest/gtest.h>

#include <optional>

#include "tool_printers.h"

namespace elo::calibration {
namespace {

TEST(TouchAverager, GivesTheMedianOfAContactWhenItLifts) {
    TouchAverager averager;
    EXPECT_FALSE(averager.add({100, 100, false}).has_value());  // a release with no contact
    // A landing far off, then the finger at rest: the median ignores the landing.
    for (const touch::TouchPoint &p :
         {touch::TouchPoint{3000, 10, true}, touch::TouchPoint{500, 600, true},
          touch::TouchPoint{502, 598, true}, touch::TouchPoint{501, 601, true}}) {
        EXPECT_FALSE(averager.add(p).has_value());
    }
    // The release's own (0, 0) is no sample: x 500, 501, 502, 3000 gives (501 + 502) / 2 = 501.5,
    // and y 10, 598, 600, 601 gives 599.
    const std::optional<touch::Point> touch = averager.add({0, 0, false});
    ASSERT_TRUE(touch.has_value());
    EXPECT_EQ(*touch, (touch::Point{501.5, 599}));

    // The next contact starts afresh.
    EXPECT_FALSE(averager.add({10, 20, true}).has_value());
    EXPECT_EQ(averager.add({0, 0, false}), (touch::Point{10, 20}));
    EXPECT_FALSE(averager.add({0, 0, false}).has_value());
}

TEST(TouchAverager, MeasuresHowFarTheReportsStrayedFromThePoint) {
    TouchAverager averager;
    for (const touch::TouchPoint &p : {touch::TouchPoint{100, 100, true}, touch::TouchPoint{130, 140, true},
                                       touch::TouchPoint{100, 100, true}}) {
        EXPECT_FALSE(averager.addHeld(p).has_value());
    }
    const std::optional<HeldTouch> touch = averager.addHeld({0, 0, false});
    ASSERT_TRUE(touch.has_value());
    EXPECT_EQ(touch->point, (touch::Point{100, 100}));
    // The farthest report, (130, 140), lies hypot(30, 40) = 50 from the median; the release at (0,
    // 0) would be about 141 away and does not count.
    EXPECT_DOUBLE_EQ(touch->travel, 50);
}

}  // namespace
}  // namespace elo::calibration
