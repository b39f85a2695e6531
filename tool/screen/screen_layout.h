// Where the calibration marks stand on a monitor, and the forms of the matrix that are right for
// that monitor.
//
// A monitor is a rectangle of pixels within the desktop's screen (the X screen spans every
// monitor; a Wayland compositor or the KMS console gives each output on its own). The marks are
// drawn in the monitor's pixels, and each is taken as a target in controller units across that
// monitor alone: 0..4095 over its width and height. The fit then maps raw touches onto the
// monitor, which is what libinput wants of a touchscreen mapped to one output, and what the
// tool's own config gives a desktop that maps the touchscreen to that output.
//
// The X server instead maps a touchscreen across the whole X screen, so the X TransformationMatrix
// must also carry the monitor's offset and size within the screen:
//   screen-normalised = placement * monitor-normalised,
//   placement = [w/W 0 x/W; 0 h/H y/H]   (monitor at x, y, size w x h; screen W x H).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/marks.h"
#include "config/calibration_output.h"
#include "touch/transform.h"

namespace elo::screen {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect &, const PixelRect &) = default;
};

struct Monitor {
    std::string name;  // as the display server names it ("DP-1", "HDMI-A-1")
    PixelRect area;    // within the screen
    friend bool operator==(const Monitor &, const Monitor &) = default;
};

struct ScreenLayout {
    int width = 0;  // the whole screen the monitors lie in
    int height = 0;
    std::vector<Monitor> monitors;
};

// Which monitor to calibrate: the one named, the only one there is, or none (with the reason).
// With several and no name the answer is to ask, never to guess.
struct MonitorChoice {
    std::optional<Monitor> monitor;
    std::string problem;  // set when `monitor` is not
};
MonitorChoice chooseMonitor(std::span<const Monitor> monitors, std::string_view name);

// "  DP-1  1920x1080 at 0,0": one line per monitor, for the list the tool prints when it asks (the
// display server's names with their control bytes escaped).
std::string describeMonitors(std::span<const Monitor> monitors);

// The monitor's place within the screen as the map from monitor-normalised to screen-normalised
// coordinates, written in controller units as the other matrices are.
touch::AffineMatrix monitorPlacement(const PixelRect &monitor, int screenWidth, int screenHeight);

// The X TransformationMatrix for a calibration fitted on `monitor`: the fit, then the placement.
std::string xorgCalibrationSnippetForMonitor(const touch::AffineMatrix &fit, const PixelRect &monitor,
                                             int screenWidth, int screenHeight, std::string_view deviceName);

}  // namespace elo::screen
