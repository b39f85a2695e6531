// One touch as it goes through the pipeline: the controller's event as it came, and the point
// the pipeline has made of it so far.
#pragma once

#include <cstdint>

#include "input_driver.h"

namespace elo::touch {

// The controller's coordinates are 12 bits on both axes.
inline constexpr int kAxisMin = 0;
inline constexpr int kAxisMax = 4095;

// A touch as the desktop sees it: both axes within kAxisMin..kAxisMax.
struct TouchPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool touching = false;
    friend bool operator==(const TouchPoint &, const TouchPoint &) = default;
};

inline bool sameEvent(const TouchEvent &a, const TouchEvent &b) {
    return a.type == b.type && a.code == b.code && a.x == b.x && a.y == b.y && a.touching == b.touching;
}

struct TouchSample {
    uint64_t micros = 0;      // on the run's clock: when the driver's event came
    TouchEvent controller{};  // the driver's event as it came (x, y turned over, touching): no
                              // stage rewrites it, and every sample a stage makes of it keeps it
    TouchPoint point;         // after orientation, calibration and the stages so far: 0..4095
    friend bool operator==(const TouchSample &a, const TouchSample &b) {
        return a.micros == b.micros && sameEvent(a.controller, b.controller) && a.point == b.point;
    }
};

}  // namespace elo::touch
