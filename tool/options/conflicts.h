// The options that do not go together, as one table: which command, which source, what the
// command line holds, and the line that refuses it.
#ifndef ELO_TOOL_OPTIONS_CONFLICTS_H
#define ELO_TOOL_OPTIONS_CONFLICTS_H

#include <optional>
#include <span>
#include <string>

#include "options/command_line.h"

namespace elo::tool::cli {

// The command a conflict is checked under, one bit each: the stream and the view share the
// tool's run, calibrate and doctor are its subcommands.
enum CommandBit : unsigned {
    kStream = 1u << 0,
    kView = 1u << 1,
    kCalibrate = 1u << 2,
    kDoctor = 1u << 3,
    kEveryCommand = kStream | kView | kCalibrate | kDoctor,
};

// The source a conflict is checked with, one bit each; kUnchosen when the command line names
// none or several and the config file's device does not stand in.
enum SourceBit : unsigned {
    kSimulateSource = 1u << 0,
    kDeviceSource = 1u << 1,
    kReplaySource = 1u << 2,
    kFeedSource = 1u << 3,
    kUnchosen = 1u << 4,
    kAnySource = kSimulateSource | kDeviceSource | kReplaySource | kFeedSource | kUnchosen,
};

// What one term asks of the command line about its option.
enum class Holds {
    Always,       // an empty term
    Given,        // the option stands on the command line, with whatever value
    On,           // a switch given as on (--NAME), or a plain flag that is set
    Off,          // a switch given as off (--no-NAME)
    InEffect,     // the switch's setting is on once the config file is read under the command line
    NotInEffect,  // ... and off
    OtherThan,    // the option's text is not `value` (nor was it given)
    Unknown,      // the option was given a name that it does not take
};

struct Term {
    Holds holds = Holds::Always;
    const char *option = nullptr;
    const char *value = nullptr;  // Holds::OtherThan
};

// One conflict. It stands when the command and the source are among its own and both terms
// hold; the first that stands is refused with its message, followed by " (see --help)". In the
// message, {command} is the command's name, {screen} the --screen given and {screens} the
// screens there are.
struct Conflict {
    unsigned commands;
    unsigned sources;
    Term first;
    Term second;
    const char *message;
};

std::span<const Conflict> conflictTable();

// The source the command line chose, as the table names it.
unsigned sourceBit(std::optional<Mode> source);

// The message of the first conflict that stands, or nothing.
std::optional<std::string> firstConflict(const CommandLine &line, std::optional<Mode> source);

}  // namespace elo::tool::cli

#endif  // ELO_TOOL_OPTIONS_CONFLICTS_H
