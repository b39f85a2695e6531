/*
 * Registers the options and subcommands with CLI11 and binds each to a place in one CommandLine
 * object. Some values land directly in the run's options; others stay as text or flags, which
 * whole(), decimal() and the lookups by name make available after the parse. The calls have to
 * come in that order: construct the object, add the options, parse, then read. Because CLI11
 * writes through the bound references, the object must stay in place from the first registration
 * on.
 */
#include "options/command_line.h"

#include "config/config.h"
#include "option_values.h"
#include "options/help_text.h"
#include "simulator.h"
#include "touch/filter_settings.h"

namespace elo::tool::cli {
namespace {

// For the name "raw" this registers "--raw,!--no-raw". The exclamation mark makes the second
// spelling store false in the same option, so given() is true for either one, and an explicit
// --no-raw can be told from silence. Keeping the returned pointer is what makes given() work.
void addSwitch(CLI::App &app, FlagSeen &flag, const std::string &name, const std::string &help) {
    flag.option = app.add_flag("--" + name + ",!--no-" + name, flag.value, help);
}

}  // namespace

// Puts a comma before each name except the first, by testing whether the result is still empty; an
// empty list gives "".
std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// An empty result has two meanings: the option was not given, or its text was bad. Only *problem
// tells them apart, so the caller has to look at it before falling back to a default. The string
// must exist and start empty, or a bad value goes unreported.
std::optional<uint64_t> OptionText::whole(const std::string &takes, uint64_t min, std::optional<uint64_t> max,
                                          std::string *problem) const {
    if (!given()) {
        return std::nullopt;
    }
    // Without a maximum the reader gets the largest uint64_t as its bound, while the message below
    // gets the empty max itself and so can word the range without that huge number.
    const auto value = options::readWholeNumber(text, min, max.value_or(UINT64_MAX));
    if (!value && problem->empty()) {
        *problem = options::badValue(name(), takes + " " + options::wholeRange(min, max), text);
    }
    return value;
}

// Follows the same rules as whole(), including the one that an earlier problem is kept, so several
// options can be read in a row with one problem string and the first bad one is reported. Here
// both bounds are required.
std::optional<double> OptionText::decimal(const std::string &takes, double min, double max,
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

// Only names the program and sets the one default that is needed here; no option exists until the
// add functions run.
CommandLine::CommandLine()
    : app{"Configures an EloTouch serial touch controller through the driver module and prints its "
          "touches.",
          kProgram} {
    options.readTimeoutMs = runtime::kDefaultReadTimeoutMs;
}

// Asks the tool first, then the commands in the order listed, and returns the first match whether
// or not it was used on the command line. For "--listen" the tool and calibrate have nothing, and
// doctor's option is returned. For "--json" the tool's own switch is found, so the doctor's and
// scan's options of that name have to be read from their own fields.
const CLI::Option *CommandLine::find(std::string_view name) const {
    const std::string text(name);
    // The casts give all elements the same const pointer type, which the braced list needs for its
    // type to be deduced.
    for (const CLI::App *place :
         {&app, static_cast<const CLI::App *>(calibrate), static_cast<const CLI::App *>(doctor),
          static_cast<const CLI::App *>(view), static_cast<const CLI::App *>(scan),
          static_cast<const CLI::App *>(setup)}) {
        // A command's pointer is null until its add function has run, so a lookup is possible
        // while the options are still being registered.
        if (place == nullptr) {
            continue;
        }
        if (const CLI::Option *option = place->get_option_no_throw(text)) {
            return option;
        }
    }
    return nullptr;
}

// Names are compared whole, with their dashes, and only in the positive spelling: "--no-json"
// gives nullptr. The result points into this object and follows its later changes. A new switch
// needs a row here to be found by name.
const FlagSeen *CommandLine::switchNamed(std::string_view name) const {
    const std::pair<std::string_view, const FlagSeen *> switches[] = {
        {"--json", &json},        {"--uinput", &uinput},    {"--swap-xy", &swapXy},
        {"--invert-x", &invertX}, {"--invert-y", &invertY}, {"--raw", &raw}};
    for (const auto &[switchName, flag] : switches) {
        if (name == switchName) {
            return flag;
        }
    }
    return nullptr;
}

// The result points at the flag's value, not at a record of whether it was given. These flags have
// no negative spelling on the command line. "--no-calibration" is the flag's own name, so true
// there means that the matrix is ignored.
const bool *CommandLine::flagNamed(std::string_view name) const {
    const std::pair<std::string_view, const bool *> flags[] = {{"--reconnect", &options.reconnect},
                                                               {"--reload-on-hup", &options.reloadOnHup},
                                                               {"--no-calibration", &noCalibration}};
    for (const auto &[flagName, flag] : flags) {
        if (name == flagName) {
            return flag;
        }
    }
    return nullptr;
}

// An option without a row here gives nullptr, which differs from the pointer to an empty string
// that an unused but listed option gives.
const std::string *CommandLine::textOf(std::string_view name) const {
    const std::pair<std::string_view, const std::string *> texts[] = {{"--gesture", &gestureName},
                                                                      {"--fault", &faultName},
                                                                      {"--nak-command", &nakCommand},
                                                                      {"--screen", &screenName}};
    for (const auto &[textName, text] : texts) {
        if (name == textName) {
            return text;
        }
    }
    return nullptr;
}

// Where the bytes come from, and where the stream's bytes go on for others to read.
void addSourceOptions(CommandLine &line) {
    // These calls only bind values. They declare no source as excluding another, so the parse
    // itself accepts --simulate beside --device, and such combinations have to be judged
    // afterwards.
    CLI::App &app = line.app;
    ToolOptions &options = line.options;
    app.add_flag("--simulate", line.simulate, "Run a simulated controller in this process and read it");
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
}

// The simulated controller: what it sends and how it misbehaves.
void addSimulatorOptions(CommandLine &line) {
    // The lists in the help come from the simulator, so a new gesture or fault shows up without a
    // change here. The names are stored as plain text and not checked during the parse.
    CLI::App &app = line.app;
    app.add_option("--gesture", line.gestureName,
                   "With --simulate: " + joined(sim::gestureNames()) + " (default tap)")
        ->type_name("NAME");
    app.add_option(
           "--fault", line.faultName,
           "With --simulate: a fault of the controller: " + joined(sim::faultNames()) + " (default none)")
        ->type_name("NAME");
    app.add_option("--nak-command", line.nakCommand,
                   "With --fault nak: the command the simulator refuses, a, M or E (default E)")
        ->type_name("LETTER");
}

// The touch lines, the trace, the recording and when the stream stops.
void addOutputOptions(CommandLine &line) {
    CLI::App &app = line.app;
    // Has the same form as the switches made by addSwitch: one option, two spellings, and its
    // pointer kept for given().
    line.json.option = app.add_flag("--json,!--no-json", line.json.value, "One JSON object per event line");
    app.add_flag("--trace", line.options.trace,
                 "Every byte written to and read from the port on standard error, with a mark for each "
                 "packet recognised, its checksum, and each run of bytes dropped");
    app.add_option("--record", line.options.recordPath, "Save the raw bytes received after configuration")
        ->type_name("FILE");
    // The number is kept as text so that OptionText can check it later and word the message. Both
    // halves are needed: without the option pointer, given() would stay false and the typed value
    // would be ignored.
    line.count.option = app.add_option("--count", line.count.text, "Stop after N events")->type_name("N");
    line.duration.option = app.add_option("--duration", line.duration.text,
                                          "Stop after S seconds of streaming (recorded time with --replay)")
                               ->type_name("S");
}

// The driver module and the waits of the line's handshake.
void addDriverOptions(CommandLine &line) {
    CLI::App &app = line.app;
    app.add_option("--module", line.options.modulePath,
                   "The driver module (default: the one built with the tool)")
        ->type_name("PATH");
    // The defaults in these help texts are typed by hand. The value really used for the read
    // timeout is set in the constructor, so a change there has to be repeated here.
    line.readTimeout.option =
        app.add_option("--read-timeout-ms", line.readTimeout.text,
                       "How long the port's read waits for a byte during the handshake (default 200)")
            ->type_name("MS");
    line.handshakeTimeout.option =
        app.add_option("--handshake-timeout", line.handshakeTimeout.text,
                       "How long the whole handshake may take before the device is taken for no controller "
                       "(default 5)")
            ->type_name("S");
}

// The default path appears only in the help. configPath stays empty when the option is not given,
// so a file the user named can be told from the default one.
void addConfigOption(CommandLine &line) {
    line.app
        .add_option(
            "--config", line.configPath,
            std::string("The config file (default ") + config::kDefaultConfigPath + ", when it exists)")
        ->type_name("FILE");
}

// The virtual touchscreen.
void addDesktopOptions(CommandLine &line) {
    addSwitch(line.app, line.uinput, "uinput", "Publish the touches as a virtual touchscreen, not as lines");
    line.app.add_option("--uinput-device", line.options.uinputPath, "The uinput node (default /dev/uinput)")
        ->type_name("PATH");
}

// The orientation and the config's calibration, which every output sees.
void addOrientationOptions(CommandLine &line) {
    // The mirror switches apply to the axes after the exchange, as their help says: with --swap-xy
    // and --invert-x, the axis mirrored is the one that has become x.
    addSwitch(line.app, line.swapXy, "swap-xy", "Exchange the axes");
    addSwitch(line.app, line.invertX, "invert-x", "Mirror x (after --swap-xy)");
    addSwitch(line.app, line.invertY, "invert-y", "Mirror y (after --swap-xy)");
    line.app.add_flag("--no-calibration", line.noCalibration, "Ignore the config file's calibration matrix");
}

// A run that lasts: a line opened again, the config read again.
void addServiceOptions(CommandLine &line) {
    // Both flags write straight into the options and can only turn their feature on.
    line.app.add_flag("--reconnect", line.options.reconnect,
                      "With --device: open the device again after a hang-up or a replug, and go on");
    line.app.add_flag(
        "--reload-on-hup", line.options.reloadOnHup,
        "SIGHUP re-reads the config file's orientation and calibration, applied together, instead of "
        "ending the tool (for the service's systemctl reload)");
}

// The simulated controller's screen and the seed of its noise.
void addSimulatedScreenOptions(CommandLine &line) {
    line.app
        .add_option("--screen", line.screenName,
                    "With --simulate: the screen, " + joined(sim::screenNames()) +
                        " (default ideal; resistive: jitter, spikes, a slide before each lift, bounces)")
        ->type_name("NAME");
    // Bound directly, so CLI11 converts the seed during the parse and reports a bad one itself,
    // unlike the numbers kept in an OptionText.
    line.app
        .add_option("--seed", line.options.seed,
                    "With --simulate: the seed of its noise, cuts and resistive screen")
        ->type_name("N");
}

// The touch filters: all off with --raw, each setting by its name (filter_settings.h).
void addFilterOptions(CommandLine &line) {
    // The options come from the table of settings, so a new entry there gets its option, help and
    // default without a change here.
    addSwitch(line.app, line.raw, "raw", "Every touch filter off: the points as the controller sent them");
    // Indexing filterValues creates an entry of 0 for every setting before the parse. A key in the
    // map therefore does not show that the user gave the option; given() does. CLI11 keeps a
    // reference to each value, which stays valid as further keys are added because std::map does
    // not move its elements. The number is stored as a double even for a whole setting, where only
    // the N in the help differs.
    for (const touch::FilterSettingEntry &entry : touch::filterSettingEntries()) {
        line.app
            .add_option("--" + std::string(entry.name), line.filterValues[entry.name],
                        std::string(entry.help) + " (default " +
                            touch::formatFilterValue(entry, entry.get(touch::FilterSettings::defaults())) +
                            ")")
            ->type_name(entry.whole ? "N" : "X");
    }
}

// Options added to the subcommand, not to the app, are known only after the word "calibrate";
// before it, the tool does not recognise them.
void addCalibrateCommand(CommandLine &line) {
    ToolOptions &options = line.options;
    CLI::App *calibrate = line.app.add_subcommand(
        "calibrate",
        "Touch 5, 9, 16 or 25 marks; fit and write the calibration (with --device or --simulate)");
    calibrate
        ->add_option("--write-config", options.writeConfigPath,
                     "Write the tool's config file, with the matrix, to FILE")
        ->type_name("FILE");
    calibrate
        ->add_option("--udev-rule", options.udevRulePath, "Write the udev rule (LIBINPUT_CALIBRATION_MATRIX)")
        ->type_name("FILE");
    calibrate->add_option("--xorg-snippet", options.xorgSnippetPath, "Write the X config snippet")
        ->type_name("FILE");
    // This number and the three below are read as text like --count, so their ranges are checked
    // after the parse and not by CLI11.
    line.touchTimeout.option = calibrate
                                   ->add_option("--touch-timeout", line.touchTimeout.text,
                                                "How long to wait for each touch (default 30)")
                                   ->type_name("S");
    line.misclick.option =
        calibrate
            ->add_option(
                "--misclick", line.misclick.text,
                "Refuse a touch this far from where the other marks place its mark, in percent of the "
                "screen (default 6)")
            ->type_name("PERCENT");
    line.holdStill.option =
        calibrate
            ->add_option(
                "--hold-still", line.holdStill.text,
                "Refuse a touch that moves this far while held, in percent of the screen (default 2)")
            ->type_name("PERCENT");
    line.marks.option =
        calibrate
            ->add_option(
                "--marks", line.marks.text,
                "How many marks to touch: 5 (default), or a grid of 9, 16 or 25 reaching close to the "
                "edges, which also corrects the screen's non-linearity")
            ->type_name("N");
    calibrate
        ->add_option("--output", options.outputName,
                     "The monitor of the touchscreen, as the display names it (asked when there are several)")
        ->type_name("NAME");
    calibrate->add_flag("--no-window", options.noWindow,
                        "Name the marks on the terminal instead of showing them");
    // Set whether or not the user typed the command. A pointer that is not null means only that
    // the command is registered; whether it was chosen has to be asked of the CLI11 object.
    line.calibrate = calibrate;
}

void addDoctorCommand(CommandLine &line) {
    CLI::App *doctor = line.app.add_subcommand(
        "doctor",
        "Check the device, its permissions, holders, line and controller (with --device or --simulate)");
    line.listen.option =
        doctor->add_option("--listen", line.listen.text, "How long to listen for touch reports (default 5)")
            ->type_name("S");
    // A separate field from the tool's --json switch: after the word "doctor" the subcommand's own
    // option is matched first, so this one receives the value and line.json stays untouched.
    doctor->add_flag("--json", line.doctorJson,
                     "The report as one JSON object: each check's name, verdict, detail and fix, and the "
                     "result");
    line.doctor = doctor;
}

void addViewCommand(CommandLine &line) {
    CLI::App *view = line.app.add_subcommand(
        "view",
        "Draw the touches in a window, after the orientation and calibration (with --device, "
        "--simulate or --replay)");
    // Shares its field with calibrate's --output, which is possible because one run takes at most
    // one command.
    view->add_option("--output", line.options.outputName,
                     "The monitor of the touchscreen, as the display names it (asked when there are several)")
        ->type_name("NAME");
    view->add_flag("--error-field", line.options.errorField,
                   "Draw the calibration's correction of the screen's non-linearity as a grid of arrows, "
                   "coloured by how far the screen reads off");
    line.view = view;
}

void addScanCommand(CommandLine &line) {
    CLI::App *scan = line.app.add_subcommand(
        "scan", "List every serial port, who holds it, and whether a controller answers on it");
    // Stored apart from both line.json and doctorJson, as a third option of the same name.
    scan->add_flag("--json", line.options.scanJson, "The report as one JSON object");
    line.scan = scan;
}

void addSetupCommand(CommandLine &line) {
    CLI::App *setup = line.app.add_subcommand(
        "setup", "Write the udev rule that starts the service for a controller's port, and check it");
    // A name without dashes makes this a positional argument. It is not marked as required, so
    // setupPort stays as it was when no port is named.
    setup->add_option("PORT", line.options.setupPort,
                      "The controller's port (default: the one port on which a controller answers)");
    setup->add_flag("--dry-run", line.options.setupDryRun, "Print the rule and the commands; change nothing");
    setup->add_flag("--remove", line.options.setupRemove, "Take the port's rule away and stop its service");
    line.setup = setup;
}

// Meant to run once on a fresh CommandLine, before the parse: CLI11 throws when an option name is
// added twice to the same app.
void addEveryOption(CommandLine &line) {
    addSourceOptions(line);
    addSimulatorOptions(line);
    addOutputOptions(line);
    addDriverOptions(line);
    addConfigOption(line);
    addDesktopOptions(line);
    addOrientationOptions(line);
    addServiceOptions(line);
    addSimulatedScreenOptions(line);
    addFilterOptions(line);
    // Options of the tool itself may stand after a subcommand's name.
    line.app.fallthrough();
    // Subcommands copy the fallthrough setting from the app at the moment they are created. Were
    // they added before that call, "calibrate --device PATH" would fail, since calibrate has no
    // --device of its own.
    addCalibrateCommand(line);
    addDoctorCommand(line);
    addViewCommand(line);
    addScanCommand(line);
    addSetupCommand(line);
    // Zero or one command: a plain run without a command name stays valid, and two commands cannot
    // be combined.
    line.app.require_subcommand(0, 1);
    // Comes last, when all options exist and every command pointer is set.
    addHelpTexts(line);
}

}  // namespace elo::tool::cli
