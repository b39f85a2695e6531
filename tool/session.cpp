#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "doctor_checks.h"
#include "log_channel.h"
#include "log_route.h"
#include "shown_name.h"
#include "stop_signals.h"

namespace elo::tool {

int fail(int code, const std::string &message) {
    notice(message);
    return code;
}

// Through the log's channel, never the thread's log route: a notice of the
// run thread is the user's at once, not a driver line held for the run's end;
// and the thread that says it never waits on a log that does not drain.
void notice(const std::string &message) {
    // The tool's lines name devices, holders, units and feeds, which may hold any byte: their
    // control bytes are shown escaped, the message's own line breaks (a list) kept.
    std::string shown;
    for (std::size_t start = 0; start <= message.size();) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        shown += runtime::shownInText(std::string_view(message).substr(start, end - start));
        if (end < message.size()) {
            shown += '\n';
        }
        start = end + 1;
    }
    runtime::standardErrorLog().post("elo-touch: " + shown + "\n");
}

std::string joinDriverLines(const std::vector<std::string> &lines) {
    std::string joined;
    for (const std::string &line : lines) {
        joined += line;
    }
    while (!joined.empty() && (joined.back() == '\n' || joined.back() == ' ')) {
        joined.pop_back();
    }
    return joined;
}

void showLines(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        runtime::standardErrorLog().post(line);
    }
}

namespace {

// What to do after a line that answered nothing, or not as a controller does.
void showDoctorStep(const std::string &device) {
    if (!device.empty()) {
        notice("to see what is on the line, run 'elo-touch doctor --device " + device + "'");
    }
}

}  // namespace

int configurationExit(const Configuration &outcome, const std::string &device) {
    if (outcome.result == 0) {
        showLines(outcome.lines);
        return -1;
    }
    // A stop (a signal, or a window closed) broke the handshake off: the
    // driver's lines then tell of the break, not of the controller.
    if (runtime::receivedStopSignal() != 0 || outcome.stopped) {
        return fail(kExitNotConfigured,
                    "interrupted during the handshake; the controller was not configured");
    }
    if (!outcome.openFailure.empty()) {
        // A line another program holds: name the holder (a service by its unit) and what frees it.
        const std::size_t colon = outcome.openFailure.find(": ");
        if (outcome.openFailure.find("(another program holds it)") != std::string::npos &&
            colon != std::string::npos) {
            const std::string advice = busyLineAdvice(outcome.openFailure.substr(0, colon), ::getpid());
            if (!advice.empty()) {
                return fail(kExitDevice, outcome.openFailure + "; " + advice);
            }
        }
        return fail(kExitDevice, outcome.openFailure);
    }
    if (outcome.lines.empty()) {
        // The driver fails one step of the handshake (the 'M' command)
        // without a line of its own: say at least that it failed.
        fail(kExitNotConfigured, "the controller was not configured (no acknowledge to the 'M' command)");
        showDoctorStep(device);
        return kExitNotConfigured;
    }
    showLines(outcome.lines);
    showDoctorStep(device);
    return kExitNotConfigured;
}

SessionSettings sessionSettings(const ToolOptions &options) {
    SessionSettings settings;
    settings.readTimeoutMs = options.readTimeoutMs;
    settings.handshakeLimit = options.handshakeTimeout;
    settings.trace = options.trace;
    settings.recordPath = options.recordPath;
    settings.count = options.count;
    settings.duration = options.duration;
    return settings;
}

StreamSession::StreamSession(SessionSettings settings, const runtime::DriverModule &module,
                             desktop::TouchPipeline &pipeline)
    : settings_(std::move(settings)), module_(module), pipeline_(pipeline) {
    if (settings_.trace) {
        tracer_ = std::make_unique<TracePrinter>(stderr);
    }
}

StreamSession::~StreamSession() = default;

