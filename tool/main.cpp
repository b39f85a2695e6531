// elo-touch: configures an EloTouch controller through the driver module and
// prints its touches or publishes them as a virtual touchscreen, from a real
// tty, from the built-in simulator, or from a recording; and its subcommands
// calibrate and doctor. This file chooses the command; each command is a file
// of tool/commands/.

#include <signal.h>

#include <exception>
#include <string>

#include "commands/commands.h"
#include "log_channel.h"
#include "options/options.h"
#include "session/messages.h"
#include "stop_signals.h"

namespace elo::tool {
namespace {

int dispatch(const ToolOptions &options) {
    switch (options.command) {
        case Command::Calibrate:
            return runCalibrate(options);
        case Command::Doctor:
            return runDoctor(options);
        case Command::Scan:
            return runScan(options);
        case Command::Setup:
            return runSetup(options);
        case Command::Run:
            break;
    }
    return runStream(options);
}

}  // namespace
}  // namespace elo::tool

int main(int argc, char **argv) {
    // Every line of standard error goes through the log's channel, in order,
    // and none holds up the touches; at the exit the log gets a bounded time
    // to take what is still queued.
    const elo::runtime::ErrorStreamThroughLog errorStream;
    const elo::tool::ParseOutcome parsed = elo::tool::parseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    // A reader that closes the pipe ends the output; it must not kill the
    // tool before the port is released.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        // The stop signals first, before any thread starts (SDL's and its libraries' among them):
        // every thread inherits their block, so the stop thread alone takes them, in every phase.
        std::string problem;
        if (!elo::runtime::installStopSignals(&problem)) {
            return elo::tool::fail(elo::tool::kExitDevice, problem);
        }
        return elo::tool::dispatch(*parsed.options);
    } catch (const std::exception &error) {
        return elo::tool::fail(elo::tool::kExitDevice, error.what());
    }
}
