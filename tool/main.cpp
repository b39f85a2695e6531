// elo-touch: configures an EloTouch controller through the driver module and
// prints its touches or publishes them as a virtual touchscreen, from a real
// tty, from the built-in simulator, or from a recording; and its subcommands
// calibrate and doctor.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "connection.h"
#include "desktop_error.h"
#include "device.h"
#include "evdev_translation.h"
#include "module_loader.h"
#include "options.h"
#include "output.h"
#include "reconnect.h"
#include "recording.h"
#include "simulator.h"
#include "stop_signals.h"
#include "uinput_device.h"

namespace elo::tool {
namespace {

class Session {
public:
    explicit Session(const ToolOptions &options)
        : options_(options),
          printer_(stdout, options.json,
                   options.transformed() ? std::optional(options.transform()) : std::nullopt) {}

    int run() {
        std::string error;
        if (!runtime::installStopSignals(&error)) {
            return fail(kExitDevice, error);
        }
        module_ = loadModule(options_, &error);
        if (!module_) {
            return fail(kExitDevice, error);
        }
        if (options_.uinput) {
            // Before the device: a desktop that cannot get the touches is
            // told so at once, not after the handshake.
            desktop::UinputSettings settings;
            settings.uinputPath = options_.uinputPath;
            touchscreen_ = std::make_unique<desktop::UinputTouchscreen>(settings);
            publisher_ = std::make_unique<desktop::TouchPublisher>(options_.transform(), *touchscreen_);
            const std::string node = touchscreen_->devnode();
            std::cerr << "elo-touch: virtual touchscreen \"" << settings.name << "\""
                      << (node.empty() ? "" : " at " + node) << std::endl;
        }
        if (options_.trace) {
            tracer_ = std::make_unique<TracePrinter>(stderr);
        }
        if (options_.mode == Mode::Replay) {
            return replay();
        }
        return options_.reconnect ? liveReconnecting() : live();
    }

private:
    void attach(runtime::Device &device) {
        if (tracer_) {
            device.setTrace([this](const runtime::TraceEntry &entry) { tracer_->add(entry); });
            tracer_->beginHandshake();
        }
        device.setEventHandler([this, &device](const TouchEvent &event, uint64_t micros) {
            if (publisher_) {
                try {
                    publisher_->publish(event);
                } catch (const desktop::UinputError &error) {
                    publishError_ = error.what();
                    device.requestStop();
                }
                return;
            }
            if (!printer_.print(event, micros)) {
                device.requestStop();
            }
        });
    }

    runtime::RunOptions runOptions() const {
        runtime::RunOptions run;
        run.maxEvents = options_.count;
        run.duration = options_.duration;
        return run;
    }

    // The contact held when the line went away is lifted, so the desktop is
    // not left with a finger down.
    void releaseContact() {
        if (publisher_) {
            try {
                publisher_->release();
            } catch (const desktop::UinputError &error) {
                publishError_ = error.what();
            }
        }
    }

    // After the run: an output that broke stops the tool; a reader that went
    // away (a closed pipe) is an ordinary end.
    int outputExit() const {
        if (!publishError_.empty()) {
            return fail(kExitDevice, publishError_);
        }
        if (printer_.errorNumber() != 0 && printer_.errorNumber() != EPIPE) {
            return fail(kExitDevice,
                        std::string("standard output: ") + std::strerror(printer_.errorNumber()));
        }
        return kExitOk;
    }

    void beginStreaming() {
        if (tracer_) {
            tracer_->beginStreaming();
        }
    }

    void endStreaming() {
        if (tracer_) {
            tracer_->flush();
        }
        releaseContact();
    }

    int live() {
        std::string error;
        std::unique_ptr<sim::Simulator> simulator;
        std::string path = options_.devicePath;
        if (options_.mode == Mode::Simulate) {
            simulator = startSimulator(options_, &error);
            if (!simulator) {
                return fail(kExitDevice, error);
            }
            path = simulator->devicePath();
        }
        std::unique_ptr<runtime::RecordingWriter> recorder;
        if (!options_.recordPath.empty()) {
            recorder = runtime::RecordingWriter::create(options_.recordPath, &error);
            if (!recorder) {
                return fail(kExitDevice, "cannot record: " + error);
            }
        }

        const auto device = runtime::TtyDevice::create(path, options_.readTimeoutMs);
        attach(*device);
        const int configured = configurationExit(configure(*device, *module_), device->openFailure());
        if (configured >= 0) {
            return configured;
        }

        runtime::RunOptions run = runOptions();
        if (simulator) {
            run.sourceFinished = [&simulator] { return simulator->finished(); };
        }
        std::string recordError;
        if (recorder) {
            run.onRun = [&](uint64_t micros, std::span<const uint8_t> bytes) {
                if (recordError.empty() && !recorder->append(micros, bytes, &recordError)) {
                    device->requestStop();
                }
            };
        }
        beginStreaming();
        const runtime::RunResult result = runStreaming(*device, run);
        endStreaming();
        if (!recordError.empty()) {
            return fail(kExitDevice, "cannot record: " + recordError);
        }
        if (result.end == runtime::RunEnd::LineLost || result.end == runtime::RunEnd::EnableFailed) {
            return fail(kExitDevice, result.message);
        }
        return outputExit();
    }

