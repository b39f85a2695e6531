// elo-touch calibrate: configures the controller, streams its touches on a
// thread of their own while the prompt asks for them one mark at a time,
// fits the matrix and writes it out.
//
// The touches are raw points: the pipeline's samples after the orientation of
// the command line or the config, with no calibration (the fit replaces the
// one there was).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "calibration/terminal_prompt.h"
#include "commands/commands.h"
#include "config/calibration_output.h"
#include "config/config_update.h"
#include "config/whole_file.h"
#include "errors.h"
#include "evdev/uinput_device.h"
#include "output/touch_queue.h"
#include "screen/calibration_screen.h"
#include "screen/display.h"
#include "screen/display_loss.h"
#include "screen/screen_layout.h"
#include "session/connection.h"
#include "session/feed_path.h"
#include "session/line_or_feed.h"
#include "session/session.h"
#include "session/source_choice.h"
#include "session/stop_aware_input.h"
#include "shown_name.h"
#include "stop_signals.h"
#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::tool {
namespace {

// The text of the config file at `path`, or nothing when there is none yet.
// Throws ConfigError when it is there but is not a config the tool can read
// (loadConfigFile's checks: a directory, a huge file, bad TOML), or is not a
// regular file at all: a FIFO or a device would be read a second time here,
// and opening a FIFO with no writer waits without end.
std::optional<std::string> existingConfigText(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    config::loadConfigFile(path);
    if (!S_ISREG(status.st_mode)) {
        throw tool::ConfigError("cannot write the config file " + path + ": not a regular file");
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        throw tool::ConfigError("cannot read the config file " + path + ": " + std::strerror(errno));
    }
    return text.str();
}

// Which file a path names and how it stood: a config changed after it was read (another editor
// during the touches) is told by a stamp that differs.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileStamp &) const = default;
};

std::optional<FileStamp> fileStamp(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileStamp{status.st_dev, status.st_ino, status.st_size,
                     static_cast<std::int64_t>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec};
}

// The config file calibrate writes into, as read before the first touch: its text (nothing for a
// file not there yet) and its stamp, taken before the text was read.
struct ConfigBeforeTouches {
    std::optional<std::string> text;
    std::optional<FileStamp> stamp;
};

ConfigBeforeTouches readConfigBeforeTouches(const std::string &path) {
    ConfigBeforeTouches read;
    read.stamp = fileStamp(path);
    read.text = existingConfigText(path);
    return read;
}

// The text the new matrix goes into: the one read before the touches, unless the file changed
// since; then it is read again, so that what another editor wrote meanwhile is kept (and a file
// that turned into one the tool cannot read is refused, as at the start).
std::optional<std::string> configTextToWriteInto(const std::string &path, const ConfigBeforeTouches &read) {
    if (fileStamp(path) == read.stamp) {
        return read.text;
    }
    return existingConfigText(path);
}

// The tool's config as calibrate leaves it: the file it is written to
// (`existing`, its text as the run read it before the first touch) with the
// new matrix and this run's device (`device`, "" for none) and orientation,
// its other keys kept; a new file (or standard output) starts from the config
// the run read.
std::string configForm(const ToolOptions &options, const std::optional<std::string> &existing,
                       const std::string &device, const calibration::CalibrationFit &fit) {
    config::CalibrationUpdate update;
    if (!device.empty()) {
        update.device = device;
    }
    update.orientation = options.orientation;
    update.calibrationSection = config::configCalibrationSection(fit.matrix, &fit);
    return config::updatedConfigText(existing, options.writeConfigPath, options.config, update);
}

// Whether the config can name `device`: TOML is UTF-8 throughout, and a config with other bytes in
// it cannot be read again, nor a service on it start. Refused with one line (exit 2) otherwise,
// before any touch is asked for.
bool configCanName(const ToolOptions &options, const std::string &device, int *exitCode) {
    if (options.writeConfigPath.empty() || runtime::isValidUtf8(device)) {
        return true;
    }
    *exitCode =
        fail(kExitUsage, "cannot write " + device + " into " + options.writeConfigPath +
                             ": the device's path is not valid UTF-8, which a config cannot hold; "
                             "give a name of it that is (a link to it, or its /dev/serial/by-id/ name)");
    return false;
}

