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

}  // namespace elo::tool

#endif  // ELO_TOOL_SOURCE_CHOICE_H
