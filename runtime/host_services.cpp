// The host services the driver module resolves from the program that loads
// it: ErrorF and dovDelay. Built as an object library and linked straight into
// each such program (with its symbols exported), since nothing in the program
// itself calls them and a static library's copy would be dropped by the linker.

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "input_driver.h"
#include "log_route.h"
#include "stop_signals.h"

extern "C" void ErrorF(const char *text) {
    if (text != nullptr) {
        elo::runtime::logMessage(text);
    }
}

// Sleeps `amount` microseconds, or less once a stop signal has come, so that
// an interrupted handshake ends promptly.
extern "C" void dovDelay(int amount) {
    if (amount <= 0) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanos = static_cast<long long>(now.tv_nsec) + static_cast<long long>(amount) * 1000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(nanos / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000);

    const int stopFd = elo::runtime::stopSignalDescriptor();
    for (;;) {
        if (stopFd < 0) {
            if (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR) {
                return;
            }
            continue;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                               (deadline.tv_nsec - now.tv_nsec);
        if (left <= 0) {
            return;
        }
        const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd stop{stopFd, POLLIN, 0};
        // Woken by the stop pipe or at the deadline; an EINTR looks at the clock again.
        if (::ppoll(&stop, 1, &timeout, nullptr) >= 0) {
            return;
        }
    }
}
