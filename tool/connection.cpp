/*
 * Brings a command from its options to a configured, streaming controller. prepareController()
 * gathers the module, the device path and any simulator; configure() then runs the handshake on a
 * device the caller supplies, and configurationExit() turns the outcome into an exit code. Both
 * configure() and runStreaming() collect the driver's log lines in memory while the driver works,
 * so nothing of them reaches standard error until the call is over and the result decides whether
 * they are shown.
 */
#include "connection.h"

#include <cstdio>
#include <iostream>

#include "log_route.h"
#include "stop_signals.h"

namespace elo::tool {

int fail(int code, const std::string &message) {
    notice(message);
    return code;
}

void notice(const std::string &message) {
    std::cerr << "elo-touch: " << message << std::endl;
}

Configuration configure(runtime::Device &device, const runtime::DriverModule &module) {
    Configuration outcome;
    // Declared after outcome, so the route ends first and its lambda never outlives the vector it
    // appends to.
    const runtime::ScopedLogRoute capture(
        [&outcome](std::string_view text) { outcome.lines.emplace_back(text); });
    outcome.result = device.configure(module.config());
    return outcome;
}

void showLines(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        // No newline is added, so each line must bring its own.
        std::fputs(line.c_str(), stderr);
    }
    std::fflush(stderr);
}

int configurationExit(const Configuration &outcome, const std::string &openFailure) {
    if (outcome.result == 0) {
        showLines(outcome.lines);
        return -1;
    }
    // Tested before openFailure, so a run that was interrupted and also failed to open is reported
    // as interrupted; the held lines are dropped in both cases.
    if (runtime::receivedStopSignal() != 0) {
        return fail(kExitNotConfigured,
                    "interrupted during the handshake; the controller was not configured");
    }
    if (!openFailure.empty()) {
        return fail(kExitDevice, openFailure);
    }
    if (outcome.lines.empty()) {
        // The driver fails one step of the handshake (the 'M' command)
        // without a line of its own: say at least that it failed.
        return fail(kExitNotConfigured,
                    "the controller was not configured (no acknowledge to the 'M' command)");
    }
    showLines(outcome.lines);
    return kExitNotConfigured;
}

runtime::RunResult runStreaming(runtime::TtyDevice &device, const runtime::RunOptions &options) {
    std::vector<std::string> lines;
    runtime::RunResult result{runtime::RunEnd::Stopped, {}};
    {
        // The inner block ends the capture before showLines() runs.
        const runtime::ScopedLogRoute capture([&lines](std::string_view text) { lines.emplace_back(text); });
        result = device.run(options);
    }
    if (result.end != runtime::RunEnd::EnableFailed) {
        showLines(lines);
    }
    return result;
}

std::unique_ptr<runtime::DriverModule> loadModule(const ToolOptions &options, std::string *error) {
    const std::string path = options.modulePath.empty()
                                 ? runtime::defaultModulePath(runtime::selfExecutablePath())
                                 : options.modulePath;
    return runtime::DriverModule::load(path, error);
}

std::unique_ptr<sim::Simulator> startSimulator(const ToolOptions &options, std::string *error) {
    sim::Options simOptions;
    simOptions.gesture = options.gesture;
    simOptions.fault = options.fault;
    simOptions.nakCommand = options.nakCommand;
    // The calibration shows one mark at a time; the simulated user touches each once it is shown.
    simOptions.touchesOnCue = options.command == Command::Calibrate;
    auto simulator = sim::Simulator::start(simOptions, error);
    // The prefix is added to the text start() left in *error, so error must not be null.
    if (!simulator) {
        *error = "cannot start the simulator: " + *error;
    }
    return simulator;
}

std::optional<ControllerSetup> prepareController(const ToolOptions &options, int *exitCode) {
    std::string error;
    ControllerSetup setup;
    // Each step runs only if the one before succeeded, so error keeps the first failure's message;
    // failed signal setup shows up below as a null module.
    if (runtime::installStopSignals(&error)) {
        setup.module = loadModule(options, &error);
    }
    if (setup.module && options.mode == Mode::Simulate) {
        setup.simulator = startSimulator(options, &error);
    }
    if (!setup.module || (options.mode == Mode::Simulate && !setup.simulator)) {
        *exitCode = fail(kExitDevice, error);
        return std::nullopt;
    }
    setup.path = setup.simulator ? setup.simulator->devicePath() : options.devicePath;
    return setup;
}

}  // namespace elo::tool
