// How the tool's values print in a failed expectation.
#pragma once

#include <ostream>

#include "../tool/touch/touch_printers.h"
#include "calibration/terminal_prompt.h"
#include "evdev/evdev_translation.h"

namespace elo::evdev {

// It stands in the type's own namespace because googletest finds PrintTo by argument-dependent
// lookup; elsewhere a failed expectation would not print the event this way.
inline void PrintTo(const EvdevEvent &e, std::ostream *os) {
    *os << "{type " << e.type << ", code " << e.code << ", value " << e.value << "}";
}

}  // namespace elo::evdev

namespace elo::calibration {

inline void PrintTo(CalibrationOutcome outcome, std::ostream *os) {
    // Each case returns, so only a value outside the listed enumerators reaches the end, where it
    // prints as a number: 9 would give "outcome 9".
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

}  // namespace elo::calibration
