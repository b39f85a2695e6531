// The outputs of a Wayland compositor by the names it gives them (xdg-output's name: "HDMI-A-1",
// "X1"), read over a connection of our own. SDL names a Wayland display after the output's
// model, which repeats across identical monitors ("none" for every output of some compositors),
// so --output could not tell them apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "screen/screen_layout.h"

namespace elo::screen {

// Fills the layout with the compositor's outputs (names, logical places and sizes) and the box
// that holds them; leaves it as it was when WAYLAND_DISPLAY cannot be reached or the compositor
// does not name its outputs.
void readWaylandOutputs(screen::ScreenLayout *layout);

// Whether the compositor at WAYLAND_DISPLAY offers a seat (a keyboard, pointer or touch). SDL
// 2.26's Wayland video driver crashes in its set-up on a compositor without one (a headless
// compositor, or one that has found no input device yet). True when no compositor can be reached:
// SDL then says so itself.
bool waylandHasSeat();

// The compositor socket of the user whose uid is `uid` (decimal digits, as sudo's SUDO_UID gives
// it): the first socket named "wayland-N" in `runtimeRoot`/uid (the runtime directories,
// /run/user), its lock files aside. Nothing when the uid is not a plain number (it names a
// directory), or the user runs no compositor. sudo keeps $DISPLAY and $XAUTHORITY but not
// $WAYLAND_DISPLAY or $XDG_RUNTIME_DIR, so under sudo the X display left on a Wayland desktop is
// the compositor's Xwayland, whose monitors are not the outputs the compositor maps a
// touchscreen to; this finds the compositor itself.
std::optional<std::string> invokingUsersWaylandSocket(const std::string &runtimeRoot, std::string_view uid);

}  // namespace elo::screen
