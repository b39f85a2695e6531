// A command with --device alongside a running elo-touch: when the line is
// held by another program and the default feed of that device exists (where
// the service publishes the touches), the command says so in one line and
// reads the feed instead, through the same session and pipeline; otherwise the
// open failure stands as it is, naming the holder and what frees it.
#ifndef ELO_TOOL_LINE_OR_FEED_H
#define ELO_TOOL_LINE_OR_FEED_H

#include <string>

#include "session/session.h"

namespace elo::tool {

// The open failure of a line another program holds.
bool heldByAnother(const Configuration &outcome);

struct LineOrFeed {
    Configuration configuration;
    std::string feedPath;  // the feed read instead of the line; "" : the line
};

// session.configure(devicePath), or, for a held line with a feed under
// `runtimeDir`, session.configureFeed() of that feed after one line saying
// so. A feed that cannot be read or trusted (the runtime directory others may
// write in or own, the feed of another line), is named in one line, and the
// held line's outcome is returned as it was.
LineOrFeed configureLineOrFeed(StreamSession &session, const std::string &devicePath,
                               const std::string &runtimeDir);

}  // namespace elo::tool

#endif  // ELO_TOOL_LINE_OR_FEED_H