// The monitor the marks were shown on, within its screen; none for the terminal's marks, which
// span whatever the touchscreen is mapped to.
struct CalibratedOn {
    screen::Monitor monitor;
    int screenWidth = 0;
    int screenHeight = 0;
};

// The udev rule and the X snippet match the virtual touchscreen of `port`, the port calibrated:
// each controller's calibration is its own touchscreen's. Without a port (a simulated controller,
// a replay) they match every elo-touch touchscreen: udev's pattern with a '*' after the name, X's
// MatchProduct, which takes any name that holds it.
int writeForms(const ToolOptions &options, const ConfigBeforeTouches &existingConfig,
               const std::string &device, const std::string &port, const calibration::CalibrationFit &fit,
               const std::optional<CalibratedOn> &on) {
    const std::string touchscreen = evdev::touchscreenNameFor(port);
    const std::string udev =
        config::udevCalibrationRule(fit.matrix, port.empty() ? touchscreen + "*" : touchscreen);
    const std::string xorg =
        on ? screen::xorgCalibrationSnippetForMonitor(fit.matrix, on->monitor.area, on->screenWidth,
                                                      on->screenHeight, touchscreen)
           : config::xorgCalibrationSnippet(fit.matrix, touchscreen);
    std::string config;
    try {
        const std::optional<std::string> existing =
            options.writeConfigPath.empty() ? std::nullopt
                                            : configTextToWriteInto(options.writeConfigPath, existingConfig);
        config = configForm(options, existing, device, fit);
    } catch (const tool::ConfigError &error) {
        return fail(kExitUsage, error.what());
    }
    // `where` says where a form printed on standard output goes; a form written names its file.
    const struct {
        const std::string &path;
        const std::string &text;
        const char *what;
        const char *where;
    } forms[] = {
        {options.udevRulePath, udev, "udev rule (libinput applies it: Wayland, and X with libinput)", ""},
        {options.xorgSnippetPath, xorg, "X config snippet (the X server applies it)", ""},
        {options.writeConfigPath, config, "elo-touch config (elo-touch applies it)",
         ", for /etc/elo-touch/elo-touch.conf"},
    };
    bool anyFile = false;
    for (const auto &form : forms) {
        if (form.path.empty()) {
            continue;
        }
        anyFile = true;
        try {
            config::writeWholeFile(form.path, form.text);
        } catch (const tool::ToolError &error) {
            return fail(kExitDevice, error.what());
        }
        std::cerr << "Wrote the " << form.what << " to " << form.path << ".\n";
    }
    if (!anyFile) {
        std::cerr << "Use one of the three forms below, not several.\n";
        for (const auto &form : forms) {
            std::cout << "# ---- " << form.what << form.where << "\n" << form.text;
            if (!form.text.empty() && form.text.back() != '\n') {
                std::cout << "\n";
            }
        }
        std::cout << std::flush;
        if (!std::cout) {
            return fail(kExitDevice, "standard output: cannot write the calibration");
        }
    }
    return kExitOk;
}

// The end of a calibration that fitted nothing to keep: a stop, or the user's own.
int notCompleted() {
    return fail(kExitNotConfigured, "calibration not completed; nothing written");
}

// With several monitors and no --output: lists them and asks which, on the terminal. Nothing when
// the answer names none of them (or there is no answer).
std::optional<screen::Monitor> askForMonitor(const std::vector<screen::Monitor> &monitors) {
    std::cerr << "The display has " << monitors.size() << " monitors:\n";
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        std::cerr << "  " << i + 1 << ")" << screen::describeMonitors(std::span(&monitors[i], 1)).substr(1);
    }
    std::cerr << "Which one is the touchscreen's? Its number or name, then Enter (or use --output NAME): "
              << std::flush;
    // Read a byte at a time from the descriptor itself: the window reads the answers after this
    // one from it too, and a buffered stream would take them away. A stop ends the wait.
    tool::StopAwareInput input(STDIN_FILENO, runtime::stopSignalDescriptor(), 1);
    std::istream in(&input);
    std::string answer;
    if (!std::getline(in, answer)) {
        std::cerr << "\n";  // no Enter came: the prompt's line ends before the next line
        // A stop chooses nothing, whatever was typed before it.
        if (answer.empty() || runtime::receivedStopSignal() != 0) {
            return std::nullopt;
        }
    }
    answer.erase(0, answer.find_first_not_of(" \t\r"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (answer == monitors[i].name || answer == std::to_string(i + 1)) {
            return monitors[i];
        }
    }
    return std::nullopt;
}

