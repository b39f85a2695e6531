// One touch device of the host: the driver record, its serial port and its
// receive ring, owned together so that several devices can live in one
// process, each on its own thread if the program likes.
//
// The way of a device: configure() hands the record to the module's eloConfig,
// which installs the driver and runs the handshake through the port's ops;
// then run() (a tty, a touch feed) or replay() (a recording) enables the port
// through the record's enable slot and hands every run of received bytes to
// the record's processRawEvents slot, whose touch events come back through the
// event handler. The run ends through the record's disable slot.
//
// The kinds of port, each a class of its own: TtyDevice (tty_device.h), the
// in-memory controller (in_memory_controller.h) and its ReplayDevice
// (replay_device.h); the touch feed's reader is another in-memory controller.
#ifndef ELO_RUNTIME_DEVICE_H
#define ELO_RUNTIME_DEVICE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input_driver.h"
#include "line_settings.h"
#include "module_loader.h"
#include "recording.h"

namespace elo::runtime {

inline constexpr int kDefaultReadTimeoutMs = 200;
// The whole handshake, every reply of it, must be done within this: a line
// whose bytes each come within the read timeout (a device that is not a
// controller) must not hold it for a minute.
inline constexpr std::chrono::milliseconds kDefaultHandshakeLimit{5000};
// The most the run loop takes from the port at once: enough for a burst of
// reports, small enough that each run reaches the driver as soon as it came.
inline constexpr std::size_t kRunBufferSize = 4096;

enum class TraceKind { Opened, Closed, Written, Read, Control };

// One port call as the trace sees it. micros counts from the device's creation.
// Opened comes once the port is open and held; a failed open traces nothing.
struct TraceEntry {
    TraceKind kind;
    uint64_t micros;
    std::span<const uint8_t> bytes;  // Written, Read
    int controlCode;                 // Control
    std::string_view detail;         // Control: the settings text of code 0
};

using TraceSink = std::function<void(const TraceEntry &entry)>;
// micros: on the run's clock (live), or the run's recorded time (replay).
using EventHandler = std::function<void(const TouchEvent &event, uint64_t micros)>;
// Each run of bytes received after configuration, with its time on the run's clock.
using RunObserver = std::function<void(uint64_t micros, std::span<const uint8_t> bytes)>;

// What the loop is to wake for besides bytes: the time (microseconds on the
// run's clock) at which something held back is due, or nullopt while nothing
// is held; the loop then sleeps without a timeout.
using WakeQuery = std::function<std::optional<uint64_t>()>;
// Called once the time named by the query has come; micros is the time now
// (live) or the time asked for (replay).
using WakeHandler = std::function<void(uint64_t micros)>;

struct RunOptions {
    uint64_t maxEvents = 0;  // 0: no limit; else the run ends after this many events
    std::optional<std::chrono::microseconds> duration;
    // Polled while the line is idle: once it says true and nothing is left to
    // read, the run ends (a simulator that has sent its whole gesture).
    std::function<bool()> sourceFinished;
    RunObserver onRun;
    // The run's clock counts from here; by default from the moment streaming
    // begins. A run that spans several streams (--reconnect) keeps one, so
    // that its times never go back.
    std::optional<std::chrono::steady_clock::time_point> epoch;
    WakeQuery nextWake;
    WakeHandler onWake;
};

enum class RunEnd {
    Stopped,          // requestStop() or a stop signal
    EventLimit,       // maxEvents delivered
    DurationElapsed,  // the duration has passed
    SourceFinished,   // sourceFinished() and the line drained, or the recording's end
    LineLost,         // hang-up, EIO or another read error
    EnableFailed,     // the record's enable slot refused
    HandlerFailed,    // the event handler, the trace, the observer or the wake-up threw
};

struct RunResult {
    RunEnd end;
    // For LineLost, EnableFailed and HandlerFailed: one line naming the device
    // (or the handler's own message) and the reason.
    std::string message;
    std::exception_ptr error = nullptr;  // HandlerFailed: what was thrown, for the caller to tell apart
};

class Device {
public:
    virtual ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Installs the driver into the record and configures the controller: the
    // module's eloConfig with this device's event sink. 0 = configured. The
    // port's reads fail once the handshake limit has passed; a handshake
    // that failed so ends with one line saying the device is not answering
    // like a controller.
    int32_t configure(ConfigEntry config);
    void setHandshakeLimit(std::chrono::milliseconds limit) { handshakeLimit_ = limit; }
    std::chrono::milliseconds handshakeLimit() const { return handshakeLimit_; }

    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    void setTrace(TraceSink trace) { trace_ = std::move(trace); }

