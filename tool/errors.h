// The error types of the tool. Each carries a complete, single-line message
// meant for the user as it stands; the tool adds only its own name in front.
#pragma once

#include <stdexcept>
#include <string>

namespace elo::tool {

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The calibration fit cannot be made from the points given.
class CalibrationError : public ToolError {
public:
    using ToolError::ToolError;
};

// The config file is missing, unreadable or wrong.
class ConfigError : public ToolError {
public:
    using ToolError::ToolError;
};

// An answer or another input read from the user is not one (too long, not text).
class InputError : public ToolError {
public:
    using ToolError::ToolError;
};

// The virtual touchscreen cannot be created or written.
class UinputError : public ToolError {
public:
    using ToolError::ToolError;
};

}  // namespace elo::tool
