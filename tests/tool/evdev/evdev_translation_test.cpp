/*
 * Checks how touch points become Linux input events, first for a single point and then for a
 * stream of them. translateTouch turns a point and the previous contact state into one frame;
 * TouchPublisher keeps that state between points and passes the frames to a writer. Here the
 * writer records them, so the tests compare whole frames in order. In the tap test the events
 * first go through a TouchPipeline, which transforms the position before the publisher sees it.
 */
#include "evdev/evdev_translation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <ostream>
#include <vector>

#include "tool_printers.h"

namespace elo::evdev {
namespace {

using Events = std::vector<EvdevEvent>;

// Copies the frame into a vector, which can be compared as a whole and kept after the frame is
// gone.
Events eventsOf(const EvdevFrame &frame) {
    return {frame.begin(), frame.end()};
}

// Closes each frame that is not empty; readers of the device take the events before it as one
// update.
const EvdevEvent kSyn{EV_SYN, SYN_REPORT, 0};

// The old and new contact state together choose the frame. BTN_TOUCH appears only when the state
// changes, and a position only while there is contact. With no contact before or after, the frame
// is empty and has no closing event either.
TEST(TranslateTouch, FollowsTheContactFromTouchDownToLift) {
    struct Row {
        const char *name;
        touch::TouchPoint point;
        bool wasTouching;
        Events expected;
    };
    const Row rows[] = {
        {"touch down",
         {100, 200, true},
         false,
         {{EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_KEY, BTN_TOUCH, 1}, kSyn}},
        {"motion", {101, 202, true}, true, {{EV_ABS, ABS_X, 101}, {EV_ABS, ABS_Y, 202}, kSyn}},
        {"lift, its position left out", {300, 400, false}, true, {{EV_KEY, BTN_TOUCH, 0}, kSyn}},
        {"no contact held or made", {300, 400, false}, false, {}},
        {"range ends pass through",
         {0, 4095, true},
         false,
         {{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 4095}, {EV_KEY, BTN_TOUCH, 1}, kSyn}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(eventsOf(translateTouch(row.point, row.wasTouching)), row.expected);
    }
}

class RecordingWriter : public EvdevWriter {
public:
    void write(const EvdevFrame &frame) override { frames.push_back(eventsOf(frame)); }
    std::vector<Events> frames;
};

TouchEvent event(uint16_t x, uint16_t y, bool touching) {
    return TouchEvent{6, 52, x, y, static_cast<uint16_t>(touching ? 1 : 0)};
}

// The pipeline mirrors x and leaves y alone: 95 becomes 4095 - 95 = 4000, and 100 becomes 3995.
// Five events give three frames, because a release without a held contact writes nothing.
TEST(TouchPublisher, PublishesATapThroughTheTransformKeepingTheContactState) {
    RecordingWriter writer;
    TouchPublisher publisher(writer);
    touch::TouchPipeline pipeline({{false, true, false}, touch::AffineMatrix::identity()});
    pipeline.addOutput(publisher);
    pipeline.push(event(95, 200, false), 0);  // no contact yet: nothing
    pipeline.push(event(95, 200, true), 1);
    EXPECT_TRUE(publisher.touching());
    pipeline.push(event(100, 210, true), 2);
    pipeline.push(event(100, 210, false), 3);
    pipeline.push(event(100, 210, false), 4);  // a second release: nothing
    EXPECT_FALSE(publisher.touching());

    const std::vector<Events> expected = {
        {{EV_ABS, ABS_X, 4000}, {EV_ABS, ABS_Y, 200}, {EV_KEY, BTN_TOUCH, 1}, kSyn},
        {{EV_ABS, ABS_X, 3995}, {EV_ABS, ABS_Y, 210}, kSyn},
        {{EV_KEY, BTN_TOUCH, 0}, kSyn},
    };
    EXPECT_EQ(writer.frames, expected);
}

TEST(TouchPublisher, ReleaseLiftsAHeldContactOnce) {
    RecordingWriter writer;
    TouchPublisher publisher(writer);
    // Nothing has been published yet, so there is no contact to lift.
    publisher.release();
    EXPECT_TRUE(writer.frames.empty());

    publisher.publish({10, 20, true});
    publisher.release();
    publisher.release();
    publisher.end(0);  // the stream's end lifts a held contact, and this one is lifted already
    // One frame for the touch down and one for the lift; the second release and the end add none.
    ASSERT_EQ(writer.frames.size(), 2u);
    EXPECT_EQ(writer.frames[1], (Events{{EV_KEY, BTN_TOUCH, 0}, kSyn}));
    EXPECT_FALSE(publisher.touching());

    // The next contact is a fresh touch down.
    publisher.publish({10, 20, true});
    ASSERT_EQ(writer.frames.size(), 3u);
    // The position is the same as before, yet the button is pressed again, which shows that
    // release() cleared the kept state.
    EXPECT_THAT(writer.frames[2], testing::Contains(EvdevEvent{EV_KEY, BTN_TOUCH, 1}));
}

}  // namespace
}  // namespace elo::evdev
