// The stream session: the one piece of elo-touch that builds a device from the
// options, configures the controller through the module and streams its
// touches into the touch pipeline. Every command goes through it: the touch
// lines and the evdev device, --replay, calibrate and doctor; --reconnect is a
// loop around its single attempt (see reconnect.h).
//
// One attempt:
//   configure(path)  the session's one source, chosen here (a tty, a feed,
//                    or a recording played), its trace, its event handler
//                    into the pipeline and its read timeout; then the
//                    handshake, the driver's lines held
//   stream()         the run loop: every event to the pipeline with its time
//                    on the session's clock, every run of bytes to the
//                    recording, the pipeline's wake-ups; at the end the
//                    pipeline's end() (a held contact is lifted)
// The clock, the recording, the trace, the events counted for --count and the
// request to read the calibration again belong to the session, not to an
// attempt: over a --reconnect run the times never go back and the recording is
// one file that replays to the same touches.
#ifndef ELO_TOOL_SESSION_H
#define ELO_TOOL_SESSION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device.h"
#include "feed/reader_device.h"
#include "module_loader.h"
#include "options/options.h"
#include "output/output.h"
#include "recording.h"
#include "replay_device.h"
#include "session/messages.h"
#include "stop_signals.h"
#include "touch/pipeline.h"
#include "tty_device.h"

namespace elo::tool {

// The one source of a session's touches (session.cpp).
class SessionSource;

// What a command asks of the session.
struct SessionSettings {
    int readTimeoutMs = runtime::kDefaultReadTimeoutMs;
    // The whole handshake, every reply of it: a device that is not a
    // controller is told apart within this.
    std::chrono::milliseconds handshakeLimit = runtime::kDefaultHandshakeLimit;
    bool trace = false;      // the port traffic on standard error
    std::string recordPath;  // "" : no recording
    uint64_t count = 0;      // events in all, over every attempt; 0: no limit
    // Of streaming in all: from the first stream on, over every attempt (of
    // recorded time for the replay).
    std::optional<std::chrono::microseconds> duration;
    std::function<bool()> sourceFinished;  // the simulator has sent all
    // On the run thread, before every event: `signalled` when the session's reloadRequest() was
    // made (a SIGHUP, a reader of the feed) since the last one; a new transform read since goes
    // into the pipeline here, between samples.
    std::function<void(touch::TouchPipeline &, bool signalled)> reload;
};

// The settings of the tool's options (the stream command's limits).
SessionSettings sessionSettings(const ToolOptions &options);

class StreamSession {
public:
    // The pipeline takes every event; it and the module outlive the session.
    StreamSession(SessionSettings settings, const runtime::DriverModule &module,
                  touch::TouchPipeline &pipeline);
    ~StreamSession();
    StreamSession(const StreamSession &) = delete;
    StreamSession &operator=(const StreamSession &) = delete;

    // Opens what lasts over the whole session: the recording, whose file is
    // only checked here and written from the first stream on (a run that
    // fails before it leaves an existing file as it was). nullopt when it is
    // ready, else the exit code after its one line.
    std::optional<int> open();

    // Also told of every port call (the trace) and every run of bytes
    // received while streaming; set before configure().
    void observeTrace(runtime::TraceSink observer) { traceObserver_ = std::move(observer); }
    void observeRuns(runtime::RunObserver observer) { runObserver_ = std::move(observer); }

    // A new device on the tty `path` (or, for the replay, the device in
    // memory), and the handshake.
    Configuration configure(const std::string &path);
    Configuration configureReplay(std::span<const runtime::RecordedRun> runs);
    // The same, each run taken from `next` as it is played (a recording
    // streamed from its file).
    Configuration configureReplay(runtime::ReplayDevice::RunSource next);
    // A new device reading the feed a running elo-touch publishes at
    // `socketPath`, and the handshake with its port in memory; a socket that
    // cannot be reached, or is not a feed, is the open failure.
    Configuration configureFeed(const std::string &socketPath);
    // The device of the last configureFeed(), while it lasts; its connection
    // stays until the next configure of the session, so that calibrate can
    // ask the running one to reload after its stream. Null otherwise.
    runtime::FeedDevice *feed();

    // Streams the configured device until an end. The driver's lines of the
    // run are shown unless the enable failed (the run's message names the
    // reason then).
    runtime::RunResult stream();

    // One attempt: configure(path), then, when it worked, the driver's lines
    // shown, `configured` called (before a touch is streamed) and stream().
    struct Attempt {
        Configuration configuration;
        std::optional<runtime::RunResult> run;  // set once configured
    };
    Attempt attempt(const std::string &path, const std::function<void()> &configured = {});

    // Ends the stream at once, and every later configure() and stream() of
    // the session before they start; safe from any thread (a window's, while
    // the stream runs on its own).
    void requestStop();
    bool stopRequested() const { return stopRequested_.load(); }
    // --count has been reached over every attempt, or the duration has
    // passed since the first stream began.
    bool limitReached() const;

    // The request to read the calibration again that this session's run takes up before its
    // next touch (settings.reload): a SIGHUP's or a feed reader's. Safe from any thread.
    runtime::ReloadRequest &reloadRequest() { return reloadRequest_; }

private:
    void attach(runtime::Device &device);
    // The session's source from now on, replacing the last one; then attach(), and the handshake,
    // the module's log lines held in the outcome.
    Configuration configureSource(std::unique_ptr<SessionSource> source);
    // The device a stop reaches: set and cleared under deviceMutex_, so that
    // requestStop() from another thread never meets a device being replaced.
    void setDevice(runtime::Device *device);
    runtime::RunOptions runOptions();
    uint64_t now() const;

    SessionSettings settings_;
    const runtime::DriverModule &module_;
    touch::TouchPipeline &pipeline_;
    std::unique_ptr<TracePrinter> tracer_;
    std::unique_ptr<runtime::RecordingWriter> recorder_;
    runtime::TraceSink traceObserver_;
    runtime::RunObserver runObserver_;
    std::optional<std::chrono::steady_clock::time_point>
        epoch_;  // the session's clock, from the first stream
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // epoch_ + the duration
    uint64_t delivered_ = 0;
    // The source of the last configure: one device and the way it streams.
    std::unique_ptr<SessionSource> source_;
    runtime::ReloadRequest reloadRequest_;
    runtime::Device *device_ = nullptr;  // source_'s, once attached
    std::mutex deviceMutex_;
    std::atomic<bool> stopRequested_ = false;
};

}  // namespace elo::tool

#endif  // ELO_TOOL_SESSION_H
