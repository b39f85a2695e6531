// --reconnect: the loop around the stream session's single attempt, the
// waits between attempts to open the device again, and the wait itself,
// which a stop signal ends at once.
#ifndef ELO_TOOL_RECONNECT_H
#define ELO_TOOL_RECONNECT_H

#include <chrono>
#include <string>

#include "session/session.h"

namespace elo::tool {

inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{5000};

// Bounded exponential backoff: the first wait, then each one twice the last,
// never more than the bound. reset() starts again from the first, once a
// connection has worked.
class Backoff {
public:
    Backoff(std::chrono::milliseconds first = kFirstRetryDelay,
            std::chrono::milliseconds longest = kLongestRetryDelay)
        : first_(first), longest_(longest), next_(first) {}

    std::chrono::milliseconds next();
    void reset() { next_ = first_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_;
};

// Waits `delay`, or less when a stop signal comes (or has come already).
// Returns false when it was a stop signal that ended the wait.
bool waitUnlessStopped(std::chrono::milliseconds delay);

// "0.1 s", "2.5 s": a delay for a message.
std::string describeDelay(std::chrono::milliseconds delay);

// Attempts on `path` one after another: after a lost line, a device that is
// not there or a controller that did not answer, backs off and tries again.
// Only a stop signal, --count, --duration or a failed output ends it; the
// exit code then. One line for each attempt that failed, unless it failed as
// the one before; "connected again" once a connection that had worked comes
// back ("connected" for the first one after failed attempts).
int streamReconnecting(StreamSession &session, const std::string &path);

}  // namespace elo::tool

#endif  // ELO_TOOL_RECONNECT_H
