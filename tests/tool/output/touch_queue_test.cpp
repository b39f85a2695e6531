#include "output/touch_queue.h"

#include <gtest/gtest.h>

#include "tool_printers.h"

namespace elo::tool {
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

// The queue as the tool feeds it: an output of the touch pipeline, here with no orientation.
struct FedQueue {
    TouchQueue queue;
    touch::TouchPipeline pipeline;
    uint64_t micros = 0;
    FedQueue() { pipeline.addOutput(queue); }
    void add(const TouchEvent &e) { pipeline.push(e, micros += 1000); }
};

void touch(FedQueue &fed, uint16_t x, uint16_t y) {
    fed.add(event(x, y, true));
    fed.add(event(x, y, true));
    fed.add(event(x, y, false));
}

TEST(TouchQueue, ForgetsTheTouchesMadeBeforeAMarkIsShownAndTheOneInProgress) {
    FedQueue fed;
    TouchQueue &queue = fed.queue;
    touch(fed, 100, 100);            // a tap before the mark
    fed.add(event(200, 200, true));  // a finger already down when the mark appears
    queue.forgetEarlierTouches();
    fed.add(event(200, 200, true));
    fed.add(event(200, 200, false));  // its lift: still the touch begun before the mark
    EXPECT_FALSE(queue.take(0ms).has_value());

    touch(fed, 300, 400);  // the touch made for the mark
    const std::optional<calibration::HeldTouch> taken = queue.take(0ms);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->point, (touch::Point{300, 400}));
    EXPECT_FALSE(queue.take(0ms).has_value());
}

TEST(TouchQueue, ATouchBegunAfterTheMarkIsKeptWhenNoneWasInProgress) {
    FedQueue fed;
    TouchQueue &queue = fed.queue;
    queue.forgetEarlierTouches();
    touch(fed, 500, 600);
    const std::optional<calibration::HeldTouch> taken = queue.take(0ms);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->point, (touch::Point{500, 600}));
}

TEST(TouchQueue, GivesNothingOnceClosedWithNoneLeft) {
    FedQueue fed;
    TouchQueue &queue = fed.queue;
    touch(fed, 10, 20);
    queue.close();
    EXPECT_TRUE(queue.take(1s).has_value());
    EXPECT_FALSE(queue.take(1s).has_value());  // at once: the run has ended
}

}  // namespace
}  // namespace elo::tool
