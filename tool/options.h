// The command line of elo-touch.
#ifndef ELO_TOOL_OPTIONS_H
#define ELO_TOOL_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "simulator.h"

namespace elo::tool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotConfigured = 1;  // the controller could not be configured
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitDevice = 3;         // device, module, simulator or file error

enum class Mode { Simulate, Device, Replay };

struct ToolOptions {
    Mode mode = Mode::Simulate;
    std::string devicePath;  // Mode::Device
    std::string replayPath;  // Mode::Replay
    sim::Gesture gesture = sim::Gesture::Tap;
    sim::Fault fault = sim::Fault::None;
    bool json = false;
    bool trace = false;
    std::string recordPath;
    uint64_t count = 0;  // 0: no limit
    std::optional<std::chrono::microseconds> duration;
    std::string modulePath;  // "": the module built alongside the tool
    int readTimeoutMs = 0;
};

// Parses the command line. Returns the options, or an exit code when the
// program is done already: 0 after --help, 2 after a usage error, whose one
// line has then been written to standard error.
struct ParseOutcome {
    std::optional<ToolOptions> options;
    int exitCode = kExitOk;
};
ParseOutcome parseCommandLine(int argc, char **argv);

}  // namespace elo::tool

#endif  // ELO_TOOL_OPTIONS_H
