/*
 * Prepares a command's access to a controller in a fixed order: stop signals, then the module,
 * then the simulator if one is asked for. Each step runs only if the one before it succeeded, and
 * a failure ends in one reported line and an exit code. The caller owns the module and simulator
 * through the returned setup.
 */
#include "session/connection.h"

#include "stop_signals.h"

namespace elo::tool {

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
    simOptions.screen = options.screen;
    simOptions.seed = options.seed;
    simOptions.calibrationMarks = options.marks;
    // The calibration shows one mark at a time; the simulated user touches each once it is shown.
    simOptions.touchesOnCue = options.command == Command::Calibrate;
    auto simulator = sim::Simulator::start(simOptions, error);
    if (!simulator) {
        *error = "cannot start the simulator: " + *error;
    }
    return simulator;
}

std::optional<ControllerSetup> prepareController(const ToolOptions &options, int *exitCode) {
    std::string error;
    ControllerSetup setup;
    // All steps share one error string. As a failed step keeps the later ones from running, the
    // string still holds the first failure when it is reported below.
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
    // The simulator's own path wins over the device path of the options.
    setup.path = setup.simulator ? setup.simulator->devicePath() : options.devicePath;
    return setup;
}

}  // namespace elo::tool
