// elo-touch: configures an EloTouch controller through the driver module and
// prints its touches, from a real tty, from the built-in simulator, or from a
// recording.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "log_route.h"
#include "module_loader.h"
#include "options.h"
#include "output.h"
#include "recording.h"
#include "simulator.h"
#include "stop_signals.h"

namespace elo::tool {
namespace {

int fail(int code, const std::string &message) {
    std::cerr << "elo-touch: " << message << std::endl;
    return code;
}

// The outcome of eloConfig with the log lines it produced, held back until it
// is known whether they are the story (a controller that did not answer) or
// noise around another cause (a port that would not open, a stop signal).
struct Configuration {
    int32_t result = 1;
    std::vector<std::string> lines;
};

Configuration configure(runtime::Device &device, const runtime::DriverModule &module) {
    Configuration outcome;
    const runtime::ScopedLogRoute capture(
        [&outcome](std::string_view text) { outcome.lines.emplace_back(text); });
    outcome.result = device.configure(module.config());
    return outcome;
}

void showLines(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        std::fputs(line.c_str(), stderr);
    }
    std::fflush(stderr);
}

// The exit code after a configuration that did not succeed, or -1 when it did.
int configurationExit(const Configuration &outcome, const std::string &openFailure) {
    if (outcome.result == 0) {
        showLines(outcome.lines);
        return -1;
    }
    if (runtime::receivedStopSignal() != 0) {
        return fail(kExitNotConfigured,
                    "interrupted during the handshake; the controller was not configured");
    }
    if (!openFailure.empty()) {
        return fail(kExitDevice, openFailure);
    }
    showLines(outcome.lines);
    return kExitNotConfigured;
}

class Session {
public:
    explicit Session(const ToolOptions &options) : options_(options), printer_(stdout, options.json) {}

    int run() {
        std::string error;
        if (!runtime::installStopSignals(&error)) {
            return fail(kExitDevice, error);
        }
        const std::string modulePath = options_.modulePath.empty()
                                           ? runtime::defaultModulePath(runtime::selfExecutablePath())
                                           : options_.modulePath;
        module_ = runtime::DriverModule::load(modulePath, &error);
        if (!module_) {
            return fail(kExitDevice, error);
        }
        if (options_.trace) {
            tracer_ = std::make_unique<TracePrinter>(stderr);
        }
        return options_.mode == Mode::Replay ? replay() : live();
    }

private:
    void attach(runtime::Device &device) {
        if (tracer_) {
            device.setTrace([this](const runtime::TraceEntry &entry) { tracer_->add(entry); });
        }
        device.setEventHandler([this, &device](const TouchEvent &event, uint64_t micros) {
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

    // After the run: an output that broke stops the tool; a reader that went
    // away (a closed pipe) is an ordinary end.
    int outputExit() const {
        if (printer_.errorNumber() != 0 && printer_.errorNumber() != EPIPE) {
            return fail(kExitDevice,
                        std::string("standard output: ") + std::strerror(printer_.errorNumber()));
        }
        return kExitOk;
    }

    int live() {
        std::string error;
        std::unique_ptr<sim::Simulator> simulator;
        std::string path = options_.devicePath;
        if (options_.mode == Mode::Simulate) {
            sim::Options simOptions;
            simOptions.gesture = options_.gesture;
            simOptions.fault = options_.fault;
            simulator = sim::Simulator::start(simOptions, &error);
            if (!simulator) {
                return fail(kExitDevice, "cannot start the simulator: " + error);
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
        const runtime::RunResult result = device->run(run);
        if (tracer_) {
            tracer_->flush();
        }
        if (!recordError.empty()) {
            return fail(kExitDevice, "cannot record: " + recordError);
        }
        if (result.end == runtime::RunEnd::LineLost || result.end == runtime::RunEnd::EnableFailed) {
            return fail(kExitDevice, result.message);
        }
        return outputExit();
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
        const runtime::RunResult result = device->replay(recording.runs, runOptions());
        if (tracer_) {
            tracer_->flush();
        }
        if (result.end == runtime::RunEnd::EnableFailed) {
            return fail(kExitDevice, result.message);
        }
        return outputExit();
    }

    const ToolOptions &options_;
    EventPrinter printer_;
    std::unique_ptr<TracePrinter> tracer_;
    std::unique_ptr<runtime::DriverModule> module_;
};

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
        elo::tool::Session session(*parsed.options);
        return session.run();
    } catch (const std::exception &error) {
        return elo::tool::fail(elo::tool::kExitDevice, error.what());
    }
}
