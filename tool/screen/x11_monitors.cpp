/*
 * Asks Xlib for the default screen's size, then for its monitors: RandR's first, replaced by
 * Xinerama's heads when there are more of those. RandR's entries are appended to the caller's
 * list, so monitors already in it stay and count in that comparison. What Xlib hands out is freed
 * here, and the display is closed last.
 */
#include "screen/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace elo::screen {

// The monitors of the X screen: RandR's, or Xinerama's heads when it joins more screens than
// RandR reports monitors (RandR then knows only the first).
void readX11Monitors(screen::ScreenLayout *layout) {
    Display *x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return;
    }
    const int screen = DefaultScreen(x);
    layout->width = DisplayWidth(x, screen);
    layout->height = DisplayHeight(x, screen);
    int events = 0, errors = 0;
    if (XRRQueryExtension(x, &events, &errors)) {
        int count = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(x, RootWindow(x, screen), True, &count);
        for (int i = 0; i < count; ++i) {
            // The name is an atom, looked up as a string that must be freed; without one the index
            // names the monitor, as in monitor-0.
            char *name = XGetAtomName(x, monitors[i].name);
            layout->monitors.push_back(
                {name != nullptr ? name : "monitor-" + std::to_string(i),
                 {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
            if (name != nullptr) {
                XFree(name);
            }
        }
        if (monitors != nullptr) {
            XRRFreeMonitors(monitors);
        }
    }
    if (XineramaQueryExtension(x, &events, &errors) && XineramaIsActive(x)) {
        int count = 0;
        XineramaScreenInfo *heads = XineramaQueryScreens(x, &count);
        // With equal counts RandR's list stays, and its monitor names with it. One RandR monitor
        // against two heads gives XINERAMA-0 and XINERAMA-1.
        if (heads != nullptr && count > static_cast<int>(layout->monitors.size())) {
            layout->monitors.clear();
            for (int i = 0; i < count; ++i) {
                layout->monitors.push_back(
                    {"XINERAMA-" + std::to_string(i),
                     {heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height}});
            }
        }
        if (heads != nullptr) {
            XFree(heads);
        }
    }
    XCloseDisplay(x);
}

}  // namespace elo::screen
