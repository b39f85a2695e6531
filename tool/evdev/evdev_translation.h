// From a touch point to the evdev events that publish it, and the publisher that keeps the
// contact state between touches.
//
// Frames, with the contact before the touch and the touch's own contact flag:
//   not touching -> touching:  ABS_X x, ABS_Y y, BTN_TOUCH 1, SYN_REPORT   (touch down)
//   touching     -> touching:  ABS_X x, ABS_Y y, SYN_REPORT                (motion)
//   touching     -> released:  BTN_TOUCH 0, SYN_REPORT                     (lift)
//   released     -> released:  nothing
// The lift carries no coordinates: the last report of a contact is often taken as the finger
// leaves and its position is not to be trusted, and the pointer should stay where it was.
// A report without contact while none is held moves nothing, as a touchscreen has no hover.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "touch/pipeline.h"
#include "touch/transform.h"

namespace elo::evdev {

struct EvdevEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
    friend bool operator==(const EvdevEvent &, const EvdevEvent &) = default;
};

// The events of one touch, ending with SYN_REPORT, or none at all.
struct EvdevFrame {
    static constexpr std::size_t kMaxEvents = 4;  // ABS_X, ABS_Y, BTN_TOUCH, SYN_REPORT

    std::array<EvdevEvent, kMaxEvents> events{};
    std::size_t count = 0;

    const EvdevEvent *begin() const { return events.data(); }
    const EvdevEvent *end() const { return events.data() + count; }
    bool empty() const { return count == 0; }
    void push(EvdevEvent event);
};

// The frame for `point`, given whether a contact was held before it. Pure.
EvdevFrame translateTouch(const touch::TouchPoint &point, bool wasTouching);

// Where frames go: the virtual touchscreen, or a recorder in tests.
class EvdevWriter {
public:
    virtual ~EvdevWriter() = default;
    virtual void write(const EvdevFrame &frame) = 0;
};

// The evdev output of the pipeline: turns its samples into frames, keeping the contact state
// between them. The point is the pipeline's (orientation, calibration and filters applied).
// Holds no lock: feed it from one thread.
class TouchPublisher : public touch::SampleSink {
public:
    explicit TouchPublisher(EvdevWriter &writer) : writer_(writer) {}

    void take(const touch::TouchSample &sample) override { publish(sample.point); }
    // The stream ended: a held contact is lifted.
    void end(uint64_t /*micros*/) override { release(); }

    void publish(const touch::TouchPoint &point);
    // Lifts a held contact, e.g. when the line is lost in the middle of a touch, so the desktop
    // is not left with a finger down.
    void release();
    bool touching() const { return touching_; }

private:
    EvdevWriter &writer_;
    bool touching_ = false;
};

}  // namespace elo::evdev
