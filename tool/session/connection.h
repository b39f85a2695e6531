// What every command of elo-touch needs before its stream session: the stop
// signals, the module, and with --simulate the simulator.
#ifndef ELO_TOOL_CONNECTION_H
#define ELO_TOOL_CONNECTION_H

#include <memory>
#include <optional>
#include <string>

#include "module_loader.h"
#include "options/options.h"
#include "session/session.h"
#include "simulator.h"

namespace elo::tool {

// The module of --module, or the one found next to the tool.
std::unique_ptr<runtime::DriverModule> loadModule(const ToolOptions &options, std::string *error);

// The simulated controller of --simulate, with its gesture and fault.
std::unique_ptr<sim::Simulator> startSimulator(const ToolOptions &options, std::string *error);

// What every command needs before it reaches a controller: the stop signals,
// the module, and with --simulate the simulator, whose device path then
// stands for --device.
struct ControllerSetup {
    std::unique_ptr<runtime::DriverModule> module;
    std::unique_ptr<sim::Simulator> simulator;
    std::string path;
};

// The setup, or nullopt after its one line with *exitCode set.
std::optional<ControllerSetup> prepareController(const ToolOptions &options, int *exitCode);

}  // namespace elo::tool

#endif  // ELO_TOOL_CONNECTION_H