    // Ends the run, and makes every later wait of the port's read return at
    // once. Safe from any thread and from a signal handler.
    void requestStop();
    // This device was asked to stop, or a stop signal came.
    bool stopRequested() const;

    // The first exception thrown by the event handler, the trace or a run's
    // callbacks. None of them ever unwinds through the driver module, which
    // is built without exceptions: each is caught where the module (or the
    // run loop) calls out, the device stops, and the run ends HandlerFailed.
    std::exception_ptr handlerError() const { return handlerError_; }

    InputDriverRecord &record() { return record_; }
    SerialPort &port() { return port_; }
    const ByteRing &ring() const { return ring_; }
    uint64_t eventsDelivered() const { return eventsDelivered_; }

protected:
    Device(const SerialPortOps *ops, HostWord openTarget, std::string name);
    static Device &of(SerialPort *port);

    // Feeds one run to the record's processRawEvents slot; events carry `micros`.
    void feedRun(std::span<const uint8_t> bytes, uint64_t micros);
    bool eventLimitReached() const { return maxEvents_ != 0 && eventsDelivered_ >= maxEvents_; }
    void beginRun(const RunOptions &options);
    RunResult finishRun(RunEnd end, std::string message = {});

    uint64_t microsSinceCreation() const;
    void traceBytes(TraceKind kind, std::span<const uint8_t> bytes);
    void traceControl(int code, std::string_view detail);
    // The tty speed of the settings text of control code 0. A malformed text
    // or an unsupported rate is reported through the log and gives nullopt.
    std::optional<speed_t> checkSettings(const void *arg) const;

    const std::string &name() const { return name_; }
    int stopDescriptor() const { return stopFd_; }

    // While configure() runs: when the handshake must be done. A read that
    // finds it passed calls handshakeExpired() and fails.
    const std::optional<std::chrono::steady_clock::time_point> &handshakeDeadline() const {
        return handshakeDeadline_;
    }
    void handshakeExpired() { handshakeExpired_ = true; }

    // Runs `call`; anything it throws is kept as the handler error and the
    // device is asked to stop. False when it threw.
    template <typename Call>
    bool guarded(Call &&call) noexcept {
        try {
            call();
            return true;
        } catch (...) {
            keepHandlerError(std::current_exception());
            return false;
        }
    }
    // A port op for the ops table: the module calls it, so nothing thrown in
    // it may leave it; a throw counts as the op's failure.
    template <auto Op, typename... Args>
    static int guardedOp(SerialPort *port, Args... args) noexcept {
        int result = 1;
        of(port).guarded([&] { result = Op(port, args...); });
        return result;
    }
    // The time the run's wake-up query names, guarded; nullopt when it names none.
    std::optional<uint64_t> queryWake(const RunOptions &options);

    // The run loop over the open port's descriptor, once the port is enabled:
    // it waits on the descriptor, the stop descriptors and the run's
    // wake-ups, hands each run of bytes read to the driver, and ends the run
    // as options say. The descriptor's end (a hang-up, EOF, a read error)
    // ends it LineLost with the line `lineLost` makes of the error (0: no
    // error, only the end).
    using LineLostMessage = std::function<std::string(int error)>;
    RunResult streamPort(const RunOptions &options, const LineLostMessage &lineLost);

private:
    // One streamPort run: its clock, its buffer and its rounds (run_loop.cpp).
    class PortRun;

    static int32_t deliverEvent(InputDriverRecord *record, const TouchEvent *event);
    void keepHandlerError(std::exception_ptr error) noexcept;

    InputDriverRecord record_{};
    SerialPort port_{};
    ByteRing ring_{};
    std::string name_;
    int stopFd_ = -1;  // eventfd, written once by requestStop() and never drained
    std::atomic<bool> stopFlag_{false};
    std::chrono::steady_clock::time_point created_;
    EventHandler eventHandler_;
    TraceSink trace_;
    uint64_t currentMicros_ = 0;
    uint64_t eventsDelivered_ = 0;
    uint64_t maxEvents_ = 0;
    std::chrono::milliseconds handshakeLimit_ = kDefaultHandshakeLimit;
    std::optional<std::chrono::steady_clock::time_point> handshakeDeadline_;
    bool handshakeExpired_ = false;
    std::exception_ptr handlerError_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_DEVICE_H