// The window of the marks over the touchscreen's monitor. Nothing, after one line that says why,
// where no display can be opened: the marks are then named on the terminal. Sets *exitCode when
// the monitor cannot be chosen, which ends the calibration.
struct MarkWindow {
    std::unique_ptr<screen::Display> display;
    std::unique_ptr<screen::Window> window;
};
std::optional<MarkWindow> openMarkWindow(const ToolOptions &options, int *exitCode) {
    MarkWindow result;
    std::string problem;
    result.display = screen::Display::open(&problem);
    if (!result.display) {
        notice("no display to show the marks on (" + problem + "); naming them here instead");
        return std::nullopt;
    }
    const std::vector<screen::Monitor> &monitors = result.display->layout().monitors;
    screen::MonitorChoice choice = screen::chooseMonitor(monitors, options.outputName);
    if (!choice.monitor && options.outputName.empty() && monitors.size() > 1) {
        choice.monitor = askForMonitor(monitors);
        if (!choice.monitor) {
            *exitCode =
                runtime::receivedStopSignal() != 0 ? notCompleted() : fail(kExitUsage, choice.problem);
            return std::nullopt;
        }
    }
    if (!choice.monitor) {
        *exitCode = fail(kExitUsage, choice.problem);
        return std::nullopt;
    }
    result.window = screen::Window::open(*result.display, *choice.monitor, "elo-touch calibrate", &problem);
    if (!result.window) {
        notice(problem + "; naming the marks here instead");
        return std::nullopt;
    }
    return result;
}

// Two names of one file: the same file when both are there, else the same absolute path.
bool sameFile(const std::string &a, const std::string &b) {
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) {
        return true;
    }
    return std::filesystem::absolute(a, error).lexically_normal() ==
           std::filesystem::absolute(b, error).lexically_normal();
}

// After a calibration through a running elo-touch's feed: the config just written is the one it
// reads, so it is asked to read it again (no restart); or, without --write-config, the one line
// on how the new matrix reaches it.
int applyToRunningTool(const ToolOptions &options, runtime::FeedDevice &feed) {
    const runtime::FeedHeader &header = feed.header();
    const std::string unit = header.device.empty() ? "elo-touch@….service" : serviceUnitOf(header.device);
    if (header.config.empty()) {
        notice(
            "the running elo-touch applies no calibration (it runs with --no-calibration): the new one "
            "does not reach it");
        return kExitOk;
    }
    if (options.writeConfigPath.empty()) {
        notice("to apply it to the running elo-touch, which reads " + header.config +
               ": calibrate again with --write-config " + header.config +
               ", or put the config form's [calibration] there and run 'sudo systemctl reload " + unit + "'");
        return kExitOk;
    }
    std::string error;
    const std::optional<runtime::FeedReloadAnswer> answer = feed.requestAnsweredReload(&error);
    if (!answer) {
        return fail(kExitDevice, "cannot learn whether the running elo-touch read its config again (" +
                                     error + "): run 'sudo systemctl reload " + unit + "'");
    }
    const std::string other = sameFile(options.writeConfigPath, header.config)
                                  ? ""
                                  : "; warning: it reads " + header.config + ", not " +
                                        options.writeConfigPath +
                                        ": the new calibration reaches it only from that file";
    if (!answer->applied) {
        return fail(kExitDevice, "the running elo-touch refused to take " + header.config + " (it said \"" +
                                     answer->line +
                                     "\"): its touches keep what they had; once it can read "
                                     "the file, run 'sudo systemctl reload " +
                                     unit + "' or restart it" + other);
    }
    notice(
        "the running elo-touch read " + header.config +
        " again: its touches carry its orientation and calibration from the next one on, without a restart" +
        other);
    return kExitOk;
}

