#include "log_route.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace elo::runtime {
namespace {

LogRoute &currentRoute() {
    thread_local LogRoute route;
    return route;
}

// One write per message, so that lines from several threads do not interleave.
void writeToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

LogRoute setLogRoute(LogRoute route) {
    return std::exchange(currentRoute(), std::move(route));
}

void logMessage(std::string_view text) noexcept {
    const LogRoute &route = currentRoute();
    if (!route) {
        writeToStandardError(text);
        return;
    }
    try {
        route(text);
    } catch (...) {
        writeToStandardError(text);
    }
}

}  // namespace elo::runtime
