// The run loop: a port's descriptor streamed to the driver until the run
// ends, shared by every device whose bytes come through a descriptor (a tty,
// a touch feed).

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "device.h"
#include "port_poll.h"
#include "stop_signals.h"

namespace elo::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// While a finishing source is being watched, the idle line is looked at this often.
constexpr int kIdleCheckMs = 20;

}  // namespace

RunResult Device::streamPort(const RunOptions &options, const LineLostMessage &lineLost) {
    beginRun(options);
    const Clock::time_point start = Clock::now();
    const Clock::time_point epoch = options.epoch.value_or(start);
    const std::optional<Clock::time_point> deadline =
        options.duration ? std::optional(start + *options.duration) : std::nullopt;
    const auto micros = [&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch);
        return static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0));
    };

    // The time of a run of bytes is the time it is read, with one exception. A loop that comes
    // late to a wake-up (the host was busy) finds bytes waiting on the line and cannot tell
    // whether they came before the time of the wake-up or after it. They are taken as having come
    // by then: read first and timed just before it, as a loop on time would have read them if
    // they did. Otherwise a starved host lets go of a held spike or slide, or ends a contact at
    // its bounce, for want of the report it already has. The times never go back.
    uint64_t lastAt = 0;
    // The wake-up whose waiting bytes were read first: one read each, so a line that keeps sending
    // cannot hold a wake-up off.
    std::optional<uint64_t> readBeforeWake;
    const auto timeOfRun = [&](std::optional<uint64_t> wake) {
        uint64_t at = micros();
        if (wake && *wake > 0 && at >= *wake) {
            at = *wake - 1;
            readBeforeWake = wake;
        }
        lastAt = std::max(lastAt, at);
        return lastAt;
    };

    std::array<uint8_t, kRunBufferSize> buffer{};
    const auto deliver = [&](std::span<const uint8_t> run, uint64_t at) {
        traceBytes(TraceKind::Read, run);
        if (options.onRun && !guarded([&] { options.onRun(at, run); })) {
            return;
        }
        feedRun(run, at);
    };
    // One read of what the line holds, delivered as a run timed by timeOfRun(wake): the count
    // read, or 0 or less (errno set) with nothing delivered.
    const auto readRun = [&](std::optional<uint64_t> wake) {
        const ssize_t n = ::read(port().handle, buffer.data(), buffer.size());
        if (n > 0) {
            deliver(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)), timeOfRun(wake));
        }
        return n;
    };
    // A stop ends the run, but what the line already holds arrived before
    // the stop and is still delivered: the descriptor does not block, so this
    // reads only what is queued now, and a bounded amount of it. A handler
    // that failed gets nothing more.
    const auto stopAfterDraining = [&] {
        constexpr std::size_t kMostDrained = 16 * kRunBufferSize;
        std::size_t drained = 0;
        while (drained < kMostDrained && !eventLimitReached() && !handlerError()) {
            const ssize_t n = readRun(std::nullopt);
            if (n <= 0) {
                break;
            }
            drained += static_cast<std::size_t>(n);
        }
        return finishRun(eventLimitReached() ? RunEnd::EventLimit : RunEnd::Stopped);
    };
    for (;;) {
        if (stopRequested()) {
            return stopAfterDraining();
        }
        // What a stage holds back is due at a time of the run's clock: the
        // loop wakes for it then. With nothing held there is no timeout.
        const std::optional<uint64_t> wake = queryWake(options);
        if (wake && micros() >= *wake) {
            if (readBeforeWake != wake) {
                readBeforeWake = wake;
                PortPoll waiting(port().handle, POLLIN, -1, -1);
                if (waiting.wait(0) > 0 && (waiting.port() & POLLIN) != 0 && readRun(wake) > 0) {
                    if (eventLimitReached()) {
                        return finishRun(RunEnd::EventLimit);
                    }
                    continue;
                }
            }
            const uint64_t now = micros();
            guarded([&] { options.onWake(now); });
            continue;
        }
        int timeoutMs = -1;
        if (deadline) {
            timeoutMs = pollTimeout(*deadline - Clock::now());
        }
        if (wake) {
            const int untilWake = pollTimeout(epoch + std::chrono::microseconds(*wake) - Clock::now());
            timeoutMs = timeoutMs < 0 ? untilWake : std::min(timeoutMs, untilWake);
        }
        if (options.sourceFinished && (timeoutMs < 0 || timeoutMs > kIdleCheckMs)) {
            timeoutMs = kIdleCheckMs;
        }
        PortPoll poll(port().handle, POLLIN, stopDescriptor(), stopSignalDescriptor());
        const int ready = poll.wait(timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return finishRun(RunEnd::LineLost, lineLost(errno));
        }
        if (poll.stopped()) {
            return stopAfterDraining();
        }
        if (poll.port() != 0) {
            const ssize_t n = readRun(wake);
            if (n > 0) {
                if (eventLimitReached()) {
                    return finishRun(RunEnd::EventLimit);
                }
                continue;
            }
            const bool broken = (poll.port() & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && !broken))) {
                continue;
            }
            return finishRun(RunEnd::LineLost, lineLost(n < 0 ? errno : 0));
        }
        if (deadline && Clock::now() >= *deadline) {
            return finishRun(RunEnd::DurationElapsed);
        }
        // Idle: the line had nothing for a moment. A finished source with
        // nothing left to read ends the run.
        if (ready == 0 && options.sourceFinished && options.sourceFinished()) {
            PortPoll drained(port().handle, POLLIN, -1, -1);
            if (drained.wait(0) == 0) {
                return finishRun(RunEnd::SourceFinished);
            }
        }
    }
}

}  // namespace elo::runtime
