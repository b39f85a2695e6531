// The config file as calibrate leaves it: the new matrix in its [calibration] table, the
// orientation that the matrix was fitted after, and the controller it was fitted for, with
// every other key and comment of the file kept as it stood.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "touch/transform.h"

namespace elo::config {

struct CalibrationUpdate {
    std::optional<std::string> device;  // the controller's tty; none for a simulated one
    touch::Orientation orientation;     // the one the touches were turned by before the fit
    std::string calibrationSection;     // the [calibration] table, from configCalibrationSection
};

// The new text of a config file. `existing` is the file's text, read from `sourceName`, or
// nothing when there is no such file yet: the new file then holds `base` (the config the run
// read) with the update. In an existing file the lines of the keys the update sets are replaced
// where they stand, or added after the other top-level keys, and its [calibration] table is
// replaced, or added at the end; nothing else changes. A file whose layout such edits cannot
// keep (a key spread over several lines, a dotted calibration key) is written anew from its
// settings, without its comments. Either way the result reads back as exactly the file's
// settings with the update. Throws tool::ConfigError when `existing` is not a valid config.
std::string updatedConfigText(const std::optional<std::string> &existing, const std::string &sourceName,
                              const ToolConfig &base, const CalibrationUpdate &update);

}  // namespace elo::config
