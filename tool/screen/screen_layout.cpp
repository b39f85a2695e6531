/*
 * Picks the monitor to calibrate and carries a fit made on it over to the whole screen. A choice
 * that cannot be made comes back as a problem text, not an exception.
 */
#include "screen/screen_layout.h"

#include "shown_name.h"

namespace elo::screen {

namespace {

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;

}  // namespace

MonitorChoice chooseMonitor(std::span<const Monitor> monitors, std::string_view name) {
    if (monitors.empty()) {
        return {std::nullopt, "the display has no monitor to draw the marks on"};
    }
    if (name.empty()) {
        if (monitors.size() == 1) {
            return {monitors.front(), ""};
        }
        return {std::nullopt, "the display has " + std::to_string(monitors.size()) +
                                  " monitors; choose the touchscreen's with --output NAME:\n" +
                                  describeMonitors(monitors)};
    }
    // The match is exact, case included, and the first of two equal names wins.
    for (const Monitor &monitor : monitors) {
        if (monitor.name == name) {
            return {monitor, ""};
        }
    }
    return {std::nullopt, "no monitor is named '" + std::string(name) + "'; the display has:\n" +
                              describeMonitors(monitors)};
}

std::string describeMonitors(std::span<const Monitor> monitors) {
    std::string text;
    for (const Monitor &monitor : monitors) {
        text += "  " + runtime::shownInText(monitor.name) + "  " + std::to_string(monitor.area.width) + "x" +
                std::to_string(monitor.area.height) + " at " + std::to_string(monitor.area.x) + "," +
                std::to_string(monitor.area.y) + "\n";
    }
    return text;
}

touch::AffineMatrix monitorPlacement(const PixelRect &monitor, int screenWidth, int screenHeight) {
    // Doubles keep the ratios below from being cut to whole numbers; neither screen size may be
    // zero.
    const double w = screenWidth;
    const double h = screenHeight;
    // Scales are plain ratios, but offsets are in controller units: a monitor 1920 wide at x 1920
    // on a 3840 screen gets scale 0.5 and an offset of half the axis span.
    return touch::AffineMatrix{
        {monitor.width / w, 0, monitor.x * kAxisSpan / w, 0, monitor.height / h, monitor.y * kAxisSpan / h}};
}

std::string xorgCalibrationSnippetForMonitor(const touch::AffineMatrix &fit, const PixelRect &monitor,
                                             int screenWidth, int screenHeight, std::string_view deviceName) {
    // The order matters: the placement must act on points the fit has already corrected, not on
    // raw ones.
    return config::xorgCalibrationSnippet(
        touch::compose(monitorPlacement(monitor, screenWidth, screenHeight), fit), deviceName);
}

}  // namespace elo::screen
