/*
 * Turns argv into a ToolOptions in two stages: CLI11 fills variables bound to each option, then
 * the code after the parse checks what a single option cannot know about itself. That second stage
 * settles the source of the bytes, refuses combinations that make no sense, and turns names and
 * seconds into enum values and microseconds. The first problem found ends the work with one line
 * on standard error and an empty options field, so a caller has to test that field before it reads
 * anything. Help ends it the same way, but with exit code 0.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <sstream>

#include "device.h"

namespace elo::tool {
namespace {

// Both the name CLI11 shows in the help and the prefix of every usage error.
constexpr const char *kProgram = "elo-touch";
// The upper end of --read-timeout-ms, one minute, itself still accepted.
constexpr int kLongestReadTimeoutMs = 60000;

// The separator depends on whether anything has been written yet, so {"a", "b"} gives "a, b" and
// an empty list gives "".
std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// A raw string, so its line breaks and spacing reach the terminal as typed. The exit codes in it
// repeat the kExit constants of options.h by hand; change both together.
constexpr const char *kFooter = R"(
Exactly one of --simulate, --device and --replay chooses where the bytes come from.
With --simulate the tool runs a simulated controller on a pseudo-terminal in its own
process, configures it through the driver module and prints the gesture's touches; it
stops by itself once the gesture has been sent and read.

Output: one line per touch, written and flushed as it arrives, on standard output:
  t=       12.480 ms  x= 2048  y= 1024  touching
where t is the time since streaming began (after configuration), and the last word is
"touching" or "released". With --json each line is an object instead:
  {"t_ms":12.48,"x":2048,"y":1024,"touching":true}
--trace writes every port call on standard error: '>' bytes written to the controller,
'<' bytes read from it, in hex, with the time since the device was set up.
--record FILE keeps the bytes received after configuration, with their times;
--replay FILE decodes such a file offline through the same module and prints the same
lines as the live run did.

Stop: after --count events, after --duration seconds, at the end of a simulated gesture
or a recording, or at SIGINT/SIGTERM (the port is released cleanly and the exit code
is 0). A signal during the configuration handshake abandons it: exit code 1.

Exit codes: 0 success; 1 the controller could not be configured (the driver's lines
are shown); 2 usage error; 3 device, module, simulator or file error.)";

}  // namespace

ParseOutcome parseCommandLine(int argc, char **argv) {
    CLI::App app{
        "Configures an EloTouch serial touch controller through the driver module and prints its "
        "touches.",
        kProgram};
    app.footer(kFooter);

    // CLI11 keeps references to these variables and writes to them during parse(), so they have to
    // live as long as app is used. The separate ones need a conversion before they can go into
    // options.
    bool simulate = false;
    std::string gestureName;
    std::string faultName;
    double durationSeconds = 0;
    ToolOptions options;
    // The struct's own default is 0, which the range check below would refuse. That check sees
    // only a value typed by the user, so the default has to be valid by itself.
    options.readTimeoutMs = runtime::kDefaultReadTimeoutMs;

    app.add_flag("--simulate", simulate, "Run a simulated controller in this process and read it");
    app.add_option("--device", options.devicePath, "The controller's tty, e.g. /dev/ttyUSB0")
        ->type_name("PATH");
    app.add_option("--replay", options.replayPath, "Decode a file written by --record, no port needed")
        ->type_name("FILE");
    app.add_option("--gesture", gestureName,
                   "With --simulate: " + joined(sim::gestureNames()) + " (default tap)")
        ->type_name("NAME");
    app.add_option(
           "--fault", faultName,
           "With --simulate: a fault of the controller: " + joined(sim::faultNames()) + " (default none)")
        ->type_name("NAME");
    app.add_flag("--json", options.json, "One JSON object per event line");
    app.add_flag("--trace", options.trace, "Every byte written to and read from the port, on standard error");
    app.add_option("--record", options.recordPath, "Save the raw bytes received after configuration")
        ->type_name("FILE");
    // PositiveNumber refuses 0, so a count of 0 in the options means that no limit was given.
    app.add_option("--count", options.count, "Stop after N events")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_option("--duration", durationSeconds,
                   "Stop after S seconds of streaming (recorded time with --replay)")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    app.add_option("--module", options.modulePath, "The driver module (default: the one built with the tool)")
        ->type_name("PATH");
    app.add_option("--read-timeout-ms", options.readTimeoutMs,
                   "How long the port's read waits for a byte during the handshake (default 200)")
        ->type_name("MS")
        ->check(CLI::Range(1, kLongestReadTimeoutMs));

    const auto usageError = [](const std::string &message) {
        std::cerr << kProgram << ": " << message << " (see --help)" << std::endl;
        return ParseOutcome{std::nullopt, kExitUsage};
    };

    // CallForHelp derives from ParseError, so it must be caught first; otherwise --help would be
    // reported as a usage error with exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return ParseOutcome{std::nullopt, kExitOk};
    } catch (const CLI::ParseError &error) {
        return usageError(error.what());
    }

    // Counts which options were given, not whether their text is empty. --simulate with --replay
    // makes 2, none of them makes 0, and both are refused.
    const int modes =
        (simulate ? 1 : 0) + (app.count("--device") > 0 ? 1 : 0) + (app.count("--replay") > 0 ? 1 : 0);
    if (modes != 1) {
        return usageError("choose exactly one of --simulate, --device PATH and --replay FILE");
    }
    // Exactly one source is set by now, so what is neither --simulate nor --device can only be
    // --replay.
    options.mode = simulate ? Mode::Simulate : app.count("--device") > 0 ? Mode::Device : Mode::Replay;
    if (options.mode != Mode::Simulate && (app.count("--gesture") > 0 || app.count("--fault") > 0)) {
        return usageError("--gesture and --fault go with --simulate only");
    }
    if (options.mode == Mode::Replay && app.count("--record") > 0) {
        return usageError("--record cannot be used with --replay");
    }
    // Without the option the lookup is skipped and the default from ToolOptions stays, since
    // gestureName is then empty and not a name to look up.
    if (app.count("--gesture") > 0) {
        const auto gesture = sim::gestureFromName(gestureName);
        if (!gesture) {
            return usageError("unknown gesture '" + gestureName + "' (choose " + joined(sim::gestureNames()) +
                              ")");
        }
        options.gesture = *gesture;
    }
    if (app.count("--fault") > 0) {
        const auto fault = sim::faultFromName(faultName);
        if (!fault) {
            return usageError("unknown fault '" + faultName + "' (choose " + joined(sim::faultNames()) + ")");
        }
        options.fault = *fault;
    }
    if (app.count("--duration") > 0) {
        // Rounded to whole microseconds: 1.5 becomes 1500000, while 0.0000004 becomes 0 and is
        // refused below, although it passed the check for a positive number.
        const double micros = std::round(durationSeconds * 1e6);
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. The upper bound of 1e15 microseconds is a billion seconds and fits int64_t, which
        // keeps the cast below defined.
        if (!(micros >= 1 && micros < 1e15)) {
            return usageError("--duration: " + std::to_string(durationSeconds) + " is out of range");
        }
        options.duration = std::chrono::microseconds(static_cast<int64_t>(micros));
    }
    return ParseOutcome{options, kExitOk};
}

}  // namespace elo::tool
