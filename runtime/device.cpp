/*
 * Holds the parts of a device that do not depend on the kind of port: the wiring of the record,
 * the handshake's deadline, the way events come back, the stop request and the trace. The
 * constructor puts the object's address into the record and the port, which is how static
 * functions reached through either find their device. A run calls beginRun, then feedRun for each
 * chunk of bytes, then finishRun, and deliverEvent gives the resulting events to the handler.
 * Callbacks run inside guarded(), and a kept error silences the ones that follow.
 */
#include "device.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "log_route.h"
#include "stop_signals.h"

namespace elo::runtime {
namespace {

// The settings text is made in the driver's 128-character buffer.
constexpr std::size_t kSettingsTextLimit = 128;

}  // namespace

Device::Device(const SerialPortOps *ops, HostWord openTarget, std::string name)
    : name_(std::move(name)), created_(std::chrono::steady_clock::now()) {
    // Non-blocking, so that the write in requestStop() cannot hang its caller; close-on-exec keeps
    // the descriptor out of programs this process starts.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        throw std::runtime_error(std::string("cannot create a stop descriptor: ") + std::strerror(errno));
    }
    // The address is that of the Device base, and of() and deliverEvent() cast it back to exactly
    // that type.
    const auto self = reinterpret_cast<HostWord>(this);
    port_.hostWord0 = self;
    port_.handle = SERIAL_PORT_CLOSED;
    port_.openTarget = openTarget;
    port_.ops = ops;
    // An empty ring: both positions must point into data from the start, while count is already 0
    // from the member's initializer.
    ring_.readPos = ring_.data;
    ring_.writePos = ring_.data;
    record_.hostWord0 = self;
    record_.port = &port_;
    record_.ring = &ring_;
}

// A derived device closes its own port first: its port ops reach its members.
Device::~Device() {
    ::close(stopFd_);
}

Device &Device::of(SerialPort *port) {
    return *reinterpret_cast<Device *>(port->hostWord0);
}

int32_t Device::configure(ConfigEntry config) {
    // Set before the module is called, since its reads happen inside config, and reset afterwards
    // so that the limit does not reach into later reads.
    handshakeDeadline_ = std::chrono::steady_clock::now() + handshakeLimit_;
    handshakeExpired_ = false;
    const int32_t result = config(&record_, &Device::deliverEvent);
    handshakeDeadline_.reset();
    // A stop request can end the handshake too, so the line is logged only when time ran out and
    // nobody asked to stop.
    if (result != 0 && handshakeExpired_ && !stopRequested()) {
        char seconds[32];
        // Milliseconds become seconds without trailing zeros: 5000 prints as 5, 2500 as 2.5.
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(handshakeLimit_.count()) / 1000);
        logMessage("elo-runtime: " + name_ +
                   ": not answering like a controller (no complete handshake within " + seconds + " s)\n");
    }
    return result;
}

void Device::requestStop() {
    // The flag goes first, so that a thread woken by the descriptor already finds it set.
    stopFlag_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
}

bool Device::stopRequested() const {
    return stopFlag_.load() || receivedStopSignal() != 0;
}

void Device::keepHandlerError(std::exception_ptr error) noexcept {
    // Later errors are dropped, because the first is the cause that finishRun() reports.
    if (!handlerError_) {
        handlerError_ = std::move(error);
    }
    requestStop();
}

std::optional<uint64_t> Device::queryWake(const RunOptions &options) {
    std::optional<uint64_t> at;
    if (options.nextWake && !handlerError_) {
        guarded([&] { at = options.nextWake(); });
    }
    return at;
}

// The module's event sink: the handler's errors are caught here, on the
// module's side of the call, and no further event reaches a handler that failed.
int32_t Device::deliverEvent(InputDriverRecord *record, const TouchEvent *event) {
    Device &device = *reinterpret_cast<Device *>(record->hostWord0);
    // One chunk can hold more events than the limit allows: with maxEvents 1 and three events, the
    // first is delivered and the other two are dropped uncounted.
    if (device.eventLimitReached() || device.handlerError_) {
        return 0;
    }
    ++device.eventsDelivered_;
    if (device.eventHandler_) {
        device.guarded([&] { device.eventHandler_(*event, device.currentMicros_); });
    }
    return 0;
}

void Device::feedRun(std::span<const uint8_t> bytes, uint64_t micros) {
    // Set before the driver runs, because deliverEvent() has no time argument and stamps events
    // from this field.
    currentMicros_ = micros;
    record_.processRawEvents(&record_, 0, static_cast<int32_t>(bytes.size()), bytes.data());
}

void Device::beginRun(const RunOptions &options) {
    eventsDelivered_ = 0;
    maxEvents_ = options.maxEvents;
}

RunResult Device::finishRun(RunEnd end, std::string message) {
    // Disabling comes before the error check, since a trace called during it can still throw, and
    // that error must end the run as HandlerFailed too.
    record_.disable(&record_);
    maxEvents_ = 0;
    if (handlerError_) {
        // The handler's error is the story, whatever else ended the run.
        try {
            // Rethrowing is the way to reach the message inside an exception_ptr.
            std::rethrow_exception(handlerError_);
        } catch (const std::exception &error) {
            message = error.what();
        } catch (...) {
            message = name_ + ": the event handler failed";
        }
        return RunResult{RunEnd::HandlerFailed, std::move(message), handlerError_};
    }
    return RunResult{end, std::move(message), nullptr};
}

uint64_t Device::microsSinceCreation() const {
    const auto elapsed = std::chrono::steady_clock::now() - created_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void Device::traceBytes(TraceKind kind, std::span<const uint8_t> bytes) {
    if (trace_ && !handlerError_) {
        // The entry only views the caller's bytes, so a sink that wants them later must copy them.
        guarded([&] { trace_(TraceEntry{kind, microsSinceCreation(), bytes, 0, {}}); });
    }
}

void Device::traceControl(int code, std::string_view detail) {
    if (trace_ && !handlerError_) {
        guarded([&] { trace_(TraceEntry{TraceKind::Control, microsSinceCreation(), {}, code, detail}); });
    }
}

std::optional<speed_t> Device::checkSettings(const void *arg) const {
    if (arg == nullptr) {
        logMessage("elo-runtime: " + name_ + ": line settings missing; line left unchanged\n");
        return std::nullopt;
    }
    const char *text = static_cast<const char *>(arg);
    // The bounded length keeps the scan within the buffer even when no terminator is found.
    const std::string_view settings(text, ::strnlen(text, kSettingsTextLimit));
    const std::optional<int32_t> baud = parseLineSettings(settings);
    if (!baud) {
        logMessage("elo-runtime: " + name_ + ": malformed line settings \"" + std::string(settings) +
                   "\"; line left unchanged\n");
        return std::nullopt;
    }
    const std::optional<speed_t> speed = speedForBaud(*baud);
    if (!speed) {
        logMessage("elo-runtime: " + name_ + ": unsupported baud rate " + std::to_string(*baud) +
                   "; line left unchanged\n");
        return std::nullopt;
    }
    return speed;
}

}  // namespace elo::runtime
