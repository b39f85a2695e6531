// The one error type of the desktop library. Each carries a complete, single-line message
// meant for the user as it stands; the tool adds only its own name in front.
#pragma once

#include <stdexcept>
#include <string>

namespace elo::desktop {

class DesktopError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The calibration fit cannot be made from the points given.
class CalibrationError : public DesktopError {
public:
    using DesktopError::DesktopError;
};

// The config file is missing, unreadable or wrong.
class ConfigError : public DesktopError {
public:
    using DesktopError::DesktopError;
};

// An answer or another input read from the user is not one (too long, not text).
class InputError : public DesktopError {
public:
    using DesktopError::DesktopError;
};

// The virtual touchscreen cannot be created or written.
class UinputError : public DesktopError {
public:
    using DesktopError::DesktopError;
};

}  // namespace elo::desktop