// The files to be written, judged before any touch is asked for: the exit when one is refused.
// The text of the config file to write into is read here, once: it is what the new matrix goes
// into.
std::optional<int> refuseFilesBeforeTouches(const ToolOptions &options, ConfigBeforeTouches *existingConfig) {
    // No file is written through another user's link.
    for (const std::string *path :
         {&options.udevRulePath, &options.xorgSnippetPath, &options.writeConfigPath}) {
        try {
            if (!path->empty()) {
                config::checkWholeFileLinks(*path);
            }
        } catch (const tool::ToolError &error) {
            return fail(kExitDevice, error.what());
        }
    }
    // A config file to write into must be one the tool can read.
    if (!options.writeConfigPath.empty()) {
        try {
            *existingConfig = readConfigBeforeTouches(options.writeConfigPath);
        } catch (const tool::ConfigError &error) {
            return fail(kExitUsage, error.what());
        }
        int exitCode = kExitOk;
        if (options.mode == Mode::Device && !configCanName(options, options.devicePath, &exitCode)) {
            return exitCode;
        }
    }
    return std::nullopt;
}

// The calibration itself, on the window's marks when there is a window (which is closed after
// it, and `calibratedOn` set), else on the terminal's. `cue` is called as each touch is awaited.
calibration::CalibrationSession calibrateOnMarks(const ToolOptions &options, std::optional<MarkWindow> &marks,
                                                 tool::TouchQueue &queue, const std::function<void()> &cue,
                                                 std::optional<CalibratedOn> *calibratedOn) {
    if (marks) {
        // A stop ends the wait for a touch and the check as Esc does.
        screen::TerminalAnswers answers(STDIN_FILENO, runtime::stopSignalDescriptor());
        calibration::CalibrationSession session =
            screen::runScreenCalibration(*marks->window, queue, cue, answers, std::cerr,
                                         {options.misclick, options.touchTimeout, options.marks});
        const screen::ScreenLayout &layout = marks->display->layout();
        *calibratedOn = CalibratedOn{marks->window->monitor(), layout.width, layout.height};
        // The desktop is the user's again while the forms are written, and a display that goes
        // away from now on no longer concerns the calibration.
        marks->window.reset();
        marks->display.reset();
        return session;
    }
    const std::vector<calibration::CalibrationTarget> targets =
        calibration::calibrationTargets(options.marks);
    const calibration::TouchSource touches{
        [&] {
            queue.forgetEarlierTouches();
            cue();
        },
        [&] { return queue.take(options.touchTimeout); },
        [&] { return runtime::receivedStopSignal() != 0 || queue.lost(); },
    };
    // The answers wait for Enter; a stop signal must end that wait too.
    tool::StopAwareInput answers(STDIN_FILENO, runtime::stopSignalDescriptor());
    std::istream in(&answers);
    return calibration::runCalibrationPrompt(in, std::cerr, touches, targets, options.misclick);
}

// A fit kept: what its matrix misses of the screen, its three forms, and the running elo-touch
// whose feed it came through asked to read its config again.
int keepCalibration(const ToolOptions &options, const ConfigBeforeTouches &existingConfig,
                    runtime::FeedDevice *feed, const calibration::CalibrationFit &fit,
                    const std::optional<CalibratedOn> &calibratedOn) {
    // What the matrix misses of the screen is said here, once, where calibrating again can mend
    // it; the runs that apply it later say nothing of it.
    const std::vector<std::string> misses = touch::checkCalibrationMatrix(fit.matrix).warnings;
    if (!misses.empty()) {
        std::string text;
        for (const std::string &miss : misses) {
            text += (text.empty() ? "" : "; ") + miss;
        }
        notice("warning: " + text +
               ". The calibration is kept; if a touch must reach that part of the screen, calibrate again, "
               "touching the centre of each mark");
    }
    // The config's device: the line calibrated, or through a feed given by itself the line the
    // running elo-touch reads.
    const std::string device = options.mode == Mode::Device ? options.devicePath
                               : feed != nullptr            ? feed->header().device
                                                            : "";
    if (fit.corrected) {
        notice(
            "the udev rule and the X snippet carry the matrix only, not the correction of the screen's "
            "non-linearity: for the full calibration let the elo-touch service apply its config "
            "(evdev output, --uinput)");
    }
    const std::string port = feed != nullptr ? feed->header().device : device;
    const int written = writeForms(options, existingConfig, device, port, fit, calibratedOn);
    if (written != kExitOk || feed == nullptr) {
        return written;
    }
    return applyToRunningTool(options, *feed);
}

}  // namespace