std::optional<int> StreamSession::open() {
    if (settings_.recordPath.empty() || recorder_) {
        return std::nullopt;
    }
    std::string error;
    recorder_ = runtime::RecordingWriter::create(settings_.recordPath, &error);
    if (!recorder_) {
        return fail(kExitDevice, "cannot record: " + error);
    }
    return std::nullopt;
}

void StreamSession::setDevice(runtime::Device *device) {
    const std::lock_guard lock(deviceMutex_);
    device_ = device;
    if (device_ != nullptr && stopRequested_.load()) {
        device_->requestStop();
    }
}

void StreamSession::attach(runtime::Device &device) {
    if (tracer_ || traceObserver_) {
        device.setTrace([this](const runtime::TraceEntry &entry) {
            if (tracer_) {
                tracer_->add(entry);
            }
            if (traceObserver_) {
                traceObserver_(entry);
            }
        });
    }
    if (tracer_) {
        tracer_->beginHandshake();
    }
    device.setEventHandler([this](const TouchEvent &event, uint64_t micros) {
        if (settings_.reload) {
            settings_.reload(pipeline_, runtime::takeReloadRequest());
        }
        pipeline_.push(event, micros);
    });
    setDevice(&device);
}

Configuration StreamSession::configureAttached(runtime::Device &device) {
    attach(device);
    Configuration outcome;
    const runtime::ScopedLogRoute capture(
        [&outcome](std::string_view text) { outcome.lines.emplace_back(text); });
    outcome.result = device.configure(module_.config());
    return outcome;
}

Configuration StreamSession::configure(const std::string &path) {
    setDevice(nullptr);
    replay_.reset();
    feed_.reset();
    tty_ = runtime::TtyDevice::create(path, settings_.readTimeoutMs);
    tty_->setHandshakeLimit(settings_.handshakeLimit);
    Configuration outcome = configureAttached(*tty_);
    outcome.openFailure = tty_->openFailure();
    outcome.stopped = stopRequested_.load();
    return outcome;
}

Configuration StreamSession::configureReplay(std::span<const runtime::RecordedRun> runs) {
    setDevice(nullptr);
    tty_.reset();
    feed_.reset();
    replay_ = runtime::ReplayDevice::create();
    runs_ = runs;
    replaySource_ = nullptr;
    return configureAttached(*replay_);
}

Configuration StreamSession::configureReplay(runtime::ReplayDevice::RunSource next) {
    Configuration outcome = configureReplay(std::span<const runtime::RecordedRun>());
    replaySource_ = [this, next = std::move(next)]() {
        std::optional<runtime::RunView> run = next();
        if (run) {
            lastReplayMicros_ = run->micros;
        }
        return run;
    };
    return outcome;
}

Configuration StreamSession::configureFeed(const std::string &socketPath) {
    setDevice(nullptr);
    tty_.reset();
    replay_.reset();
    feed_ = runtime::FeedDevice::create(socketPath);
    Configuration outcome = configureAttached(*feed_);
    outcome.openFailure = feed_->openFailure();
    outcome.stopped = stopRequested_.load();
    return outcome;
}

