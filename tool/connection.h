// What every command of elo-touch does on its way to a configured controller:
// load the module, start the simulator when asked, open the device and run
// the handshake, keeping the driver's log lines until it is known whether
// they are the story.
#ifndef ELO_TOOL_CONNECTION_H
#define ELO_TOOL_CONNECTION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "module_loader.h"
#include "options.h"
#include "simulator.h"

namespace elo::tool {

// Writes "elo-touch: MESSAGE" on standard error and gives `code`.
int fail(int code, const std::string &message);
// Writes "elo-touch: MESSAGE" on standard error.
void notice(const std::string &message);

// The outcome of eloConfig with the log lines it produced, held back until it
// is known whether they are the story (a controller that did not answer) or
// noise around another cause (a port that would not open, a stop signal).
struct Configuration {
    int32_t result = 1;
    std::vector<std::string> lines;
};

Configuration configure(runtime::Device &device, const runtime::DriverModule &module);

// Writes the held lines on standard error.
void showLines(const std::vector<std::string> &lines);

// The exit code after a configuration that did not succeed, or -1 when it did
// (its lines then shown).
int configurationExit(const Configuration &outcome, const std::string &openFailure);

// Runs the device's streaming loop. The driver logs only while the loop
// enables the port; when that fails the run's own message names the reason,
// so the driver's lines are dropped then, and otherwise shown as they stand.
runtime::RunResult runStreaming(runtime::TtyDevice &device, const runtime::RunOptions &options);

// The module of --module, or the one found next to the tool.
std::unique_ptr<runtime::DriverModule> loadModule(const ToolOptions &options, std::string *error);

// The simulated controller of --simulate, with its gesture and fault.
std::unique_ptr<sim::Simulator> startSimulator(const ToolOptions &options, std::string *error);

// What calibrate and doctor need before they reach a controller: the stop
// signals, the module, and with --simulate the simulator, whose device path
// then stands for --device.
struct ControllerSetup {
    std::unique_ptr<runtime::DriverModule> module;
    std::unique_ptr<sim::Simulator> simulator;
    std::string path;
};

// The setup, or nullopt after its one line with *exitCode set.
std::optional<ControllerSetup> prepareController(const ToolOptions &options, int *exitCode);

}  // namespace elo::tool

#endif  // ELO_TOOL_CONNECTION_H
