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

// One run of the loop over the port: the run's clock, the times its runs of bytes are given, and
// the buffer they are read into. It lives on the stack of streamPort for that one run. Each round
// either hands a due wake-up on or waits on the line; a round gives the run's result once the
// run has ended, nothing while it goes on.
class Device::PortRun {
public:
    PortRun(Device &device, const RunOptions &options, const LineLostMessage &lineLost)
        : device_(device),
          options_(options),
          lineLost_(lineLost),
          start_(Clock::now()),
          epoch_(options.epoch.value_or(start_)),
          deadline_(options.duration ? std::optional(start_ + *options.duration) : std::nullopt) {}

    RunResult untilEnd();

private:
    // The run's result once it has ended; nullopt while it goes on.
    using Step = std::optional<RunResult>;

    uint64_t micros() const;
    uint64_t timeOfRun(std::optional<uint64_t> wake);
    void deliver(std::span<const uint8_t> run, uint64_t at);
    ssize_t readRun(std::optional<uint64_t> wake);
    RunResult stopAfterDraining();
    Step afterRun();
    Step dueWake(std::optional<uint64_t> wake);
    int roundTimeout(std::optional<uint64_t> wake) const;
    Step pollRound(std::optional<uint64_t> wake);
    Step intake(const PortPoll &poll, std::optional<uint64_t> wake);
    Step lineLost(int error);
    Step idle(int ready);

    Device &device_;
    const RunOptions &options_;
    const LineLostMessage &lineLost_;
    const Clock::time_point start_;
    const Clock::time_point epoch_;
    const std::optional<Clock::time_point> deadline_;
    // The time of the last run given; see timeOfRun.
    uint64_t lastAt_ = 0;
    // The wake-up whose waiting bytes were read first: one read each, so a line that keeps sending
    // cannot hold a wake-up off.
    std::optional<uint64_t> readBeforeWake_;
    std::array<uint8_t, kRunBufferSize> buffer_{};
};

RunResult Device::streamPort(const RunOptions &options, const LineLostMessage &lineLost) {
    beginRun(options);
    PortRun run(*this, options, lineLost);
    return run.untilEnd();
}

RunResult Device::PortRun::untilEnd() {
    for (;;) {
        if (device_.stopRequested()) {
            return stopAfterDraining();
        }
        // What a stage holds back is due at a time of the run's clock: the
        // loop wakes for it then. With nothing held there is no timeout.
        const std::optional<uint64_t> wake = device_.queryWake(options_);
        Step step = wake && micros() >= *wake ? dueWake(wake) : pollRound(wake);
        if (step) {
            return std::move(*step);
        }
    }
}

// Microseconds on the run's clock, never before its epoch.
uint64_t Device::PortRun::micros() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch_);
    return static_cast<uint64_t>(std::max<int64_t>(elapsed.count(), 0));
}

// The time of a run of bytes is the time it is read, with one exception. A loop that comes
// late to a wake-up (the host was busy) finds bytes waiting on the line and cannot tell
// whether they came before the time of the wake-up or after it. They are taken as having come
// by then: read first and timed just before it, as a loop on time would have read them if
// they did. Otherwise a starved host lets go of a held spike or slide, or ends a contact at
// its bounce, for want of the report it already has. The times never go back.
uint64_t Device::PortRun::timeOfRun(std::optional<uint64_t> wake) {
    uint64_t at = micros();
    if (wake && *wake > 0 && at >= *wake) {
        at = *wake - 1;
        readBeforeWake_ = wake;
    }
    lastAt_ = std::max(lastAt_, at);
    return lastAt_;
}

// A run to the trace, the run's observer and the driver; an observer that threw keeps it from
// the driver.
void Device::PortRun::deliver(std::span<const uint8_t> run, uint64_t at) {
    device_.traceBytes(TraceKind::Read, run);
    if (options_.onRun && !device_.guarded([&] { options_.onRun(at, run); })) {
        return;
    }
    device_.feedRun(run, at);
}

// One read of what the line holds, delivered as a run timed by timeOfRun(wake): the count
// read, or 0 or less (errno set) with nothing delivered.
ssize_t Device::PortRun::readRun(std::optional<uint64_t> wake) {
    const ssize_t n = ::read(device_.port().handle, buffer_.data(), buffer_.size());
    if (n > 0) {
        deliver(std::span<const uint8_t>(buffer_.data(), static_cast<std::size_t>(n)), timeOfRun(wake));
    }
    return n;
}

