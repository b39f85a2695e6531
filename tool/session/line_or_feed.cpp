#include "session/line_or_feed.h"

#include <unistd.h>

#include <optional>

#include "session/feed_path.h"
#include "session/line_holders.h"

namespace elo::tool {

bool heldByAnother(const Configuration &outcome) {
    return outcome.openFailure.find("(another program holds it)") != std::string::npos;
}

LineOrFeed configureLineOrFeed(StreamSession &session, const std::string &devicePath,
                               const std::string &runtimeDir) {
    LineOrFeed result;
    result.configuration = session.configure(devicePath);
    if (!heldByAnother(result.configuration) || session.stopRequested()) {
        return result;
    }
    const std::string holder = busyLineHolder(devicePath, ::getpid());
    const std::string heldBy = devicePath + " is held by " + (holder.empty() ? "another program" : holder);
    if (const std::string distrust = untrustedRuntimeDirectory(runtimeDir); !distrust.empty()) {
        notice(heldBy + "; " + distrust);
        return result;
    }
    const std::optional<std::string> feed = existingDefaultFeed(devicePath, runtimeDir);
    if (!feed) {
        // The service's feed is for its user and root: say so before the busy line, since the
        // command run with sudo reads it, where stopping the service is not needed.
        if (const std::optional<std::string> closed = unreachableDefaultFeed(devicePath, runtimeDir)) {
            notice(heldBy + ", which may publish its touches at " + *closed +
                   ", for root only: run this command with sudo to read them there");
        }
        return result;
    }
    notice(heldBy + "; reading the touches it publishes at " + *feed);
    Configuration throughFeed = session.configureFeed(*feed);
    if (!throughFeed.openFailure.empty()) {
        notice(throughFeed.openFailure);
        // The session's device is the feed's now: the line's outcome is told as it was, and
        // nothing is streamed.
        return result;
    }
    // The feed's publisher holds the line its header names (the feed's device checks it): that
    // line must be the one given.
    const std::string published = session.feed()->header().device;
    if (!sameNode(published, devicePath)) {
        notice(*feed + ": its publisher holds " + published + ", not " + devicePath +
               ": the feed is not this line's");
        return result;
    }
    result.configuration = std::move(throughFeed);
    result.feedPath = *feed;
    return result;
}

}  // namespace elo::tool
