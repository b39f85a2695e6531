// A display server of the test's own, of either kind the windows are drawn on, with its monitors
// side by side: Xvfb (one monitor) or the X server with the dummy driver (several), or weston with
// one output a monitor. The children started after it reach it and no other display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "display/weston.h"
#include "display/x_server.h"
#include "screen/screen_layout.h"

namespace elo::testing {

enum class DisplayKind { X11, Wayland };

// "X11" or "Wayland", as the parameterised tests' names end.
std::string displayKindName(DisplayKind kind);
// The same, for GoogleTest's account of a parameter and the names of the parameterised tests.
inline void PrintTo(DisplayKind kind, std::ostream *out) {
    *out << displayKindName(kind);
}
inline std::string displayTestName(const ::testing::TestParamInfo<DisplayKind> &info) {
    return displayKindName(info.param);
}

class TestDisplay {
public:
    struct Size {
        int width, height;
    };
    struct Monitor {
        std::string name;  // as the display server gives it to the tool
        screen::PixelRect area;
    };

    // Why this machine cannot serve `monitors` monitors of `kind`, for a skip; nothing when it can.
    static std::optional<std::string> unavailable(DisplayKind kind, std::size_t monitors);
    // Starts the server `kind` names with monitors of these sizes left to right, its files in `dir`,
    // and points the children started from now on at it. Nothing, with the reason in *problem,
    // when it cannot.
    static std::unique_ptr<TestDisplay> start(DisplayKind kind, const std::vector<Size> &sizes,
                                              const std::string &dir, std::string *problem);

    DisplayKind kind() const { return kind_; }
    const std::vector<Monitor> &monitors() const { return monitors_; }
    int width() const { return width_; }  // the whole screen the monitors lie in
    int height() const { return height_; }

    // The children started from now on reach this display and no other.
    void useForChildren() const;
    // Kills the display server at once (Xvfb, the X server, or weston alone), as a crash does:
    // every client's connection breaks.
    void kill();
    // X only: waits until a client has made a window on the screen, before it draws in it; false
    // at the timeout (and on Wayland, whose clients' windows the test cannot see).
    bool awaitClientWindow(std::chrono::milliseconds timeout) const;
    // The whole screen, all monitors side by side, as it is now.
    Screenshot grab() const;
    // Grabs the screen until `holds` (the window may not be drawn yet), or the timeout; the last
    // screenshot either way.
    Screenshot await(const std::function<bool(const Screenshot &)> &holds,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    explicit TestDisplay(DisplayKind kind) : kind_(kind) {}
    DisplayKind kind_;
    std::vector<Monitor> monitors_;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<XServer> x_;
    std::unique_ptr<Weston> weston_;
};

// A layout of monitors that a window test runs on, and the one the window is asked for.
struct DisplayLayout {
    const char *name;
    std::vector<TestDisplay::Size> sizes;  // the monitors, left to right
    int chosen;                            // the monitor named by --output; -1: the only one, unnamed
    const char *screenshot[2];             // by display kind (X11, Wayland), the test's PNGs' name, or ""
};

// The display the parameter names, started afresh for each layout a test runs on.
class DisplayTest : public ::testing::TestWithParam<DisplayKind> {
protected:
    // Whether this machine cannot serve the layout on this display; said in a skipped line.
    bool skipped(const DisplayLayout &layout) const {
        const std::optional<std::string> reason = TestDisplay::unavailable(GetParam(), layout.sizes.size());
        if (reason) {
            std::cout << "[  SKIPPED ] " << layout.name << ": " << *reason << "\n";
        }
        return reason.has_value();
    }
    // The layout's display, its files in `dir`, the children pointed at it; nothing (a failure)
    // when it does not start.
    std::unique_ptr<TestDisplay> startDisplay(const DisplayLayout &layout, const std::string &dir) const {
        std::string problem;
        std::unique_ptr<TestDisplay> display = TestDisplay::start(GetParam(), layout.sizes, dir, &problem);
        if (!display) {
            ADD_FAILURE() << problem;
        }
        return display;
    }
    // The monitor the window is to cover.
    static const TestDisplay::Monitor &chosenMonitor(const TestDisplay &display,
                                                     const DisplayLayout &layout) {
        return display.monitors()[layout.chosen < 0 ? 0u : static_cast<std::size_t>(layout.chosen)];
    }
    // The tool's words that choose it: --output NAME, or none for the only monitor.
    static std::vector<std::string> outputArgs(const TestDisplay &display, const DisplayLayout &layout) {
        if (layout.chosen < 0) {
            return {};
        }
        return {"--output", chosenMonitor(display, layout).name};
    }
    std::string screenshotName(const DisplayLayout &layout) const {
        return layout.screenshot[GetParam() == DisplayKind::X11 ? 0 : 1];
    }
};

}  // namespace elo::testing
