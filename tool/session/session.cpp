#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "log_route.h"

namespace elo::tool {

// The one source of a session's touches, chosen once at a configure: a line, a running
// elo-touch's feed, or a recording played. Each knows how it streams and what time its stream
// ends at.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    virtual runtime::Device &device() = 0;
    // Whether its touches come as they happen, on the session's own clock (a line, a feed),
    // rather than at the times a recording gives them.
    virtual bool live() const = 0;
    // Enables the port and streams until an end.
    virtual runtime::RunResult stream(const runtime::RunOptions &options) = 0;
    // The time its stream ended at: `now`, on the session's clock, for a live source; else the
    // time of the last run played.
    virtual uint64_t endMicros(uint64_t now) const = 0;
    // The feed it reads, if it is one.
    virtual runtime::FeedDevice *feed() { return nullptr; }
};

namespace {

class LineSource final : public SessionSource {
public:
    explicit LineSource(std::unique_ptr<runtime::TtyDevice> tty) : tty_(std::move(tty)) {}
    runtime::Device &device() override { return *tty_; }
    bool live() const override { return true; }
    runtime::RunResult stream(const runtime::RunOptions &options) override { return tty_->run(options); }
    uint64_t endMicros(uint64_t now) const override { return now; }

private:
    std::unique_ptr<runtime::TtyDevice> tty_;
};

class FeedSource final : public SessionSource {
public:
    explicit FeedSource(std::unique_ptr<runtime::FeedDevice> feed) : feed_(std::move(feed)) {}
    runtime::Device &device() override { return *feed_; }
    bool live() const override { return true; }
    runtime::RunResult stream(const runtime::RunOptions &options) override { return feed_->run(options); }
    uint64_t endMicros(uint64_t now) const override { return now; }
    runtime::FeedDevice *feed() override { return feed_.get(); }

private:
    std::unique_ptr<runtime::FeedDevice> feed_;
};

// A recording held in memory, run by run.
class HeldRecordingSource final : public SessionSource {
public:
    explicit HeldRecordingSource(std::span<const runtime::RecordedRun> runs)
        : replay_(runtime::ReplayDevice::create()), runs_(runs) {}
    runtime::Device &device() override { return *replay_; }
    bool live() const override { return false; }
    runtime::RunResult stream(const runtime::RunOptions &options) override {
        return replay_->replay(runs_, options);
    }
    uint64_t endMicros(uint64_t /*now*/) const override { return runs_.empty() ? 0 : runs_.back().micros; }

private:
    std::unique_ptr<runtime::ReplayDevice> replay_;
    std::span<const runtime::RecordedRun> runs_;
};

// A recording streamed from its file, each run taken as it is played.
class StreamedRecordingSource final : public SessionSource {
public:
    explicit StreamedRecordingSource(runtime::ReplayDevice::RunSource next)
        : replay_(runtime::ReplayDevice::create()), next_(std::move(next)) {}
    runtime::Device &device() override { return *replay_; }
    bool live() const override { return false; }
    runtime::RunResult stream(const runtime::RunOptions &options) override {
        return replay_->replay(
            [this]() {
                std::optional<runtime::RunView> run = next_();
                if (run) {
                    lastMicros_ = run->micros;
                }
                return run;
            },
            options);
    }
    uint64_t endMicros(uint64_t /*now*/) const override { return lastMicros_; }

private:
    std::unique_ptr<runtime::ReplayDevice> replay_;
    runtime::ReplayDevice::RunSource next_;
    uint64_t lastMicros_ = 0;
};

}  // namespace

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
                             touch::TouchPipeline &pipeline)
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
            settings_.reload(pipeline_, reloadRequest_.take());
        }
        pipeline_.push(event, micros);
    });
    setDevice(&device);
}

Configuration StreamSession::configureSource(std::unique_ptr<SessionSource> source) {
    setDevice(nullptr);
    source_.reset();  // the last device goes (and lets its line go) before the next one is made
    source_ = std::move(source);
    runtime::Device &device = source_->device();
    attach(device);
    Configuration outcome;
    const runtime::ScopedLogRoute capture(
        [&outcome](std::string_view text) { outcome.lines.emplace_back(text); });
    outcome.result = device.configure(module_.config());
    return outcome;
}

Configuration StreamSession::configure(const std::string &path) {
    std::unique_ptr<runtime::TtyDevice> tty = runtime::TtyDevice::create(path, settings_.readTimeoutMs);
    tty->setHandshakeLimit(settings_.handshakeLimit);
    runtime::TtyDevice &line = *tty;
    Configuration outcome = configureSource(std::make_unique<LineSource>(std::move(tty)));
    outcome.openFailure = line.openFailure();
    outcome.stopped = stopRequested_.load();
    return outcome;
}

Configuration StreamSession::configureReplay(std::span<const runtime::RecordedRun> runs) {
    return configureSource(std::make_unique<HeldRecordingSource>(runs));
}

Configuration StreamSession::configureReplay(runtime::ReplayDevice::RunSource next) {
    return configureSource(std::make_unique<StreamedRecordingSource>(std::move(next)));
}

Configuration StreamSession::configureFeed(const std::string &socketPath) {
    std::unique_ptr<runtime::FeedDevice> feed = runtime::FeedDevice::create(socketPath);
    runtime::FeedDevice &reader = *feed;
    Configuration outcome = configureSource(std::make_unique<FeedSource>(std::move(feed)));
    outcome.openFailure = reader.openFailure();
    outcome.stopped = stopRequested_.load();
    return outcome;
}

runtime::FeedDevice *StreamSession::feed() {
    return source_ ? source_->feed() : nullptr;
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
    if (!epoch_ && source_->live()) {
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
        result = source_->stream(run);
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
    const uint64_t end = source_->endMicros(now());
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

}  // namespace elo::tool
