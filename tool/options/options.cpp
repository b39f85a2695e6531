#include "options/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

#include "desktop_error.h"
#include "device.h"
#include "filter_settings.h"
#include "option_values.h"

namespace elo::tool {
namespace {

constexpr const char *kProgram = "elo-touch";
constexpr int kLongestReadTimeoutMs = 60000;

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

constexpr const char *kFooter = R"(
Exactly one of --simulate, --device, --replay and --feed chooses where the bytes come from.
With --simulate the tool runs a simulated controller on a pseudo-terminal in its own
process, configures it through the driver module and prints the gesture's touches; it
stops by itself once the gesture has been sent and read.

Output: one line per touch, written and flushed as it arrives, on standard output:
  t=       12.480 ms  x= 2048  y= 1024  touching
where t is the time since streaming began (after configuration), and the last word is
"touching" or "released". With --json each line is an object instead:
  {"t_ms":12.48,"x":2048,"y":1024,"touching":true}
--trace writes every port call on standard error: '>' bytes written to the controller,
'<' bytes read from it, in hex, with the time since the device was set up; after the
bytes, a '#' line marks each packet recognised ("packet A ok", "report ok", "report bad
checksum") and each run of bytes dropped while resynchronising, as the driver reads them.
--record FILE keeps the bytes received after configuration, with their times;
--replay FILE decodes such a file offline through the same module and prints the same
lines as the live run did.

Alongside a running elo-touch: --publish SOCKET (with --device or --simulate) publishes
the controller's bytes on a local socket (mode 0600) as they come off the line, for
calibrate and view to read while this run holds the line; a reader's request there has
the config's orientation and calibration read again, as SIGHUP does with
--reload-on-hup; a feed that cannot be made is one line, and the run goes on without it.
--feed SOCKET reads such a feed instead of a line, through a driver of its own, for the
touch lines, calibrate and view, only from the program that holds the line its header
names. When --device names a line another program holds and the default feed of that
device exists ($ELO_TOUCH_RUNTIME_DIR, default /run/elo-touch, then the device's instance
name, then feed: where the service publishes), the tool says so in one line and reads
the feed instead.

Stop: after --count events, after --duration seconds, at the end of a simulated gesture
or a recording, or at SIGINT/SIGTERM (the port is released cleanly and the exit code
is 0). A signal during the configuration handshake abandons it: exit code 1.

Desktop: --uinput publishes the touches as a virtual touchscreen through the kernel's
uinput (/dev/uinput, or --uinput-device PATH) instead of printing them. --swap-xy,
--invert-x and --invert-y turn the axes (swap first, then the inversions of the axes as
they stand after it), and the [calibration] matrix of the config file is applied after
them: the text lines, the JSON lines and the evdev events all show the transformed
point, within 0..4095 (with neither, the lines show the driver's event as it stands).
--no-calibration ignores the file's matrix.

Config: --config FILE, else /etc/elo-touch/elo-touch.conf when it exists ($ELO_TOUCH_CONFIG
names another place for it; TOML; keys device, module, read-timeout-ms, json, uinput,
swap-xy, invert-x, invert-y, raw, [calibration] matrix, and the touch filters' settings
under [filters], by their options' names). The command line wins over the file;
--no-json, --no-uinput, --no-swap-xy, --no-invert-x, --no-invert-y, --no-raw and
--no-calibration turn a setting of the file off. A bad file gives exit 2 and one line naming the file,
the line and the key.

--reconnect (with a device): after a hang-up or a vanished device the tool opens the
device again, backing off from 0.1 s doubling to 5 s, runs the handshake again and goes
on; only SIGINT/SIGTERM end it (exit 0, at any point). The times run on over every
connection, and --record keeps one recording of them all. For a service, see
elo-touch@.service.

Subcommands:
  elo-touch calibrate --device PATH   asks for touches on five marks, fits the matrix
      (least squares), prints the residual and writes the matrix as a udev rule, an X
      config snippet and the tool's config, to standard output or to the files of
      --udev-rule, --xorg-snippet and --write-config. The prompts are on standard
      error; answers come from standard input (Enter keeps a touch, r again, q stops).
  elo-touch view --device PATH        draws the touches in a window over the
      touchscreen's monitor, after the orientation and the calibration: each contact's
      trail, its raw and its shown point. Also from --replay FILE or --feed SOCKET.
  elo-touch doctor --device PATH      checks in order: the path is a tty; it may be
      opened (and which group grants it); no other process holds it; the line takes
      9600 8N1; the controller answers the handshake; touch reports arrive (for
      --listen S seconds: good reports, bytes dropped, bad checksums). Each check says
      PASS, FAIL or SKIP and how to fix a failure; exit 0 only when all pass, else 1.
  Each takes --simulate instead of --device; "elo-touch calibrate --help", "elo-touch
  view --help" and "elo-touch doctor --help" list what else goes with them.

Exit codes: 0 success; 1 the controller could not be configured (the driver's lines
are shown), a calibration ended without a fit, or a doctor check failed; 2 usage error
or bad config file; 3 device, module, simulator, uinput or file error, or a display lost
under a window.)";

constexpr const char *kCalibrateFooter = R"(
Exactly one of --device PATH, --simulate and --feed SOCKET (or the config file's device)
names the controller; with --simulate the simulated controller touches the five marks
itself (--gesture calibration). The orientation flags apply before the fit.

Alongside the service: when the device is held by a running elo-touch that publishes its
touches (the unit's --publish), calibrate says so and reads them from its feed; --feed
SOCKET names a feed. After --write-config FILE it asks the running one to read its
config's calibration again (no restart), and warns when the file it reads is not FILE.

The prompts are on standard error; answers come from standard input: Enter keeps a
touch, r takes it again, q stops. The matrix is fitted by least squares and the
residual printed. Without a file option all three forms go to standard output; use one
of them, not several. --write-config FILE writes the matrix into the file's
[calibration] and keeps its other keys (a new file gets the run's device and
orientation); every file is written whole, through a temporary file beside it, so a
failed write leaves the old one as it was. A link there is followed only when root or
you own it, and stays a link.

Exit codes: 0 written; 1 the controller could not be configured, or the calibration
ended without a fit; 2 usage error or bad config file; 3 device, module, simulator or
file error, or a display lost under the window.
)";

constexpr const char *kDoctorFooter = R"(
Exactly one of --device PATH and --simulate (or the config file's device) names the
controller; --simulate with --fault shows what a faulty line looks like.

The checks, in order: the path exists and is a tty; it may be opened (its mode, and
which group grants it); no other process holds it; the line takes raw 9600 8N1; the
controller answers the handshake; touch reports arrive within --listen seconds (good
reports, bytes dropped, bad checksums). Each says PASS, FAIL or SKIP, and how to fix a
failure. With --json the report is one JSON object on standard output instead:
{"device", "device_utf8", "checks": [{"name", "title", "verdict", "detail", "fix" (null
if none)}], "failed", "result": "PASS" or "FAIL"}, and the prompt goes to standard error.
Bytes of a name that are not UTF-8 are U+FFFD there, and said to be; the lines show
control bytes as \xNN.

Exit codes: 0 every check passed; 1 a check failed; 2 usage error or bad config file;
3 module or simulator error.
)";

// The tool's own options that a subcommand takes as well, listed as CLI11
// lists options, so that a subcommand's --help shows all that goes with it.
std::string sharedOptions(const CLI::App &app, const std::string &command,
                          std::initializer_list<const char *> names) {
    const CLI::Formatter formatter;
    std::string out = "\nOptions of elo-touch that go with " + command + " (before or after its name):\n";
    for (const char *name : names) {
        out += formatter.make_option(app.get_option(name), false);
    }
    return out;
}

// The command-line flags that the config file may also set, with whether each
// was given.
struct FlagSeen {
    bool value = false;
    CLI::Option *option = nullptr;
    bool given() const { return option != nullptr && option->count() > 0; }
};

// The text of an option that takes a number, read after the parse.
struct OptionText {
    CLI::Option *option = nullptr;
    std::string text;
    bool given() const { return option != nullptr && option->count() > 0; }
    std::string name() const { return option->get_name(); }

    // The value when given and good; when given and bad, *problem names it (the first one only).
    std::optional<uint64_t> whole(const std::string &takes, uint64_t min, std::optional<uint64_t> max,
                                  std::string *problem) const {
        if (!given()) {
            return std::nullopt;
        }
        const auto value = options::readWholeNumber(text, min, max.value_or(UINT64_MAX));
        if (!value && problem->empty()) {
            *problem = options::badValue(name(), takes + " " + options::wholeRange(min, max), text);
        }
        return value;
    }
    std::optional<double> decimal(const std::string &takes, double min, double max,
                                  std::string *problem) const {
        if (!given()) {
            return std::nullopt;
        }
        const auto value = options::readDecimal(text, min, max);
        if (!value && problem->empty()) {
            *problem = options::badValue(name(), takes + " " + options::decimalRange(min, max), text);
        }
        return value;
    }
};

void addSwitch(CLI::App &app, FlagSeen &flag, const std::string &name, const std::string &help) {
    flag.option = app.add_flag("--" + name + ",!--no-" + name, flag.value, help);
}

}  // namespace

ParseOutcome parseCommandLine(int argc, char **argv) {
    CLI::App app{
        "Configures an EloTouch serial touch controller through the driver module and prints its "
        "touches.",
        kProgram};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kProgram) + " " + ELO_TOUCH_VERSION,
                         "Print the version and exit");

    bool simulate = false;
    std::string gestureName;
    std::string faultName;
    ToolOptions options;
    options.readTimeoutMs = runtime::kDefaultReadTimeoutMs;
    // Every option that takes a number is taken as text and read by one rule after the parse.
    OptionText count, duration, readTimeout, handshakeTimeout, touchTimeout, misclick, holdStill, listen;

    app.add_flag("--simulate", simulate, "Run a simulated controller in this process and read it");
    app.add_option("--device", options.devicePath, "The controller's tty, e.g. /dev/ttyUSB0")
        ->type_name("PATH");
    app.add_option("--replay", options.replayPath, "Decode a file written by --record, no port needed")
        ->type_name("FILE");
    app.add_option(
           "--feed", options.feedPath,
           "Read the touches a running elo-touch publishes at SOCKET (its --publish) instead of a line")
        ->type_name("SOCKET");
    app.add_option("--publish", options.publishPath,
                   "Publish the controller's bytes at SOCKET for calibrate and view to read alongside (with "
                   "--device or --simulate)")
        ->type_name("SOCKET");
    app.add_option("--gesture", gestureName,
                   "With --simulate: " + joined(sim::gestureNames()) + " (default tap)")
        ->type_name("NAME");
    app.add_option(
           "--fault", faultName,
           "With --simulate: a fault of the controller: " + joined(sim::faultNames()) + " (default none)")
        ->type_name("NAME");
    std::string nakCommand;
    app.add_option("--nak-command", nakCommand,
                   "With --fault nak: the command the simulator refuses, a, M or E (default E)")
        ->type_name("LETTER");
    FlagSeen json;
    json.option = app.add_flag("--json,!--no-json", json.value, "One JSON object per event line");
    app.add_flag("--trace", options.trace,
                 "Every byte written to and read from the port on standard error, with a mark for each "
                 "packet recognised, its checksum, and each run of bytes dropped");
    app.add_option("--record", options.recordPath, "Save the raw bytes received after configuration")
        ->type_name("FILE");
    count.option = app.add_option("--count", count.text, "Stop after N events")->type_name("N");
    duration.option = app.add_option("--duration", duration.text,
                                     "Stop after S seconds of streaming (recorded time with --replay)")
                          ->type_name("S");
    app.add_option("--module", options.modulePath, "The driver module (default: the one built with the tool)")
        ->type_name("PATH");
    readTimeout.option =
        app.add_option("--read-timeout-ms", readTimeout.text,
                       "How long the port's read waits for a byte during the handshake (default 200)")
            ->type_name("MS");
    handshakeTimeout.option =
        app.add_option("--handshake-timeout", handshakeTimeout.text,
                       "How long the whole handshake may take before the device is taken for no controller "
                       "(default 5)")
            ->type_name("S");

    std::string configPath;
    app.add_option(
           "--config", configPath,
           std::string("The config file (default ") + desktop::kDefaultConfigPath + ", when it exists)")
        ->type_name("FILE");
    FlagSeen uinput;
    addSwitch(app, uinput, "uinput", "Publish the touches as a virtual touchscreen, not as lines");
    app.add_option("--uinput-device", options.uinputPath, "The uinput node (default /dev/uinput)")
        ->type_name("PATH");
    FlagSeen swapXy;
    FlagSeen invertX;
    FlagSeen invertY;
    addSwitch(app, swapXy, "swap-xy", "Exchange the axes");
    addSwitch(app, invertX, "invert-x", "Mirror x (after --swap-xy)");
    addSwitch(app, invertY, "invert-y", "Mirror y (after --swap-xy)");
    bool noCalibration = false;
    app.add_flag("--no-calibration", noCalibration, "Ignore the config file's calibration matrix");
    app.add_flag("--reconnect", options.reconnect,
                 "With --device: open the device again after a hang-up or a replug, and go on");
    app.add_flag(
        "--reload-on-hup", options.reloadOnHup,
        "SIGHUP re-reads the config file's orientation and calibration, applied together, instead of "
        "ending the tool (for the service's systemctl reload)");
    std::string screenName;
    app.add_option("--screen", screenName,
                   "With --simulate: the screen, " + joined(sim::screenNames()) +
                       " (default ideal; resistive: jitter, spikes, a slide before each lift, bounces)")
        ->type_name("NAME");
    app.add_option("--seed", options.seed,
                   "With --simulate: the seed of its noise, cuts and resistive screen")
        ->type_name("N");

    // The touch filters: all off with --raw, each setting by its name (filter_settings.h).
    FlagSeen raw;
    addSwitch(app, raw, "raw", "Every touch filter off: the points as the controller sent them");
    std::map<std::string, double> filterValues;
    for (const desktop::FilterSettingEntry &entry : desktop::filterSettingEntries()) {
        app.add_option("--" + std::string(entry.name), filterValues[entry.name],
                       std::string(entry.help) + " (default " +
                           desktop::formatFilterValue(entry, entry.get(desktop::FilterSettings::defaults())) +
                           ")")
            ->type_name(entry.whole ? "N" : "X");
    }

    // Options of the tool itself may stand after a subcommand's name.
    app.fallthrough();
    CLI::App *calibrate = app.add_subcommand(
        "calibrate", "Touch five marks; fit and write the calibration matrix (with --device or --simulate)");
    calibrate
        ->add_option("--write-config", options.writeConfigPath,
                     "Write the tool's config file, with the matrix, to FILE")
        ->type_name("FILE");
    calibrate
        ->add_option("--udev-rule", options.udevRulePath, "Write the udev rule (LIBINPUT_CALIBRATION_MATRIX)")
        ->type_name("FILE");
    calibrate->add_option("--xorg-snippet", options.xorgSnippetPath, "Write the X config snippet")
        ->type_name("FILE");
    touchTimeout.option =
        calibrate
            ->add_option("--touch-timeout", touchTimeout.text, "How long to wait for each touch (default 30)")
            ->type_name("S");
    misclick.option =
        calibrate
            ->add_option(
                "--misclick", misclick.text,
                "Refuse a touch this far from where the other marks place its mark, in percent of the "
                "screen (default 6)")
            ->type_name("PERCENT");
    holdStill.option =
        calibrate
            ->add_option(
                "--hold-still", holdStill.text,
                "Refuse a touch that moves this far while held, in percent of the screen (default 2)")
            ->type_name("PERCENT");
    calibrate
        ->add_option("--output", options.outputName,
                     "The monitor of the touchscreen, as the display names it (asked when there are several)")
        ->type_name("NAME");
    calibrate->add_flag("--no-window", options.noWindow,
                        "Name the marks on the terminal instead of showing them");
    CLI::App *doctor = app.add_subcommand(
        "doctor",
        "Check the device, its permissions, holders, line and controller (with --device or --simulate)");
    listen.option =
        doctor->add_option("--listen", listen.text, "How long to listen for touch reports (default 5)")
            ->type_name("S");
    bool doctorJson = false;
    doctor->add_flag("--json", doctorJson,
                     "The report as one JSON object: each check's name, verdict, detail and fix, and the "
                     "result");
    CLI::App *view = app.add_subcommand(
        "view",
        "Draw the touches in a window, after the orientation and calibration (with --device, "
        "--simulate or --replay)");
    view->add_option("--output", options.outputName,
                     "The monitor of the touchscreen, as the display names it (asked when there are several)")
        ->type_name("NAME");
    app.require_subcommand(0, 1);
    calibrate->footer(
        sharedOptions(app, "calibrate",
                      {"--device", "--simulate", "--feed", "--gesture", "--fault", "--nak-command", "--trace",
                       "--module", "--read-timeout-ms", "--handshake-timeout", "--config", "--swap-xy",
                       "--invert-x", "--invert-y"}) +
        kCalibrateFooter);
    view->footer(sharedOptions(app, "view",
                               {"--device",
                                "--simulate",
                                "--replay",
                                "--feed",
                                "--gesture",
                                "--fault",
                                "--nak-command",
                                "--trace",
                                "--module",
                                "--read-timeout-ms",
                                "--handshake-timeout",
                                "--config",
                                "--swap-xy",
                                "--invert-x",
                                "--invert-y",
                                "--no-calibration",
                                "--record",
                                "--count",
                                "--duration",
                                "--reload-on-hup"}) +
                 "\nThe window covers the touchscreen's monitor and draws each contact's trail where its\n"
                 "points land, with the raw and the shown point, the contact's state, and the\n"
                 "orientation and calibration applied. Esc or q (in the window or on standard input)\n"
                 "closes it; after a simulated gesture or a recording it stays open until then.\n"
                 "SIGINT and SIGTERM close it at any point, as they end the stream.\n");
    doctor->footer(
        sharedOptions(app, "doctor",
                      {"--device", "--simulate", "--gesture", "--fault", "--nak-command", "--trace",
                       "--module", "--read-timeout-ms", "--handshake-timeout", "--config"}) +
        kDoctorFooter);

    const auto usageError = [](const std::string &message) {
        std::cerr << kProgram << ": " << message << " (see --help)" << std::endl;
        return ParseOutcome{std::nullopt, kExitUsage};
    };
    const auto badValue = [](const std::string &message) {
        std::cerr << kProgram << ": " << message << std::endl;
        return ParseOutcome{std::nullopt, kExitUsage};
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion &version) {
        std::cout << version.what() << std::endl;
        return ParseOutcome{std::nullopt, kExitOk};
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return ParseOutcome{std::nullopt, kExitOk};
    } catch (const CLI::ParseError &error) {
        return usageError(error.what());
    }

    // Each value as a person means it, or one line naming the option, what it takes and what it got.
    std::string problem;
    for (const auto &[name, path] :
         {std::pair<const char *, const std::string *>{"--device", &options.devicePath},
          {"--replay", &options.replayPath},
          {"--feed", &options.feedPath},
          {"--publish", &options.publishPath},
          {"--record", &options.recordPath},
          {"--module", &options.modulePath},
          {"--config", &configPath},
          {"--uinput-device", &options.uinputPath},
          {"--write-config", &options.writeConfigPath},
          {"--udev-rule", &options.udevRulePath},
          {"--xorg-snippet", &options.xorgSnippetPath}}) {
        const CLI::Option *option = app.get_option_no_throw(name);
        if (option == nullptr) {
            option = calibrate->get_option_no_throw(name);
        }
        if (option != nullptr && option->count() > 0 && path->empty()) {
            return badValue(options::badValue(name, "a path", ""));
        }
    }
    if (app.count("--gesture") > 0 && !sim::gestureFromName(gestureName)) {
        return badValue(options::badValue("--gesture", "one of " + joined(sim::gestureNames()), gestureName));
    }
    if (app.count("--fault") > 0 && !sim::faultFromName(faultName)) {
        return badValue(options::badValue("--fault", "one of " + joined(sim::faultNames()), faultName));
    }
    if (app.count("--nak-command") > 0 && nakCommand != "a" && nakCommand != "M" && nakCommand != "E") {
        return badValue(options::badValue("--nak-command", "one of a, M, E", nakCommand));
    }
    if (const auto value = count.whole("a whole number", 1, std::nullopt, &problem)) {
        options.count = *value;
    }
    if (const auto value = duration.decimal("a number of seconds", 0.000001, 1e9, &problem)) {
        options.duration = std::chrono::microseconds(static_cast<int64_t>(std::llround(*value * 1e6)));
    }
    if (const auto value = readTimeout.whole("a whole number of milliseconds", 1,
                                             uint64_t{kLongestReadTimeoutMs}, &problem)) {
        options.readTimeoutMs = static_cast<int>(*value);
    }
    if (const auto value = handshakeTimeout.decimal("a number of seconds", 0.1, 600, &problem)) {
        options.handshakeTimeout = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = touchTimeout.decimal("a number of seconds", 0.001, 86400, &problem)) {
        options.touchTimeout = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = listen.decimal("a number of seconds", 0.001, 86400, &problem)) {
        options.listen = std::chrono::milliseconds(std::llround(*value * 1000));
    }
    if (const auto value = misclick.decimal("a percentage of the screen", 0.1, 100, &problem)) {
        options.misclick.predictionPercent = *value;
    }
    if (const auto value = holdStill.decimal("a percentage of the screen", 0.1, 100, &problem)) {
        options.misclick.holdPercent = *value;
    }
    if (!problem.empty()) {
        return badValue(problem);
    }

    // The view is the stream command with a window for its output: it takes what the stream takes.
    options.view = view->parsed();
    if (calibrate->parsed()) {
        options.command = Command::Calibrate;
    } else if (doctor->parsed()) {
        options.command = Command::Doctor;
    }

    // The config file, under the command line.
    try {
        options.config =
            desktop::loadToolConfig(app.count("--config") > 0 ? std::optional(configPath) : std::nullopt);
    } catch (const desktop::ConfigError &error) {
        std::cerr << kProgram << ": " << error.what() << std::endl;
        return ParseOutcome{std::nullopt, kExitUsage};
    }
    const desktop::ToolConfig &config = options.config;
    options.configPath = app.count("--config") > 0 ? configPath : desktop::defaultConfigPath();
    const auto pick = [](const FlagSeen &flag, const std::optional<bool> &fromFile) {
        return flag.given() ? flag.value : fromFile.value_or(false);
    };
    options.json = pick(json, config.json);
    options.uinput = pick(uinput, config.uinput);
    const auto given = [](const FlagSeen &flag) {
        return flag.given() ? std::optional(flag.value) : std::nullopt;
    };
    options.orientationFlags = {given(swapXy), given(invertX), given(invertY)};
    options.orientation = config.orientation(options.orientationFlags);
    options.noCalibration = noCalibration;
    if (!noCalibration && options.command != Command::Calibrate) {
        // Only the streaming run applies the matrix to what it shows: it alone is stopped by one
        // that cannot be used. What a usable one misses of the screen is said once, by calibrate,
        // where it can be acted on, not by every run that applies it.
        if (options.command == Command::Run && config.calibrationProblem) {
            std::cerr << kProgram << ": " << *config.calibrationProblem << " (or run with --no-calibration)"
                      << std::endl;
            return ParseOutcome{std::nullopt, kExitUsage};
        }
        options.calibration = config.calibration;
    }
    std::map<std::string, double> filterSettings = config.filters;
    for (const desktop::FilterSettingEntry &entry : desktop::filterSettingEntries()) {
        if (app.count("--" + std::string(entry.name)) == 0) {
            continue;
        }
        const double value = filterValues[entry.name];
        if (const auto refusal = desktop::refuseFilterValue(entry, value)) {
            return usageError("--" + std::string(entry.name) + " " + *refusal);
        }
        filterSettings[entry.name] = value;
    }
    options.filters = desktop::filterSettingsWith(pick(raw, config.raw), filterSettings);
    if (app.count("--module") == 0 && config.module) {
        options.modulePath = *config.module;
    }
    if (!readTimeout.given() && config.readTimeoutMs) {
        options.readTimeoutMs = *config.readTimeoutMs;
    }

    const bool deviceGiven = app.count("--device") > 0;
    const bool feedGiven = app.count("--feed") > 0;
    // The doctor checks a line itself: a feed has none to check.
    if (feedGiven && options.command == Command::Doctor) {
        return usageError("--feed does not go with doctor, which checks the line itself");
    }
    const int modes = (simulate ? 1 : 0) + (deviceGiven ? 1 : 0) + (app.count("--replay") > 0 ? 1 : 0) +
                      (feedGiven ? 1 : 0);
    if (modes == 0 && config.device) {
        options.devicePath = *config.device;
        options.mode = Mode::Device;
    } else if (modes != 1 && options.command == Command::Calibrate) {
        return usageError(
            "calibrate needs a controller: choose exactly one of --device PATH, --simulate and --feed "
            "SOCKET");
    } else if (modes != 1 && options.command == Command::Doctor) {
        return usageError("doctor needs a controller: choose exactly one of --device PATH and --simulate");
    } else if (modes != 1) {
        return usageError("choose exactly one of --simulate, --device PATH, --replay FILE and --feed SOCKET");
    } else {
        options.mode = simulate      ? Mode::Simulate
                       : deviceGiven ? Mode::Device
                       : feedGiven   ? Mode::Feed
                                     : Mode::Replay;
    }
    if (options.mode != Mode::Simulate && (app.count("--gesture") > 0 || app.count("--fault") > 0)) {
        return usageError("--gesture and --fault go with --simulate only");
    }
    if (options.mode != Mode::Simulate && (app.count("--screen") > 0 || app.count("--seed") > 0)) {
        return usageError("--screen and --seed go with --simulate only");
    }
    if (app.count("--screen") > 0) {
        const auto screen = sim::screenFromName(screenName);
        if (!screen) {
            return usageError("unknown screen '" + screenName + "' (choose " + joined(sim::screenNames()) +
                              ")");
        }
        options.screen = *screen;
    }
    if (options.mode == Mode::Replay && app.count("--record") > 0) {
        return usageError("--record cannot be used with --replay");
    }
    if (options.mode == Mode::Replay && readTimeout.given()) {
        return usageError("--read-timeout-ms goes with a port, not with --replay");
    }
    if (options.mode == Mode::Replay && handshakeTimeout.given()) {
        return usageError("--handshake-timeout goes with a port, not with --replay");
    }
    // The feed's port plays the controller in memory: there is no line to wait on.
    if (options.mode == Mode::Feed && readTimeout.given()) {
        return usageError("--read-timeout-ms goes with a port, not with --feed");
    }
    if (options.mode == Mode::Feed && handshakeTimeout.given()) {
        return usageError("--handshake-timeout goes with a port, not with --feed");
    }
    // What is published is the controller's bytes off a line: a recording or another feed has
    // none of its own.
    if (app.count("--publish") > 0 && options.command == Command::Run && options.mode != Mode::Device &&
        options.mode != Mode::Simulate) {
        return usageError("--publish goes with a controller: --device PATH or --simulate");
    }
    if (options.command == Command::Run && app.count("--uinput-device") > 0 && !options.uinput) {
        return usageError("--uinput-device goes with --uinput");
    }
    if (options.command == Command::Run && options.uinput && json.given()) {
        return usageError("--json shapes the touch lines, which --uinput does not print");
    }
    if (options.view) {
        if ((uinput.given() && uinput.value) || json.given()) {
            return usageError(std::string(json.given() ? "--json" : "--uinput") +
                              " does not go with view, which draws the touches instead");
        }
        options.uinput = false;  // a config file's uinput is for the touch lines' run, not the view's
        options.json = false;
        // The window ends the view at once; a loop of attempts and backoff waits
        // would not hear it.
        if (options.reconnect) {
            return usageError("--reconnect does not go with view");
        }
    }
    if (options.reloadOnHup && noCalibration) {
        return usageError("--reload-on-hup does not go with --no-calibration: it has nothing to re-read");
    }
    if (options.reconnect && options.mode != Mode::Device) {
        return usageError("--reconnect goes with a device (--device PATH, or device in the config file)");
    }
    if (options.command != Command::Run) {
        const char *name = options.command == Command::Calibrate ? "calibrate" : "doctor";
        if (options.mode == Mode::Replay) {
            return usageError(std::string(name) + " needs a controller: --device PATH or --simulate" +
                              (options.command == Command::Calibrate ? " or --feed SOCKET" : ""));
        }
        // Neither subcommand prints touch lines or feeds a virtual touchscreen,
        // and the doctor shows no point at all: what would be lost on them is
        // refused.
        for (const char *runOnly : {"--reconnect", "--reload-on-hup", "--record", "--count", "--duration",
                                    "--uinput-device", "--publish"}) {
            if (app.count(runOnly) > 0) {
                return usageError(std::string(runOnly) + " does not go with " + name);
            }
        }
        std::vector<std::pair<const char *, const FlagSeen *>> switches = {{"--json", &json}};
        if (options.command == Command::Doctor) {
            switches.insert(switches.end(),
                            {{"--swap-xy", &swapXy}, {"--invert-x", &invertX}, {"--invert-y", &invertY}});
        }
        // The doctor's own --json may also stand before its name.
        if (options.command == Command::Doctor && json.given() && json.value) {
            doctorJson = true;
            switches.erase(switches.begin());
        }
        options.doctorJson = doctorJson;
        for (const auto &[switchName, flag] : switches) {
            if (flag->given()) {
                const std::string given = flag->value ? switchName : "--no-" + std::string(switchName + 2);
                return usageError(given + " does not go with " + name);
            }
        }
        if (options.command == Command::Doctor && noCalibration) {
            return usageError("--no-calibration does not go with doctor");
        }
        if (uinput.given() && uinput.value) {
            return usageError(std::string("--uinput does not go with ") + name);
        }
        options.uinput = false;
        if (options.command == Command::Calibrate && app.count("--gesture") == 0) {
            options.gesture = sim::Gesture::Calibration;
        }
    }
    if (app.count("--gesture") > 0) {
        options.gesture = *sim::gestureFromName(gestureName);
    }
    if (app.count("--fault") > 0) {
        options.fault = *sim::faultFromName(faultName);
    }
    if (app.count("--nak-command") > 0) {
        if (options.fault != sim::Fault::Nak) {
            return usageError("--nak-command goes with --fault nak only");
        }
        options.nakCommand = nakCommand[0];
    }
    return ParseOutcome{options, kExitOk};
}

}  // namespace elo::tool
