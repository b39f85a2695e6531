// The command line of elo-touch as CLI11 fills it in, built from option groups: the groups each
// command shares (source, simulator, output, driver and line, config, desktop, orientation,
// service, touch filters) and each command's own (calibrate, doctor, view).
#ifndef ELO_TOOL_OPTIONS_COMMAND_LINE_H
#define ELO_TOOL_OPTIONS_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.h"

namespace elo::tool::cli {

inline constexpr const char *kProgram = "elo-touch";

// "tap, stroke, circle": names as the help and the messages list them.
std::string joined(const std::vector<std::string> &names);

// A switch that the config file may also set (--NAME, --no-NAME), with whether it was given.
struct FlagSeen {
    bool value = false;
    CLI::Option *option = nullptr;
    bool given() const { return option != nullptr && option->count() > 0; }
};

// The text of an option that takes a number, read by one rule after the parse.
struct OptionText {
    CLI::Option *option = nullptr;
    std::string text;
    bool given() const { return option != nullptr && option->count() > 0; }
    std::string name() const { return option->get_name(); }

    // The value when given and good; when given and bad, *problem names it (the first one only).
    std::optional<uint64_t> whole(const std::string &takes, uint64_t min, std::optional<uint64_t> max,
                                  std::string *problem) const;
    std::optional<double> decimal(const std::string &takes, double min, double max,
                                  std::string *problem) const;
};

// Every option of the tool and its commands, bound to where its value lands: straight into the
// run's options, or into a text or flag read after the parse. CLI11 holds pointers into it, so it
// stays where it was built.
struct CommandLine {
    CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    CLI::App app;
    CLI::App *calibrate = nullptr;
    CLI::App *doctor = nullptr;
    CLI::App *view = nullptr;
    CLI::App *scan = nullptr;
    CLI::App *setup = nullptr;

    ToolOptions options;
    bool simulate = false;
    std::string gestureName;
    std::string faultName;
    std::string nakCommand;
    std::string screenName;
    std::string configPath;
    OptionText count, duration, readTimeout, handshakeTimeout, touchTimeout, misclick, holdStill, listen;
    OptionText marks;
    FlagSeen json, uinput, swapXy, invertX, invertY, raw;
    bool noCalibration = false;
    bool doctorJson = false;  // the doctor's own --json, after its name
    std::map<std::string, double> filterValues;

    // The option of that name, the tool's own first, then each command's; nullptr when none.
    const CLI::Option *find(std::string_view name) const;
    // The option stands on the command line, with whatever value.
    bool given(std::string_view name) const { return find(name) != nullptr && find(name)->count() > 0; }
    // The switch of that name (--json, --uinput, --swap-xy ...), nullptr for any other option.
    const FlagSeen *switchNamed(std::string_view name) const;
    // The plain flag of that name (--reconnect, --reload-on-hup, --no-calibration), nullptr else.
    const bool *flagNamed(std::string_view name) const;
    // The text an option that takes a name was given ("" when it was not).
    const std::string *textOf(std::string_view name) const;
};

// Every option of the tool and its commands, group by group, and the help's words around them.
// The version flag, which names the build, comes before them.
void addEveryOption(CommandLine &line);

// The option groups, in the order the help lists them.
void addSourceOptions(CommandLine &line);
void addSimulatorOptions(CommandLine &line);
void addOutputOptions(CommandLine &line);
void addDriverOptions(CommandLine &line);
void addConfigOption(CommandLine &line);
void addDesktopOptions(CommandLine &line);
void addOrientationOptions(CommandLine &line);
void addServiceOptions(CommandLine &line);
void addSimulatedScreenOptions(CommandLine &line);
void addFilterOptions(CommandLine &line);
// The commands, each with its own options.
void addCalibrateCommand(CommandLine &line);
void addDoctorCommand(CommandLine &line);
void addViewCommand(CommandLine &line);
void addScanCommand(CommandLine &line);
void addSetupCommand(CommandLine &line);

}  // namespace elo::tool::cli

#endif  // ELO_TOOL_OPTIONS_COMMAND_LINE_H
