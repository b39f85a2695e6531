// How the touch path's values print in a failed expectation.
#pragma once

#include <cstddef>
#include <ostream>

#include "touch/sample.h"
#include "touch/transform.h"

namespace elo::touch {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print. Without one in view, a failed expectation falls back to a
// generic form such as raw bytes.
inline void PrintTo(const Point &p, std::ostream *os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

inline void PrintTo(const TouchPoint &p, std::ostream *os) {
    *os << "(" << p.x << ", " << p.y << (p.touching ? ", touching)" : ", released)");
}

inline void PrintTo(const TouchSample &s, std::ostream *os) {
    *os << "{at " << s.micros << " us, controller (" << s.controller.x << ", " << s.controller.y
        << ", touching " << s.controller.touching << "), point ";
    // The point goes through its own overload, so a sample shows its pipeline point beside the
    // untouched controller values.
    PrintTo(s.point, os);
    *os << "}";
}

inline void PrintTo(const Orientation &o, std::ostream *os) {
    *os << "{swap-xy " << o.swapXy << ", invert-x " << o.invertX << ", invert-y " << o.invertY << "}";
}

inline void PrintTo(const AffineMatrix &matrix, std::ostream *os) {
    *os << "[";
    // The separator is written before each element but the first, so no comma trails.
    for (std::size_t i = 0; i < matrix.m.size(); ++i) {
        *os << (i > 0 ? ", " : "") << matrix.m[i];
    }
    *os << "]";
}

}  // namespace elo::touch
