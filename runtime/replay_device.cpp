// The replay: recorded runs fed in memory.

#include "replay_device.h"

#include <cstdint>

#include "port_ops.h"

namespace elo::runtime {
namespace {

constexpr int32_t kReplayHandle = 0;  // no descriptor behind it; anything but SERIAL_PORT_CLOSED means open

}  // namespace

const SerialPortOps ReplayDevice::kOps = portOps({
    .open = guardedOp<ReplayDevice::portOpen>,
    .close = guardedOp<ReplayDevice::portClose>,
    .control = guardedOp<InMemoryControllerDevice::portControl>,
    .read = guardedOp<InMemoryControllerDevice::portRead>,
    .write = guardedOp<InMemoryControllerDevice::portWrite>,
});

ReplayDevice::ReplayDevice() : InMemoryControllerDevice(&kOps, 1, "replay") {}

std::unique_ptr<ReplayDevice> ReplayDevice::create() {
    return std::unique_ptr<ReplayDevice>(new ReplayDevice());
}

int ReplayDevice::portOpen(SerialPort *port) {
    ofReplay(port).traceBytes(TraceKind::Opened, {});
    port->handle = kReplayHandle;
    return 0;
}

int ReplayDevice::portClose(SerialPort *port) {
    ofReplay(port).traceBytes(TraceKind::Closed, {});
    port->handle = SERIAL_PORT_CLOSED;
    return 0;
}

RunResult ReplayDevice::replay(std::span<const RecordedRun> runs, const RunOptions &options) {
    std::size_t next = 0;
    return replay(
        [&]() -> std::optional<RunView> {
            if (next == runs.size()) {
                return std::nullopt;
            }
            const RecordedRun &run = runs[next++];
            return RunView{run.micros, run.bytes};
        },
        options);
}

RunResult ReplayDevice::replay(const RunSource &nextRun, const RunOptions &options) {
    if (record().enable(&record()) != 0) {
        return RunResult{RunEnd::EnableFailed, "replay: the driver did not enable the port", nullptr};
    }
    beginRun(options);
    // The last recorded time to feed: the duration's end, or all of them.
    const uint64_t last = options.duration ? static_cast<uint64_t>(options.duration->count()) : UINT64_MAX;
    // What was held back is woken at the time it asked for, as the live run
    // would have woken it between the recorded runs. Each wake-up must move
    // the next one on; one that does not is not woken again.
    const auto wakeUntil = [&](uint64_t until) {
        std::optional<uint64_t> previous;
        for (std::optional<uint64_t> at = queryWake(options); at && *at <= until && at != previous;
             at = queryWake(options)) {
            if (!guarded([&] { options.onWake(*at); })) {
                return;
            }
            previous = at;
        }
    };
    for (;;) {
        if (stopRequested()) {
            return finishRun(RunEnd::Stopped);
        }
        std::optional<RunView> run;
        if (!guarded([&] { run = nextRun(); })) {
            return finishRun(RunEnd::Stopped);
        }
        if (!run) {
            break;
        }
        if (run->micros > last) {
            wakeUntil(last);
            return finishRun(RunEnd::DurationElapsed);
        }
        wakeUntil(run->micros);
        traceBytes(TraceKind::Read, run->bytes);
        if (options.onRun && !guarded([&] { options.onRun(run->micros, run->bytes); })) {
            return finishRun(RunEnd::Stopped);
        }
        feedRun(run->bytes, run->micros);
        if (eventLimitReached()) {
            return finishRun(RunEnd::EventLimit);
        }
    }
    wakeUntil(last);
    return finishRun(RunEnd::SourceFinished);
}

}  // namespace elo::runtime