uint64_t StreamSession::now() const {
    if (!epoch_) {
        return 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - *epoch_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

runtime::RunOptions StreamSession::runOptions() {
    runtime::RunOptions run;
    if (settings_.count != 0) {
        run.maxEvents = settings_.count - std::min(delivered_, settings_.count);
    }
    run.duration = settings_.duration;
    if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        run.duration = std::max(left, std::chrono::microseconds(1));
    }
    run.sourceFinished = settings_.sourceFinished;
    run.epoch = epoch_;
    if (recorder_ || runObserver_) {
        run.onRun = [this](uint64_t micros, std::span<const uint8_t> bytes) {
            std::string error;
            if (recorder_ && !recorder_->append(micros, bytes, &error)) {
                throw std::runtime_error("cannot record: " + error);
            }
            if (runObserver_) {
                runObserver_(micros, bytes);
            }
        };
    }
    run.nextWake = [this] { return pipeline_.nextWake(); };
    run.onWake = [this](uint64_t micros) { pipeline_.wake(micros); };
    return run;
}

runtime::RunResult StreamSession::stream() {
    if (device_ == nullptr) {
        return runtime::RunResult{runtime::RunEnd::EnableFailed, "no device was configured", nullptr};
    }
    if (!epoch_ && (tty_ || feed_)) {
        // The session's clock starts with its first stream and runs on over
        // every later one.
        epoch_ = std::chrono::steady_clock::now();
        if (settings_.duration) {
            deadline_ = *epoch_ + *settings_.duration;
        }
    }
    if (tracer_) {
        tracer_->beginStreaming();
    }
    const runtime::RunOptions run = runOptions();
    std::vector<std::string> lines;
    runtime::RunResult result{runtime::RunEnd::Stopped, {}, nullptr};
    {
        const runtime::ScopedLogRoute capture([&lines](std::string_view text) { lines.emplace_back(text); });
        result = tty_            ? tty_->run(run)
                 : feed_         ? feed_->run(run)
                 : replaySource_ ? replay_->replay(replaySource_, run)
                                 : replay_->replay(runs_, run);
    }
    delivered_ += device_->eventsDelivered();
    if (result.end != runtime::RunEnd::EnableFailed) {
        showLines(lines);
    }
    // The recording's file takes the place of what was there with the first
    // bytes streamed (the writer's first run), or, for a stream that brought
    // none, once the stream has run: never for a port that did not enable.
    if (recorder_ && result.end != runtime::RunEnd::EnableFailed &&
        result.end != runtime::RunEnd::HandlerFailed) {
        std::string error;
        if (!recorder_->start(&error)) {
            result = runtime::RunResult{runtime::RunEnd::HandlerFailed, "cannot record: " + error, nullptr};
        }
    }
    if (tracer_) {
        tracer_->flush();
    }
    // What the stages still hold is handed on, and the outputs end: the
    // desktop is not left with a finger down when the line went away.
    const uint64_t end = tty_ || feed_   ? now()
                         : replaySource_ ? lastReplayMicros_
                                         : (runs_.empty() ? 0 : runs_.back().micros);
    try {
        pipeline_.end(end);
    } catch (...) {
        if (result.end != runtime::RunEnd::HandlerFailed) {
            result.error = std::current_exception();
            result.end = runtime::RunEnd::HandlerFailed;
            try {
                throw;
            } catch (const std::exception &error) {
                result.message = error.what();
            } catch (...) {
                result.message = "an output failed at the end of the stream";
            }
        }
    }
    return result;
}

StreamSession::Attempt StreamSession::attempt(const std::string &path,
                                              const std::function<void()> &configured) {
    Attempt attempt;
    attempt.configuration = configure(path);
    if (attempt.configuration.result == 0) {
        showLines(attempt.configuration.lines);
        if (configured) {
            configured();
        }
        attempt.run = stream();
    }
    return attempt;
}

bool StreamSession::limitReached() const {
    return (settings_.count != 0 && delivered_ >= settings_.count) ||
           (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
}

void StreamSession::requestStop() {
    const std::lock_guard lock(deviceMutex_);
    stopRequested_.store(true);
    if (device_ != nullptr) {
        device_->requestStop();
    }
}

int streamExit(const runtime::RunResult &result) {
    switch (result.end) {
        case runtime::RunEnd::LineLost:
        case runtime::RunEnd::EnableFailed:
            return fail(kExitDevice, result.message);
        case runtime::RunEnd::HandlerFailed:
            try {
                if (result.error) {
                    std::rethrow_exception(result.error);
                }
            } catch (const OutputError &error) {
                if (error.errorNumber() == EPIPE) {
                    return kExitOk;  // the reader went away: an ordinary end
                }
            } catch (...) {
            }
            return fail(kExitDevice, result.message);
        case runtime::RunEnd::Stopped:
        case runtime::RunEnd::EventLimit:
        case runtime::RunEnd::DurationElapsed:
        case runtime::RunEnd::SourceFinished:
            break;
    }
    return kExitOk;
}

}  // namespace elo::tool
