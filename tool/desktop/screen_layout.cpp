/*
 * Works out where calibration marks go on a monitor, converts between pixels and axis units, and
 * selects the monitor. A fit made on one monitor covers only that monitor's area, so
 * monitorPlacement maps it into the whole screen before the Xorg snippet is written. Widths and
 * heights are divisors and must not be 0.
 */
#include "screen_layout.h"

#include <cmath>

#include "shown_name.h"

namespace elo::desktop {

namespace {

constexpr double kAxisSpan = kAxisMax - kAxisMin;

}  // namespace

// On 1920 by 1080 the corner marks fall at x 240 and 1679 and y 135 and 944, mirrored about the
// middle. The units come from the whole pixel, so rounding the inset adds no error to the target.
std::vector<ScreenMark> calibrationMarks(int width, int height) {
    const int left = width / 8;
    const int right = width - 1 - width / 8;
    const int top = height / 8;
    const int bottom = height - 1 - height / 8;
    const struct {
        const char *label;
        int x, y;
    } places[] = {
        {"top-left", left, top},       {"top-right", right, top},         {"bottom-right", right, bottom},
        {"bottom-left", left, bottom}, {"centre", width / 2, height / 2},
    };
    std::vector<ScreenMark> marks;
    for (const auto &place : places) {
        marks.push_back({place.label, place.x, place.y, pixelToUnits(place.x, place.y, width, height)});
    }
    return marks;
}

Point pixelToUnits(double x, double y, int width, int height) {
    // The half addresses the pixel's centre; unitsToPixel's floor brings any place within a pixel
    // back to that pixel, so 240.5 gives 240.
    return {(x + 0.5) / width * kAxisSpan, (y + 0.5) / height * kAxisSpan};
}

Point unitsToPixel(Point units, int width, int height) {
    return {std::floor(units.x / kAxisSpan * width), std::floor(units.y / kAxisSpan * height)};
}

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
    // If names repeat, the first monitor wins.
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

AffineMatrix monitorPlacement(const PixelRect &monitor, int screenWidth, int screenHeight) {
    // As doubles, so the ratios below are not cut to whole numbers. A monitor 1280 wide at x 1920
    // on a 3200 screen gets scale 0.4 and an offset of 0.6 of the axis.
    const double w = screenWidth;
    const double h = screenHeight;
    return AffineMatrix{
        {monitor.width / w, 0, monitor.x * kAxisSpan / w, 0, monitor.height / h, monitor.y * kAxisSpan / h}};
}

std::string xorgCalibrationSnippetForMonitor(const AffineMatrix &fit, const PixelRect &monitor,
                                             int screenWidth, int screenHeight, std::string_view deviceName) {
    // The order of the two matrices matters: the fit gives a place on the monitor, which the
    // placement then carries to the screen.
    return xorgCalibrationSnippet(compose(monitorPlacement(monitor, screenWidth, screenHeight), fit),
                                  deviceName);
}

}  // namespace elo::desktop
