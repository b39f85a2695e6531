/*
 * Lays the asked monitors out in one row, starts a single server that shows them, and passes later
 * calls on to it. A started display holds either weston_ or x_, so the methods below choose by
 * which pointer is set and not by kind_. The layout is worked out before the server starts,
 * because both the server's configuration and the tests' expectations are taken from monitors_.
 */
#include "display/test_display.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "display/screen_checks.h"

namespace elo::testing {

namespace {

// The names each server gives its monitors, left to right: those the test makes with xrandr, and
// those weston's X11 backend wants ("X" and more).
const char *const kXMonitorNames[] = {"left", "right"};
const char *const kWestonOutputNames[] = {"X1", "X2"};

}  // namespace

std::string displayKindName(DisplayKind kind) {
    return kind == DisplayKind::X11 ? "X11" : "Wayland";
}

std::optional<std::string> TestDisplay::unavailable(DisplayKind kind, std::size_t monitors) {
    if (kind == DisplayKind::X11 && monitors > 1 && ::geteuid() != 0) {
        return "the X server of several monitors needs root";
    }
    // start() indexes the name tables with no check of its own, so this bound has to hold first.
    // Both tables have two names; a longer one needs the other to grow with it.
    if (monitors > std::size(kXMonitorNames)) {
        return "no names for " + std::to_string(monitors) + " monitors";
    }
    return std::nullopt;
}

std::unique_ptr<TestDisplay> TestDisplay::start(DisplayKind kind, const std::vector<Size> &sizes,
                                                const std::string &dir, std::string *problem) {
    if (const std::optional<std::string> reason = unavailable(kind, sizes.size())) {
        *problem = *reason;
        return nullptr;
    }
    std::unique_ptr<TestDisplay> display(new TestDisplay(kind));
    for (const Size &size : sizes) {
        const char *name =
            (kind == DisplayKind::X11 ? kXMonitorNames : kWestonOutputNames)[display->monitors_.size()];
        // The width so far is the new monitor's left edge: sizes 800x600 and 1024x768 give areas
        // at x 0 and x 800, and a screen of 1824x768.
        display->monitors_.push_back({name, {display->width_, 0, size.width, size.height}});
        display->width_ += size.width;
        display->height_ = std::max(display->height_, size.height);
    }
    if (kind == DisplayKind::Wayland) {
        std::vector<Weston::Output> outputs;
        for (const Monitor &monitor : display->monitors_) {
            outputs.push_back({monitor.name, monitor.area.width, monitor.area.height});
        }
        display->weston_ = Weston::start(outputs, dir, problem);
        if (!display->weston_) {
            return nullptr;
        }
    } else if (sizes.size() == 1) {
        display->x_ = XServer::startXvfb(display->width_, display->height_, problem);
    } else {
        std::vector<XServer::MonitorLayout> layout;
        for (const Monitor &monitor : display->monitors_) {
            layout.push_back(
                {monitor.name, monitor.area.x, monitor.area.y, monitor.area.width, monitor.area.height});
        }
        display->x_ = XServer::startDummyXorg(display->width_, display->height_, layout, dir, problem);
    }
    if (kind == DisplayKind::X11 && !display->x_) {
        return nullptr;
    }
    // Last, so that a start that failed has not pointed the children at a server that is gone.
    display->useForChildren();
    return display;
}

void TestDisplay::useForChildren() const {
    if (weston_) {
        weston_->useForChildren();
    } else {
        useDisplay(x_->display());
    }
}

void TestDisplay::kill() {
    if (weston_) {
        weston_->kill();
    } else {
        x_->kill();
    }
}

bool TestDisplay::awaitClientWindow(std::chrono::milliseconds timeout) const {
    // On Wayland x_ is null, and the answer is false at once, without waiting for the timeout.
    return x_ && x_->awaitClientWindow(timeout);
}

Screenshot TestDisplay::grab() const {
    return weston_ ? weston_->grab() : grabScreen(x_->display());
}

Screenshot TestDisplay::await(const std::function<bool(const Screenshot &)> &holds,
                              std::chrono::milliseconds timeout) const {
    return awaitGrab([this] { return grab(); }, holds, timeout);
}

}  // namespace elo::testing
