#include "options/conflicts.h"

#include "simulator.h"

namespace elo::tool::cli {
namespace {

constexpr Term given(const char *option) {
    return {Holds::Given, option};
}
constexpr Term on(const char *option) {
    return {Holds::On, option};
}
constexpr Term off(const char *option) {
    return {Holds::Off, option};
}
constexpr Term inEffect(const char *option) {
    return {Holds::InEffect, option};
}
constexpr Term notInEffect(const char *option) {
    return {Holds::NotInEffect, option};
}
constexpr Term otherThan(const char *option, const char *value) {
    return {Holds::OtherThan, option, value};
}
constexpr Term unknown(const char *option) {
    return {Holds::Unknown, option};
}

// A term that always holds: the conflict needs no option of its own.
constexpr Term kNothing{};

constexpr unsigned kRun = kStream | kView;
constexpr unsigned kSubcommand = kCalibrate | kDoctor;
constexpr unsigned kNotSimulated = kAnySource & ~kSimulateSource;

// In the order they are checked: the first that stands is the one the user reads.
constexpr Conflict kConflicts[] = {
    // The doctor checks a line itself: a feed has none to check.
    {kDoctor, kAnySource, given("--feed"), kNothing,
     "--feed does not go with doctor, which checks the line itself"},
    {kCalibrate, kUnchosen, kNothing, kNothing,
     "calibrate needs a controller: choose exactly one of --device PATH, --simulate and --feed SOCKET"},
    {kDoctor, kUnchosen, kNothing, kNothing,
     "doctor needs a controller: choose exactly one of --device PATH and --simulate"},
    {kRun, kUnchosen, kNothing, kNothing,
     "choose exactly one of --simulate, --device PATH, --replay FILE and --feed SOCKET"},
    {kEveryCommand, kNotSimulated, given("--gesture"), kNothing,
     "--gesture and --fault go with --simulate only"},
    {kEveryCommand, kNotSimulated, given("--fault"), kNothing,
     "--gesture and --fault go with --simulate only"},
    {kEveryCommand, kNotSimulated, given("--screen"), kNothing,
     "--screen and --seed go with --simulate only"},
    {kEveryCommand, kNotSimulated, given("--seed"), kNothing, "--screen and --seed go with --simulate only"},
    {kEveryCommand, kAnySource, unknown("--screen"), kNothing,
     "unknown screen '{screen}' (choose {screens})"},
    {kEveryCommand, kReplaySource, given("--record"), kNothing, "--record cannot be used with --replay"},
    {kEveryCommand, kReplaySource, given("--read-timeout-ms"), kNothing,
     "--read-timeout-ms goes with a port, not with --replay"},
    {kEveryCommand, kReplaySource, given("--handshake-timeout"), kNothing,
     "--handshake-timeout goes with a port, not with --replay"},
    // The feed's port plays the controller in memory: there is no line to wait on.
    {kEveryCommand, kFeedSource, given("--read-timeout-ms"), kNothing,
     "--read-timeout-ms goes with a port, not with --feed"},
    {kEveryCommand, kFeedSource, given("--handshake-timeout"), kNothing,
     "--handshake-timeout goes with a port, not with --feed"},
    // What is published is the controller's bytes off a line: a recording or another feed has
    // none of its own.
    {kRun, kReplaySource | kFeedSource, given("--publish"), kNothing,
     "--publish goes with a controller: --device PATH or --simulate"},
    {kRun, kAnySource, given("--uinput-device"), notInEffect("--uinput"),
     "--uinput-device goes with --uinput"},
    {kRun, kAnySource, inEffect("--uinput"), given("--json"),
     "--json shapes the touch lines, which --uinput does not print"},
    // The view draws the touches: what shapes or publishes them as lines or events is refused,
    // --no-json among them.
    {kView, kAnySource, given("--json"), kNothing,
     "--json does not go with view, which draws the touches instead"},
    {kView, kAnySource, on("--uinput"), kNothing,
     "--uinput does not go with view, which draws the touches instead"},
    // The window ends the view at once; a loop of attempts and backoff waits would not hear it.
    {kView, kAnySource, on("--reconnect"), kNothing, "--reconnect does not go with view"},
    {kEveryCommand, kAnySource, on("--reload-on-hup"), on("--no-calibration"),
     "--reload-on-hup does not go with --no-calibration: it has nothing to re-read"},
    {kEveryCommand, kAnySource & ~kDeviceSource, on("--reconnect"), kNothing,
     "--reconnect goes with a device (--device PATH, or device in the config file)"},
    {kCalibrate, kReplaySource, kNothing, kNothing,
     "calibrate needs a controller: --device PATH or --simulate or --feed SOCKET"},
    {kDoctor, kReplaySource, kNothing, kNothing, "doctor needs a controller: --device PATH or --simulate"},
    // Neither subcommand prints touch lines or feeds a virtual touchscreen, and the doctor shows
    // no point at all: what would be lost on them is refused.
    {kSubcommand, kAnySource, given("--reconnect"), kNothing, "--reconnect does not go with {command}"},
    {kSubcommand, kAnySource, given("--reload-on-hup"), kNothing,
     "--reload-on-hup does not go with {command}"},
    {kSubcommand, kAnySource, given("--record"), kNothing, "--record does not go with {command}"},
    {kSubcommand, kAnySource, given("--count"), kNothing, "--count does not go with {command}"},
    {kSubcommand, kAnySource, given("--duration"), kNothing, "--duration does not go with {command}"},
    {kSubcommand, kAnySource, given("--uinput-device"), kNothing,
     "--uinput-device does not go with {command}"},
    {kSubcommand, kAnySource, given("--publish"), kNothing, "--publish does not go with {command}"},
    // The doctor's own --json may also stand before its name: there it is the doctor's.
    {kCalibrate, kAnySource, on("--json"), kNothing, "--json does not go with {command}"},
    {kSubcommand, kAnySource, off("--json"), kNothing, "--no-json does not go with {command}"},
    {kDoctor, kAnySource, on("--swap-xy"), kNothing, "--swap-xy does not go with {command}"},
    {kDoctor, kAnySource, off("--swap-xy"), kNothing, "--no-swap-xy does not go with {command}"},
    {kDoctor, kAnySource, on("--invert-x"), kNothing, "--invert-x does not go with {command}"},
    {kDoctor, kAnySource, off("--invert-x"), kNothing, "--no-invert-x does not go with {command}"},
    {kDoctor, kAnySource, on("--invert-y"), kNothing, "--invert-y does not go with {command}"},
    {kDoctor, kAnySource, off("--invert-y"), kNothing, "--no-invert-y does not go with {command}"},
    {kDoctor, kAnySource, on("--no-calibration"), kNothing, "--no-calibration does not go with {command}"},
    {kSubcommand, kAnySource, on("--uinput"), kNothing, "--uinput does not go with {command}"},
    {kEveryCommand, kAnySource, given("--nak-command"), otherThan("--fault", "nak"),
     "--nak-command goes with --fault nak only"},
};

unsigned commandBit(const ToolOptions &options) {
    switch (options.command) {
        case Command::Calibrate:
            return kCalibrate;
        case Command::Doctor:
            return kDoctor;
        case Command::Scan:
        case Command::Setup:
            return 0;  // they take no option of the tool's (options.cpp refuses each)
        case Command::Run:
            break;
    }
    return options.view ? kView : kStream;
}

const char *commandName(const ToolOptions &options) {
    return options.command == Command::Calibrate ? "calibrate"
           : options.command == Command::Doctor  ? "doctor"
                                                 : "";
}

bool holds(const CommandLine &line, const Term &term) {
    switch (term.holds) {
        case Holds::Always:
            return true;
        case Holds::Given:
            return line.given(term.option);
        case Holds::On:
            if (const FlagSeen *flag = line.switchNamed(term.option)) {
                return flag->given() && flag->value;
            }
            return line.flagNamed(term.option) != nullptr && *line.flagNamed(term.option);
        case Holds::Off: {
            const FlagSeen *flag = line.switchNamed(term.option);
            return flag != nullptr && flag->given() && !flag->value;
        }
        case Holds::InEffect:
        case Holds::NotInEffect: {
            // The settings the config file may also turn on, as the run holds them after it.
            const bool setting =
                std::string_view(term.option) == "--json" ? line.options.json : line.options.uinput;
            return setting == (term.holds == Holds::InEffect);
        }
        case Holds::OtherThan: {
            const std::string *text = line.textOf(term.option);
            return text != nullptr && *text != term.value;
        }
        case Holds::Unknown: {
            // Only the screen's name is checked here, where the source is known to be the simulator.
            const std::string *text = line.textOf(term.option);
            return line.given(term.option) && text != nullptr && !sim::screenFromName(*text);
        }
    }
    return false;
}

// The message with {command}, {screen} and {screens} put in, in one pass: what is put in is
// never read again, so a screen named "{screens}" is said as given.
std::string said(const CommandLine &line, std::string_view message) {
    const std::pair<std::string_view, std::string> fills[] = {{"{command}", commandName(line.options)},
                                                              {"{screen}", line.screenName},
                                                              {"{screens}", joined(sim::screenNames())}};
    std::string out;
    std::size_t at = 0;
    while (at < message.size()) {
        bool filled = false;
        for (const auto &[mark, fill] : fills) {
            if (message.substr(at, mark.size()) == mark) {
                out += fill;
                at += mark.size();
                filled = true;
                break;
            }
        }
        if (!filled) {
            out += message[at++];
        }
    }
    return out;
}

}  // namespace

std::span<const Conflict> conflictTable() {
    return kConflicts;
}

unsigned sourceBit(std::optional<Mode> source) {
    if (!source) {
        return kUnchosen;
    }
    switch (*source) {
        case Mode::Simulate:
            return kSimulateSource;
        case Mode::Device:
            return kDeviceSource;
        case Mode::Replay:
            return kReplaySource;
        case Mode::Feed:
            return kFeedSource;
    }
    return kUnchosen;
}

std::optional<std::string> firstConflict(const CommandLine &line, std::optional<Mode> source) {
    const unsigned command = commandBit(line.options);
    const unsigned chosen = sourceBit(source);
    for (const Conflict &conflict : kConflicts) {
        if ((conflict.commands & command) != 0 && (conflict.sources & chosen) != 0 &&
            holds(line, conflict.first) && holds(line, conflict.second)) {
            return said(line, conflict.message);
        }
    }
    return std::nullopt;
}

}  // namespace elo::tool::cli
