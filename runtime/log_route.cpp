/*
 * Keeps one log route per thread and hands each message to it, falling back to the standard error
 * channel when the route is empty or throws.
 */
#include "log_route.h"

#include <utility>

#include "log_channel.h"

namespace elo::runtime {
namespace {

LogRoute &currentRoute() {
    thread_local LogRoute route;
    return route;
}

}  // namespace

LogRoute setLogRoute(LogRoute route) {
    return std::exchange(currentRoute(), std::move(route));
}

void logMessage(std::string_view text) noexcept {
    const LogRoute &route = currentRoute();
    if (!route) {
        standardErrorLog().post(text);
        return;
    }
    try {
        route(text);
    } catch (...) {
        standardErrorLog().post(text);
    }
}

}  // namespace elo::runtime