    // One line per attempt that failed, unless it failed as the one before.
    void reportAttempt(const std::string &reason, std::chrono::milliseconds delay) {
        if (reason != lastReason_) {
            notice(reason + "; trying again in " + describeDelay(delay) + " (backing off up to " +
                   describeDelay(kLongestRetryDelay) + ")");
            lastReason_ = reason;
        }
    }

    // --reconnect: open, configure and stream, and after a lost line or a
    // device that is not there, back off and do it all again. Only a stop
    // signal (or --count, --duration, a broken output) ends it.
    int liveReconnecting() {
        Backoff backoff;
        // Events count across connections: --count N means N in all.
        uint64_t delivered = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options_.duration) {
            deadline = std::chrono::steady_clock::now() + *options_.duration;
        }
        for (;;) {
            if (runtime::receivedStopSignal() != 0) {
                return outputExit();
            }
            const auto device = runtime::TtyDevice::create(options_.devicePath, options_.readTimeoutMs);
            attach(*device);
            const Configuration outcome = configure(*device, *module_);
            if (runtime::receivedStopSignal() != 0) {
                return outputExit();
            }
            std::string reason;
            if (outcome.result == 0) {
                showLines(outcome.lines);
                if (!lastReason_.empty()) {
                    notice(options_.devicePath + ": connected again");
                    lastReason_.clear();
                }
                backoff.reset();
                runtime::RunOptions run = runOptions();
                if (options_.count != 0) {
                    run.maxEvents = options_.count - delivered;
                }
                if (deadline) {
                    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        *deadline - std::chrono::steady_clock::now());
                    run.duration = std::max(left, std::chrono::microseconds(1));
                }
                beginStreaming();
                const runtime::RunResult result = runStreaming(*device, run);
                endStreaming();
                delivered += device->eventsDelivered();
                if (result.end != runtime::RunEnd::LineLost && result.end != runtime::RunEnd::EnableFailed) {
                    return outputExit();
                }
                if (!publishError_.empty() || (printer_.errorNumber() != 0)) {
                    return outputExit();
                }
                reason = result.message;
            } else if (!device->openFailure().empty()) {
                reason = device->openFailure();
            } else {
                std::string driver;
                for (const std::string &line : outcome.lines) {
                    driver += line;
                }
                while (!driver.empty() && (driver.back() == '\n' || driver.back() == ' ')) {
                    driver.pop_back();
                }
                reason = options_.devicePath + ": the controller was not configured" +
                         (driver.empty() ? "" : " (" + driver + ")");
            }
            const std::chrono::milliseconds delay = backoff.next();
            reportAttempt(reason, delay);
            if (!waitUnlessStopped(delay)) {
                return outputExit();
            }
        }
    }

    int replay() {
        std::string error;
        const auto content = runtime::readWholeFile(options_.replayPath, &error);
        if (!content) {
            return fail(kExitDevice, error);
        }
        const runtime::ParsedRecording recording = runtime::parseRecording(*content);
        if (recording.error) {
            return fail(kExitDevice, options_.replayPath + ": " + recording.error->message());
        }
        const auto device = runtime::ReplayDevice::create();
        attach(*device);
        const int configured = configurationExit(configure(*device, *module_), "");
        if (configured >= 0) {
            return configured;
        }
        beginStreaming();
        const runtime::RunResult result = device->replay(recording.runs, runOptions());
        endStreaming();
        if (result.end == runtime::RunEnd::EnableFailed) {
            return fail(kExitDevice, result.message);
        }
        return outputExit();
    }

    const ToolOptions &options_;
    EventPrinter printer_;
    std::unique_ptr<TracePrinter> tracer_;
    std::unique_ptr<runtime::DriverModule> module_;
    std::unique_ptr<desktop::UinputTouchscreen> touchscreen_;
    std::unique_ptr<desktop::TouchPublisher> publisher_;
    std::string publishError_;
    std::string lastReason_;
};

int dispatch(const ToolOptions &options) {
    switch (options.command) {
        case Command::Calibrate:
            return runCalibrate(options);
        case Command::Doctor:
            return runDoctor(options);
        case Command::Run:
            break;
    }
    Session session(options);
    return session.run();
}

}  // namespace
}  // namespace elo::tool

int main(int argc, char **argv) {
    const elo::tool::ParseOutcome parsed = elo::tool::parseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    // A reader that closes the pipe ends the output; it must not kill the
    // tool before the port is released.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return elo::tool::dispatch(*parsed.options);
    } catch (const std::exception &error) {
        return elo::tool::fail(elo::tool::kExitDevice, error.what());
    }
}
