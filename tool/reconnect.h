// --reconnect: the waits between attempts to open the device again, and the
// wait itself, which a stop signal ends at once.
#ifndef ELO_TOOL_RECONNECT_H
#define ELO_TOOL_RECONNECT_H

#include <chrono>
#include <string>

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

}  // namespace elo::tool

#endif  // ELO_TOOL_RECONNECT_H
