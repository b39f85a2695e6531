// The monitors of an X display, read with Xlib itself: SDL lists the outputs of RandR's CRTCs,
// but not RandR's monitors nor Xinerama's heads, which are what the X server names and maps a
// touchscreen across. Kept apart so that Xlib's macros meet no other code.
#pragma once

#include "screen/screen_layout.h"

namespace elo::screen {

// Fills the screen's size and its monitors from the display named by DISPLAY; leaves the layout
// as it was when the display cannot be opened.
void readX11Monitors(screen::ScreenLayout *layout);

}  // namespace elo::screen