// A stop ends the run, but what the line already holds arrived before
// the stop and is still delivered: the descriptor does not block, so this
// reads only what is queued now, and a bounded amount of it. A handler
// that failed gets nothing more.
RunResult Device::PortRun::stopAfterDraining() {
    constexpr std::size_t kMostDrained = 16 * kRunBufferSize;
    std::size_t drained = 0;
    while (drained < kMostDrained && !device_.eventLimitReached() && !device_.handlerError()) {
        const ssize_t n = readRun(std::nullopt);
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    return device_.finishRun(device_.eventLimitReached() ? RunEnd::EventLimit : RunEnd::Stopped);
}

// After a run delivered: the run ends once it has brought the last event it may.
Device::PortRun::Step Device::PortRun::afterRun() {
    if (device_.eventLimitReached()) {
        return device_.finishRun(RunEnd::EventLimit);
    }
    return std::nullopt;
}

// A wake-up that is due. What the line holds by then is read first, once for each wake-up (see
// timeOfRun); with nothing read, the wake-up is handed on with the time now.
Device::PortRun::Step Device::PortRun::dueWake(std::optional<uint64_t> wake) {
    if (readBeforeWake_ != wake) {
        readBeforeWake_ = wake;
        PortPoll waiting(device_.port().handle, POLLIN, -1, -1);
        if (waiting.wait(0) > 0 && (waiting.port() & POLLIN) != 0 && readRun(wake) > 0) {
            return afterRun();
        }
    }
    const uint64_t now = micros();
    device_.guarded([&] { options_.onWake(now); });
    return std::nullopt;
}

// How long a round may wait: until the run's duration is up or the next wake-up is due,
// whichever comes first, and no longer than the idle check while a source is finishing.
int Device::PortRun::roundTimeout(std::optional<uint64_t> wake) const {
    int timeoutMs = -1;
    if (deadline_) {
        timeoutMs = pollTimeout(*deadline_ - Clock::now());
    }
    if (wake) {
        const int untilWake = pollTimeout(epoch_ + std::chrono::microseconds(*wake) - Clock::now());
        timeoutMs = timeoutMs < 0 ? untilWake : std::min(timeoutMs, untilWake);
    }
    if (options_.sourceFinished && (timeoutMs < 0 || timeoutMs > kIdleCheckMs)) {
        timeoutMs = kIdleCheckMs;
    }
    return timeoutMs;
}

// One wait on the line, the stops and the round's timeout, and what came of it: a stop, bytes
// or the line's end, the run's duration up, or an idle line.
Device::PortRun::Step Device::PortRun::pollRound(std::optional<uint64_t> wake) {
    const int timeoutMs = roundTimeout(wake);
    PortPoll poll(device_.port().handle, POLLIN, device_.stopDescriptor(), stopSignalDescriptor());
    const int ready = poll.wait(timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return std::nullopt;
        }
        return lineLost(errno);
    }
    if (poll.stopped()) {
        return stopAfterDraining();
    }
    if (poll.port() != 0) {
        return intake(poll, wake);
    }
    if (deadline_ && Clock::now() >= *deadline_) {
        return device_.finishRun(RunEnd::DurationElapsed);
    }
    return idle(ready);
}

// The line is ready: a run of bytes read and delivered, or the line's end. An interrupted read,
// or one that found nothing on a line that is not broken, is tried again in the next round.
Device::PortRun::Step Device::PortRun::intake(const PortPoll &poll, std::optional<uint64_t> wake) {
    const ssize_t n = readRun(wake);
    if (n > 0) {
        return afterRun();
    }
    const bool broken = (poll.port() & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (n < 0 && (errno == EINTR || (errno == EAGAIN && !broken))) {
        return std::nullopt;
    }
    return lineLost(n < 0 ? errno : 0);
}

// The line is gone: the run ends with the device's line for the error (0: no error, only the end).
Device::PortRun::Step Device::PortRun::lineLost(int error) {
    return device_.finishRun(RunEnd::LineLost, lineLost_(error));
}

// Idle: the line had nothing for a moment. A finished source with
// nothing left to read ends the run. The question is guarded as every other
// call out of the loop: a throw ends the run as a failed handler.
Device::PortRun::Step Device::PortRun::idle(int ready) {
    bool finished = false;
    if (ready == 0 && options_.sourceFinished &&
        device_.guarded([&] { finished = options_.sourceFinished(); }) && finished) {
        PortPoll drained(device_.port().handle, POLLIN, -1, -1);
        if (drained.wait(0) == 0) {
            return device_.finishRun(RunEnd::SourceFinished);
        }
    }
    return std::nullopt;
}

}  // namespace elo::runtime
