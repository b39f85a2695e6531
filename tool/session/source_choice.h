// Where a command's touches come from, chosen in one place for the stream and for calibrate: the
// feed given (--feed SOCKET), the line given (or, when a running elo-touch holds it, the feed it
// publishes), or the simulator's line.
#ifndef ELO_TOOL_SOURCE_CHOICE_H
#define ELO_TOOL_SOURCE_CHOICE_H

#include <string>

#include "options/options.h"
#include "session/line_or_feed.h"
#include "session/session.h"

namespace elo::tool {

// Configures `session` on the source `options` names; `path` is the line the controller's set-up
// opened (the device's, or the simulator's pseudo-terminal).
LineOrFeed configureSource(const ToolOptions &options, StreamSession &session, const std::string &path);

// The controller's port that a configured session reads: the line a feed's publisher holds (its
// header names it), else the line given; "" for a simulated controller or a replay.
std::string portRead(const ToolOptions &options, StreamSession &session);

// Says which port the session reads and the name of that port's virtual touchscreen (the one
// elo-touch --uinput makes for it, evdev::touchscreenNameFor), so that with several controllers a
// user knows which one a view or a calibration is of. Nothing without a port.
void noticeTouchscreenRead(const std::string &port);

}  // namespace elo::tool

#endif  // ELO_TOOL_SOURCE_CHOICE_H