int runCalibrate(const ToolOptions &options) {
    ConfigBeforeTouches existingConfig;
    if (const std::optional<int> refused = refuseFilesBeforeTouches(options, &existingConfig)) {
        return *refused;
    }
    int exitCode = kExitOk;
    std::optional<MarkWindow> marks;
    if (!options.noWindow) {
        marks = openMarkWindow(options, &exitCode);
        if (exitCode != kExitOk) {
            return exitCode;
        }
    }
    const std::optional<ControllerSetup> setup = prepareController(options, &exitCode);
    if (!setup) {
        return exitCode;
    }
    sim::Simulator *simulator = setup->simulator.get();
    // Oriented points: the orientation, and no calibration (the fit replaces it).
    touch::TouchPipeline pipeline(
        touch::TouchTransform{options.orientation, touch::AffineMatrix::identity()});
    // The filters make the touches steady: a spike, a bounce or the slide before the lift is not
    // taken for part of the touch on a mark.
    touch::addFilterStages(pipeline, options.filters);
    tool::TouchQueue queue;
    pipeline.addOutput(queue);
    SessionSettings settings = sessionSettings(options);
    if (simulator != nullptr) {
        settings.sourceFinished = [simulator] { return simulator->finished(); };
    }
    StreamSession stream(settings, *setup->module, pipeline);
    // A line the running elo-touch holds is read through the feed it publishes.
    const LineOrFeed source = configureSource(options, stream, setup->path);
    const int configured =
        configurationExit(source.configuration, options.mode == Mode::Device ? setup->path : "");
    if (configured >= 0) {
        return configured;
    }
    runtime::FeedDevice *feed = source.feedPath.empty() ? nullptr : stream.feed();
    noticeTouchscreenRead(portRead(options, stream));
    // A feed given by itself names its line in its header, which the config is to name.
    if (options.mode == Mode::Feed && feed != nullptr &&
        !configCanName(options, feed->header().device, &exitCode)) {
        return exitCode;
    }

    runtime::RunResult result{runtime::RunEnd::Stopped, {}, nullptr};
    const auto lineFailed = [](const runtime::RunResult &run) {
        return run.end == runtime::RunEnd::LineLost || run.end == runtime::RunEnd::EnableFailed ||
               run.end == runtime::RunEnd::HandlerFailed;
    };
    // A display lost under the marks stops the stream and waits for it to let the line go.
    std::optional<screen::StreamBesideDisplay> besideDisplay;
    if (marks) {
        besideDisplay.emplace([&stream] { stream.requestStop(); });
    }
    std::thread streaming([&] {
        const auto streamToQueue = [&] {
            result = stream.stream();
            // A lost line ends the wait at a mark at once, not at the touch timeout.
            if (lineFailed(result)) {
                queue.lose();
            } else {
                queue.close();
            }
        };
        if (besideDisplay) {
            besideDisplay->run(streamToQueue);
        } else {
            streamToQueue();
        }
    });

    const auto cueSimulator = [&] {
        if (simulator) {
            simulator->cueTouch();  // the simulated user touches once the mark is shown
        }
    };
    calibration::CalibrationSession session;
    std::optional<CalibratedOn> calibratedOn;
    try {
        session = calibrateOnMarks(options, marks, queue, cueSimulator, &calibratedOn);
    } catch (...) {
        stream.requestStop();
        streaming.join();
        throw;
    }
    stream.requestStop();
    streaming.join();

    const bool fitted = session.outcome == calibration::CalibrationOutcome::Fitted && session.fit;
    if (lineFailed(result)) {
        // Before the calibration was kept the loss is what ended it: its line, the exit of a device.
        if (!fitted) {
            return fail(kExitDevice, result.message);
        }
        notice(result.message);
    }
    if (!fitted) {
        return notCompleted();
    }
    return keepCalibration(options, existingConfig, feed, *session.fit, calibratedOn);
}

}  // namespace elo::tool
