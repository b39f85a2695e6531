// The calibration written out in the forms a desktop reads. Use one of them, not several: the
// tool's config applies the matrix in elo-touch itself; the udev rule has libinput apply it
// (Wayland compositors, and X with the libinput driver); the X snippet has the X server apply it.
// The last two act on the virtual touchscreen's events, found by the device's name, so the tool's
// own config must then carry no matrix.
//
// libinput and X both take the matrix in normalised coordinates, each axis mapped onto 0..1 by
// its span (0..4095). Both axes share that span, so the linear part stays as it is and only the
// offsets are divided by 4095.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "calibration/calibration_fit.h"
#include "calibration/decimal_text.h"
#include "touch/transform.h"

namespace elo::config {

using NormalisedMatrix = std::array<double, 6>;

NormalisedMatrix toNormalised(const touch::AffineMatrix &matrix);
touch::AffineMatrix fromNormalised(const NormalisedMatrix &values);

// The shortest text that reads back as exactly `value` ("1", "-0.25", "1.2e-05").
std::string formatNumber(double value);

// Where each form is meant to go.
inline constexpr const char *kUdevRulePath = "/etc/udev/rules.d/99-elo-touch-calibration.rules";
inline constexpr const char *kXorgSnippetPath = "/etc/X11/xorg.conf.d/99-elo-touch-calibration.conf";

// A udev rule file: comment lines, then the one rule that sets LIBINPUT_CALIBRATION_MATRIX on the
// event node of the input device named `deviceName`. Throws tool::ToolError for a name that cannot
// stand in a quoted udev or X string (quotes, backslashes, control characters).
std::string udevCalibrationRule(const touch::AffineMatrix &matrix, std::string_view deviceName);

// The rule line of udevCalibrationRule alone, with its newline; the same refusals.
std::string udevCalibrationLine(const touch::AffineMatrix &matrix, std::string_view deviceName);

// A rule line that sets ENV{WL_OUTPUT} (the output a compositor such as weston maps the device to)
// on the event node of the input device named `deviceName`. The same refusals, for the output's
// name too.
std::string udevOutputLine(std::string_view outputName, std::string_view deviceName);

// An xorg.conf.d InputClass section that matches the device by its product name and sets the
// "TransformationMatrix" option to the 3x3 matrix, row-major, last row 0 0 1.
std::string xorgCalibrationSnippet(const touch::AffineMatrix &matrix, std::string_view deviceName);

// The [calibration] section of the tool's config file, with the fit's residual as a comment
// when one is given, and the correction after the matrix: the fit's when it kept one, else
// `correction` when one is given.
std::string configCalibrationSection(const touch::AffineMatrix &matrix,
                                     const calibration::CalibrationFit *fit = nullptr,
                                     const touch::Correction *correction = nullptr);

}  // namespace elo::config
