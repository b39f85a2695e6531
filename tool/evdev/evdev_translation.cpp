/*
 * Turns touch points into evdev frames and hands them to the writer, with touching_ carried from
 * one touch to the next. publish() and release() both build their frames with translateTouch(), so
 * a lift is the same whether the panel reports it or the stream ends.
 */
#include "evdev/evdev_translation.h"

#include <linux/input-event-codes.h>

namespace elo::evdev {

void EvdevFrame::push(EvdevEvent event) {
    if (count < kMaxEvents) {
        events[count++] = event;
    }
}

EvdevFrame translateTouch(const touch::TouchPoint &point, bool wasTouching) {
    EvdevFrame frame;
    if (point.touching) {
        frame.push({EV_ABS, ABS_X, point.x});
        frame.push({EV_ABS, ABS_Y, point.y});
        if (!wasTouching) {
            frame.push({EV_KEY, BTN_TOUCH, 1});
        }
    } else if (wasTouching) {
        frame.push({EV_KEY, BTN_TOUCH, 0});
    }
    if (!frame.empty()) {
        frame.push({EV_SYN, SYN_REPORT, 0});
    }
    return frame;
}

void TouchPublisher::publish(const touch::TouchPoint &point) {
    const EvdevFrame frame = translateTouch(point, touching_);
    // Set before the write, so if the writer throws on a touch down the contact counts as held and
    // release() still sends its lift.
    touching_ = point.touching;
    if (!frame.empty()) {
        writer_.write(frame);
    }
}

void TouchPublisher::release() {
    if (touching_) {
        writer_.write(translateTouch(touch::TouchPoint{}, true));
        touching_ = false;
    }
}

}  // namespace elo::evdev
