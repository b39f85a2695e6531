#include "options/options.h"

#include <cmath>
#include <iostream>
#include <map>

#include "errors.h"
#include "option_values.h"
#include "options/command_line.h"
#include "options/conflicts.h"
#include "touch/filter_settings.h"

namespace elo::tool {
namespace {

using cli::CommandLine;
using cli::kProgram;

constexpr int kLongestReadTimeoutMs = 60000;

ParseOutcome usageError(const std::string &message) {
    std::cerr << kProgram << ": " << message << " (see --help)" << std::endl;
    return ParseOutcome{std::nullopt, kExitUsage};
}

ParseOutcome badValue(const std::string &message) {
    std::cerr << kProgram << ": " << message << std::endl;
    return ParseOutcome{std::nullopt, kExitUsage};
}

// A path given as nothing: the first such option's line, or "".
std::string emptyPath(const CommandLine &line) {
    const ToolOptions &options = line.options;
    for (const auto &[name, path] :
         {std::pair<const char *, const std::string *>{"--device", &options.devicePath},
          {"--replay", &options.replayPath},
          {"--feed", &options.feedPath},
          {"--publish", &options.publishPath},
          {"--record", &options.recordPath},
          {"--module", &options.modulePath},
          {"--config", &line.configPath},
          {"--uinput-device", &options.uinputPath},
          {"--write-config", &options.writeConfigPath},
          {"--udev-rule", &options.udevRulePath},
          {"--xorg-snippet", &options.xorgSnippetPath}}) {
        const CLI::Option *option = line.app.get_option_no_throw(name);
        if (option == nullptr) {
            option = line.calibrate->get_option_no_throw(name);
        }
        if (option != nullptr && option->count() > 0 && path->empty()) {
            return options::badValue(name, "a path", "");
        }
    }
    return "";
}

// Each value as a person means it, or one line naming the option, what it takes and what it got:
// the first such line, or "".
std::string readValues(CommandLine &line) {
    if (std::string problem = emptyPath(line); !problem.empty()) {
        return problem;
    }
    if (line.given("--gesture") && !sim::gestureFromName(line.gestureName)) {
        return options::badValue("--gesture", "one of " + cli::joined(sim::gestureNames()), line.gestureName);
    }
    if (line.given("--fault") && !sim::faultFromName(line.faultName)) {
        return options::badValue("--fault", "one of " + cli::joined(sim::faultNames()), line.faultName);
    }
    const std::string &nak = line.nakCommand;
    if (line.given("--nak-command") && nak != "a" && nak != "M" && nak != "E") {
        return options::badValue("--nak-command", "one of a, M, E", nak);
    }
    ToolOptions &options = line.options;
    std::string problem;
    if (const auto value = line.count.whole("a whole number", 1, std::nullopt, &problem)) {
        options.count = *value;
    }
    if (const auto value = line.duration.decimal("a number of seconds", 0.000001, 1e9, &problem)) {
        options.duration = std::chrono::microseconds(static_cast<int64_t>(std::llround(*value * 1e6)));
    }
    if (const auto value = line.readTimeout.whole("a whole number of milliseconds", 1,
                                                  uint64_t{kLongestReadTimeoutMs}, &problem)) {
        options.readTimeoutMs = static_cast<int>(*value);
    }
    if (const auto value = line.handshakeTimeout.decimal("a number of seconds", 0.1, 600, &problem)) {
        options.handshakeTimeout = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = line.touchTimeout.decimal("a number of seconds", 0.001, 86400, &problem)) {
        options.touchTimeout = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = line.listen.decimal("a number of seconds", 0.001, 86400, &problem)) {
        options.listen = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = line.misclick.decimal("a percentage of the screen", 0.1, 100, &problem)) {
        options.misclick.predictionPercent = *value;
    }
    if (const auto value = line.holdStill.decimal("a percentage of the screen", 0.1, 100, &problem)) {
        options.misclick.holdPercent = *value;
    }
    if (line.marks.given()) {
        // Only the four counts; anything else is refused with them named.
        std::string notACount;
        const auto value = line.marks.whole("marks", 5, 25, &notACount);
        if (value && calibration::isMarkCount(static_cast<int>(*value))) {
            options.marks = static_cast<int>(*value);
        } else if (problem.empty()) {
            problem = options::badValue("--marks", "5, 9, 16 or 25", line.marks.text);
        }
    }
    return problem;
}

// The config file, under the command line: what the command line did not say, the file does.
// Returns the outcome when the file, its matrix or a filter's value stops the run.
std::optional<ParseOutcome> mergeConfig(CommandLine &line) {
    ToolOptions &options = line.options;
    const bool configGiven = line.given("--config");
    try {
        options.config = config::loadToolConfig(configGiven ? std::optional(line.configPath) : std::nullopt);
    } catch (const tool::ConfigError &error) {
        return badValue(error.what());
    }
    const config::ToolConfig &config = options.config;
    options.configPath = configGiven ? line.configPath : config::defaultConfigPath();
    const auto pick = [](const cli::FlagSeen &flag, const std::optional<bool> &fromFile) {
        return flag.given() ? flag.value : fromFile.value_or(false);
    };
    options.json = pick(line.json, config.json);
    options.uinput = pick(line.uinput, config.uinput);
    const auto given = [](const cli::FlagSeen &flag) {
        return flag.given() ? std::optional(flag.value) : std::nullopt;
    };
    options.orientationFlags = {given(line.swapXy), given(line.invertX), given(line.invertY)};
    options.orientation = config.orientation(options.orientationFlags);
    options.noCalibration = line.noCalibration;
    if (!line.noCalibration && options.command != Command::Calibrate) {
        // Only the streaming run applies the matrix to what it shows: it alone is stopped by one
        // that cannot be used. What a usable one misses of the screen is said once, by calibrate,
        // where it can be acted on, not by every run that applies it.
        if (options.command == Command::Run && config.calibrationProblem) {
            return badValue(*config.calibrationProblem + " (or run with --no-calibration)");
        }
        options.calibration = config.calibration;
        options.correction = config.correction;
    }
    std::map<std::string, double> filterSettings = config.filters;
    for (const touch::FilterSettingEntry &entry : touch::filterSettingEntries()) {
        const std::string name = "--" + std::string(entry.name);
        if (!line.given(name)) {
            continue;
        }
        const double value = line.filterValues[entry.name];
        if (const auto refusal = touch::refuseFilterValue(entry, value)) {
            return usageError(name + " " + *refusal);
        }
        filterSettings[entry.name] = value;
    }
    options.filters = touch::filterSettingsWith(pick(line.raw, config.raw), filterSettings);
    if (!line.given("--module") && config.module) {
        options.modulePath = *config.module;
    }
    if (!line.readTimeout.given() && config.readTimeoutMs) {
        options.readTimeoutMs = *config.readTimeoutMs;
    }
    return std::nullopt;
}

// Where the bytes come from: the one source the command line names, else the config file's
// device; nothing when it names none and the file has no device, or names several.
std::optional<Mode> chooseSource(CommandLine &line) {
    const bool device = line.given("--device");
    const bool replay = line.given("--replay");
    const bool feed = line.given("--feed");
    const int named = (line.simulate ? 1 : 0) + (device ? 1 : 0) + (replay ? 1 : 0) + (feed ? 1 : 0);
    if (named == 0 && line.options.config.device) {
        line.options.devicePath = *line.options.config.device;
        return Mode::Device;
    }
    if (named != 1) {
        return std::nullopt;
    }
    return line.simulate ? Mode::Simulate : device ? Mode::Device : feed ? Mode::Feed : Mode::Replay;
}

// What each command makes of the options it has passed the conflicts with.
void settle(CommandLine &line) {
    ToolOptions &options = line.options;
    if (options.view) {
        options.uinput = false;  // a config file's uinput is for the touch lines' run, not the view's
        options.json = false;
    }
    if (options.command != Command::Run) {
        // The doctor's own --json may also stand before its name.
        options.doctorJson =
            line.doctorJson || (options.command == Command::Doctor && line.json.given() && line.json.value);
        options.uinput = false;
        // A grid's calibration is checked between its marks: the simulated user touches those
        // points too.
        if (options.command == Command::Calibrate && !line.given("--gesture")) {
            options.gesture = options.marks == calibration::kDefaultMarkCount
                                  ? sim::Gesture::Calibration
                                  : sim::Gesture::CalibrationVerify;
        }
    }
    if (line.given("--screen")) {
        options.screen = *sim::screenFromName(line.screenName);
    }
    if (line.given("--gesture")) {
        options.gesture = *sim::gestureFromName(line.gestureName);
    }
    if (line.given("--fault")) {
        options.fault = *sim::faultFromName(line.faultName);
    }
    if (line.given("--nak-command")) {
        options.nakCommand = line.nakCommand[0];
    }
}

// scan and setup: refused with any option of the tool's own, which they would not use.
ParseOutcome portCommand(CommandLine &line) {
    const char *command = line.scan->parsed() ? "scan" : "setup";
    for (const CLI::Option *option : line.app.get_options()) {
        if (option->count() > 0 && option->get_name() != "--help") {
            return usageError(option->get_name() + " does not go with " + command);
        }
    }
    ToolOptions &options = line.options;
    options.command = line.scan->parsed() ? Command::Scan : Command::Setup;
    if (options.command == Command::Setup && options.setupRemove && options.setupPort.empty()) {
        return usageError("setup --remove needs the PORT whose rule goes");
    }
    return ParseOutcome{options, kExitOk};
}

}  // namespace

ParseOutcome parseCommandLine(int argc, char **argv) {
    CommandLine line;
    line.app.set_version_flag("--version", std::string(kProgram) + " " + ELO_TOUCH_VERSION,
                              "Print the version and exit");
    cli::addEveryOption(line);
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::CallForVersion &version) {
        std::cout << version.what() << std::endl;
        return ParseOutcome{std::nullopt, kExitOk};
    } catch (const CLI::CallForHelp &) {
        std::cout << line.app.help();
        return ParseOutcome{std::nullopt, kExitOk};
    } catch (const CLI::ParseError &error) {
        return usageError(error.what());
    }
    if (const std::string problem = readValues(line); !problem.empty()) {
        return badValue(problem);
    }

    // scan and setup read the machine, not a controller's stream: no option of the tool's goes with them.
    if (line.scan->parsed() || line.setup->parsed()) {
        return portCommand(line);
    }

    // The view is the stream command with a window for its output: it takes what the stream takes.
    ToolOptions &options = line.options;
    options.view = line.view->parsed();
    if (line.calibrate->parsed()) {
        options.command = Command::Calibrate;
    } else if (line.doctor->parsed()) {
        options.command = Command::Doctor;
    }
    if (const std::optional<ParseOutcome> stopped = mergeConfig(line)) {
        return *stopped;
    }
    const std::optional<Mode> source = chooseSource(line);
    if (const std::optional<std::string> conflict = cli::firstConflict(line, source)) {
        return usageError(*conflict);
    }
    // No conflict stands, so a source was chosen: an unchosen one is a conflict under every command.
    options.mode = *source;
    settle(line);
    return ParseOutcome{options, kExitOk};
}

}  // namespace elo::tool
