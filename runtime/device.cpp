#include "device.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "driver/protocol.h"
#include "log_route.h"
#include "port_ops.h"
#include "stop_signals.h"

namespace elo::runtime {
namespace {

// The settings text is made in the driver's 128-character buffer.
constexpr std::size_t kSettingsTextLimit = 128;

}  // namespace

Device::Device(const SerialPortOps *ops, HostWord openTarget, std::string name)
    : name_(std::move(name)), created_(std::chrono::steady_clock::now()) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        throw std::runtime_error(std::string("cannot create a stop descriptor: ") + std::strerror(errno));
    }
    const auto self = reinterpret_cast<HostWord>(this);
    port_.hostWord0 = self;
    port_.handle = SERIAL_PORT_CLOSED;
    port_.openTarget = openTarget;
    port_.ops = ops;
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
    handshakeDeadline_ = std::chrono::steady_clock::now() + handshakeLimit_;
    handshakeExpired_ = false;
    const int32_t result = config(&record_, &Device::deliverEvent);
    handshakeDeadline_.reset();
    if (result != 0 && handshakeExpired_ && !stopRequested()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(handshakeLimit_.count()) / 1000);
        logMessage("elo-runtime: " + name_ +
                   ": not answering like a controller (no complete handshake within " + seconds + " s)\n");
    }
    return result;
}

void Device::requestStop() {
    stopFlag_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
}

bool Device::stopRequested() const {
    return stopFlag_.load() || receivedStopSignal() != 0;
}

void Device::keepHandlerError(std::exception_ptr error) noexcept {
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
    currentMicros_ = micros;
    record_.processRawEvents(&record_, 0, static_cast<int32_t>(bytes.size()), bytes.data());
}

void Device::beginRun(const RunOptions &options) {
    eventsDelivered_ = 0;
    maxEvents_ = options.maxEvents;
}

RunResult Device::finishRun(RunEnd end, std::string message) {
    record_.disable(&record_);
    maxEvents_ = 0;
    if (handlerError_) {
        // The handler's error is the story, whatever else ended the run.
        try {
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

// ---------------------------------------------------------------------------
// A controller in memory, for the handshake of the replay and the feed.

namespace {

constexpr int32_t kReplayHandle = 0;  // no descriptor behind it; anything but SERIAL_PORT_CLOSED means open
constexpr auto kPacketBytes = static_cast<std::size_t>(kPacketSize);

// The acknowledge the controller answers with: 'A' and seven zero bytes.
constexpr std::array<uint8_t, kPacketBytes> acknowledgePacket() {
    std::array<uint8_t, kPacketBytes> packet = {kLeadByte, kAcknowledgeLetter};
    packet[kPacketBytes - 1] = packetChecksum(packet.data() + 1);
    return packet;
}
constexpr std::array<uint8_t, kPacketBytes> kAcknowledge = acknowledgePacket();

bool awaitsAcknowledge(uint8_t letter) {
    return letter == kAcknowledgeRequestLetter || letter == kModeLetter || letter == kEmulateLetter;
}

}  // namespace

int InMemoryControllerDevice::portControl(SerialPort *port, int code, const void *arg) {
    InMemoryControllerDevice &device = ofController(port);
    device.traceControl(
        code, code == PORT_CONTROL_APPLY_SETTINGS && arg != nullptr ? static_cast<const char *>(arg) : "");
    if (code == PORT_CONTROL_APPLY_SETTINGS) {
        return device.checkSettings(arg) ? 0 : 1;
    }
    if (code == PORT_CONTROL_DISCARD_INPUT) {
        device.replies_.clear();
    }
    return 0;
}

int InMemoryControllerDevice::portRead(SerialPort *port, int *count, uint8_t *byte) {
    InMemoryControllerDevice &device = ofController(port);
    if (device.replies_.empty()) {
        *count = 0;
        return 1;
    }
    *byte = device.replies_.front();
    device.replies_.pop_front();
    *count = 1;
    device.traceBytes(TraceKind::Read, {byte, 1});
    return 0;
}

int InMemoryControllerDevice::portWrite(SerialPort *port, int *count, const uint8_t *byte) {
    InMemoryControllerDevice &device = ofController(port);
    device.written_.push_back(*byte);
    device.traceBytes(TraceKind::Written, {byte, 1});
    *count = 1;
    // Collect a command packet from its lead byte on; bytes outside a packet
    // mean nothing to the controller.
    if (device.packet_.empty() && *byte != kLeadByte) {
        return 0;
    }
    device.packet_.push_back(*byte);
    if (device.packet_.size() == kPacketBytes) {
        if (awaitsAcknowledge(device.packet_[1])) {
            device.replies_.insert(device.replies_.end(), kAcknowledge.begin(), kAcknowledge.end());
        }
        device.packet_.clear();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The replay: recorded runs fed in memory.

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
