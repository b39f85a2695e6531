#include "touch_queue.h"

#include <gtest/gtest.h>

#include "printers.h"

namespace elo::desktop {
namespace {

using namespace std::chrono_literals;

// The driver's event for a contact at (x, y), or its lift; y is as the desktop sees it.
TouchEvent event(uint16_t x, uint16_t y, bool touching) {
    TouchEvent e{};
    e.x = x;
    e.y = y;
    e.touching = touching ? 1 : 0;
    return e;
}

void touch(TouchQueue &queue, uint16_t x, uint16_t y) {
    queue.add(event(x, y, true));
    queue.add(event(x, y, true));
    queue.add(event(x, y, false));
}

TEST(TouchQueue, ForgetsTheTouchesMadeBeforeAMarkIsShownAndTheOneInProgress) {
    TouchQueue queue(TouchTransform{});
    touch(queue, 100, 100);            // a tap before the mark
    queue.add(event(200, 200, true));  // a finger already down when the mark appears
    queue.forgetEarlierTouches();
    queue.add(event(200, 200, true));
    queue.add(event(200, 200, false));  // its lift: still the touch begun before the mark
    EXPECT_FALSE(queue.take(0ms).has_value());

    touch(queue, 300, 400);  // the touch made for the mark
    const std::optional<HeldTouch> taken = queue.take(0ms);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->point, (Point{300, 400}));
    EXPECT_FALSE(queue.take(0ms).has_value());
}

TEST(TouchQueue, ATouchBegunAfterTheMarkIsKeptWhenNoneWasInProgress) {
    TouchQueue queue(TouchTransform{});
    queue.forgetEarlierTouches();
    touch(queue, 500, 600);
    const std::optional<HeldTouch> taken = queue.take(0ms);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->point, (Point{500, 600}));
}

TEST(TouchQueue, GivesNothingOnceClosedWithNoneLeft) {
    TouchQueue queue(TouchTransform{});
    touch(queue, 10, 20);
    queue.close();
    EXPECT_TRUE(queue.take(1s).has_value());
    EXPECT_FALSE(queue.take(1s).has_value());  // at once: the run has ended
}

}  // namespace
}  // namespace elo::desktop
