// How the desktop library's values print in a failed expectation.
#pragma once

#include <cstddef>
#include <ostream>

#include "calibrate_prompt.h"
#include "evdev_translation.h"
#include "touch_pipeline.h"
#include "transform.h"

namespace elo::desktop {

inline void PrintTo(const Point &p, std::ostream *os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

inline void PrintTo(const TouchPoint &p, std::ostream *os) {
    *os << "(" << p.x << ", " << p.y << (p.touching ? ", touching)" : ", released)");
}

inline void PrintTo(const TouchSample &s, std::ostream *os) {
    *os << "{at " << s.micros << " us, raw (" << s.raw.x << ", " << s.raw.y << ", touching " << s.raw.touching
        << "), point ";
    PrintTo(s.point, os);
    *os << ", controller (" << s.controller.x << ", " << s.controller.y << ", touching "
        << s.controller.touching << ")}";
}

inline void PrintTo(const Orientation &o, std::ostream *os) {
    *os << "{swap-xy " << o.swapXy << ", invert-x " << o.invertX << ", invert-y " << o.invertY << "}";
}

inline void PrintTo(const AffineMatrix &matrix, std::ostream *os) {
    *os << "[";
    for (std::size_t i = 0; i < matrix.m.size(); ++i) {
        *os << (i > 0 ? ", " : "") << matrix.m[i];
    }
    *os << "]";
}

inline void PrintTo(const EvdevEvent &e, std::ostream *os) {
    *os << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
}

inline void PrintTo(CalibrationOutcome outcome, std::ostream *os) {
    switch (outcome) {
        case CalibrationOutcome::Fitted:
            *os << "Fitted";
            return;
        case CalibrationOutcome::Cancelled:
            *os << "Cancelled";
            return;
        case CalibrationOutcome::NoTouch:
            *os << "NoTouch";
            return;
        case CalibrationOutcome::FitFailed:
            *os << "FitFailed";
            return;
    }
    *os << "outcome " << static_cast<int>(outcome);
}

}  // namespace elo::desktop
