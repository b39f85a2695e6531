// The one channel for the driver's log lines (ErrorF) and the runtime's own
// messages. ErrorF carries no device, but the driver logs on the thread that
// called into it, so the route is the calling thread's own: a device run on
// its own thread catches its lines without seeing another thread's.
#ifndef ELO_RUNTIME_LOG_ROUTE_H
#define ELO_RUNTIME_LOG_ROUTE_H

#include <functional>
#include <string_view>

namespace elo::runtime {

// Receives each message as it stands, trailing newline included.
using LogRoute = std::function<void(std::string_view text)>;

// Sends every message logged on this thread to `route` from now on; an empty
// route means standard error, through its log channel (standardErrorLog(): the
// thread never waits on the write). Returns the route it replaces.
LogRoute setLogRoute(LogRoute route);

// Hands one message to this thread's route (standard error by default). A
// route that throws loses the message to standard error instead: the driver
// that logs must never be unwound.
void logMessage(std::string_view text) noexcept;

// Sends this thread's messages to `route` for the lifetime of the object,
// then restores the route before it.
class ScopedLogRoute {
public:
    explicit ScopedLogRoute(LogRoute route) : previous_(setLogRoute(std::move(route))) {}
    ~ScopedLogRoute() { setLogRoute(std::move(previous_)); }
    ScopedLogRoute(const ScopedLogRoute &) = delete;
    ScopedLogRoute &operator=(const ScopedLogRoute &) = delete;

private:
    LogRoute previous_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_LOG_ROUTE_H
