// The subcommands of elo-touch.
#ifndef ELO_TOOL_COMMANDS_H
#define ELO_TOOL_COMMANDS_H

#include "options/options.h"

namespace elo::tool {

// elo-touch calibrate: the prompt, the fit and the three forms of the matrix.
int runCalibrate(const ToolOptions &options);

// elo-touch with no subcommand, and view: the stream of touches to its outputs.
int runStream(const ToolOptions &options);

// elo-touch doctor: the checks of a device, in order, each with its verdict.
int runDoctor(const ToolOptions &options);

// elo-touch scan: every serial port, who holds it, and whether a controller answers on it.
int runScan(const ToolOptions &options);

// elo-touch setup: the udev rule and the service for a controller's port, then the checks.
int runSetup(const ToolOptions &options);

}  // namespace elo::tool

#endif  // ELO_TOOL_COMMANDS_H
