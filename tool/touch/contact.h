// What the filters share about a contact: distances between points, and the lift a filter sends
// in place of the controller's.
//
// A contact is a run of touching samples; its first is the touch-down and the non-touching
// sample that ends it is the lift. A non-touching sample outside a contact ends nothing and
// passes as it is.
#pragma once

#include <cstdint>

#include "touch/sample.h"

namespace elo::touch {

inline uint64_t millisToMicros(uint32_t millis) {
    return uint64_t{millis} * 1000;
}

inline int64_t squaredDistance(const TouchPoint &a, const TouchPoint &b) {
    const int64_t dx = int64_t{a.x} - b.x;
    const int64_t dy = int64_t{a.y} - b.y;
    return dx * dx + dy * dy;
}

inline bool fartherThan(const TouchPoint &a, const TouchPoint &b, uint32_t distance) {
    return squaredDistance(a, b) > int64_t{distance} * distance;
}

// The lift as a filter that has moved the contact's points shows it: at the contact's last point
// sent, so the desktop never sees the finger jump away as it leaves. It keeps its own time and
// the controller's event it came with.
inline TouchSample liftAt(const TouchSample &lift, const TouchPoint &where) {
    return {lift.micros, lift.controller, {where.x, where.y, false}};
}

}  // namespace elo::touch
