/*
 * Keeps one stream session going over a line that comes and goes. Each pass of the loop makes one
 * attempt, which configures the line and, if that worked, streams until an end. A lost line, a
 * failed enable or a failed configuration leads to a wait and another pass; another end of a
 * stream gives the exit code. The wait doubles from failure to failure and starts over once an
 * attempt has reached streaming.
 */
#include "session/reconnect.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "stop_signals.h"

namespace elo::tool {

// With the default bounds the waits are 100, 200, 400, 800, 1600 and 3200 ms, then 5000 ms from
// there on, since 6400 is cut to the bound.
std::chrono::milliseconds Backoff::next() {
    const std::chrono::milliseconds delay = std::min(next_, longest_);
    next_ = std::min(delay * 2, longest_);
    return delay;
}

bool waitUnlessStopped(std::chrono::milliseconds delay) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a poll broken off by EINTR resumes with the time left, not
    // the whole delay.
    const Clock::time_point deadline = Clock::now() + delay;
    for (;;) {
        if (runtime::receivedStopSignal() != 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        // The stop pipe is never drained: once a signal came it stays readable.
        pollfd stop{runtime::stopSignalDescriptor(), POLLIN, 0};
        // The count was rounded down to whole milliseconds; one more keeps the poll from ending
        // just before the deadline.
        const int ready = ::poll(&stop, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return true;
        }
    }
}

std::string describeDelay(std::chrono::milliseconds delay) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(delay.count()) / 1000.0);
    return text;
}

int streamReconnecting(StreamSession &session, const std::string &path) {
    Backoff backoff;
    std::string lastReason;
    bool connectedBefore = false;
    for (;;) {
        if (runtime::receivedStopSignal() != 0 || session.stopRequested()) {
            return kExitOk;
        }
        // Said once the handshake has worked, while the connection streams, not when it ends.
        const StreamSession::Attempt attempt = session.attempt(path, [&] {
            if (!lastReason.empty()) {
                notice(path + (connectedBefore ? ": connected again" : ": connected"));
                lastReason.clear();
            }
        });
        // A stop during the handshake ends quietly; once a stream has run, its own end decides the
        // exit code.
        if (runtime::receivedStopSignal() != 0 && !attempt.run) {
            return kExitOk;
        }
        std::string reason;
        if (attempt.run) {
            connectedBefore = true;
            backoff.reset();
            const runtime::RunResult &result = *attempt.run;
            if (result.end != runtime::RunEnd::LineLost && result.end != runtime::RunEnd::EnableFailed) {
                return streamExit(result);
            }
            reason = result.message;
        } else if (!attempt.configuration.openFailure.empty()) {
            reason = attempt.configuration.openFailure;
        } else {
            const std::string driver = joinDriverLines(attempt.configuration.lines);
            reason =
                path + ": the controller was not configured" + (driver.empty() ? "" : " (" + driver + ")");
        }
        if (session.limitReached()) {
            return kExitOk;
        }
        const std::chrono::milliseconds delay = backoff.next();
        // A repeated reason is told once; a handshake that works clears it, so the same loss later
        // is told again.
        if (reason != lastReason) {
            notice(reason + "; trying again in " + describeDelay(delay) + " (backing off up to " +
                   describeDelay(kLongestRetryDelay) + ")");
            lastReason = reason;
        }
        if (!waitUnlessStopped(delay)) {
            return kExitOk;
        }
    }
}

}  // namespace elo::tool
