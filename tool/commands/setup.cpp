// elo-touch setup [PORT]: the udev rule that starts the service for a controller's port, written
// whole (tool/config/whole_file.h); udev reloaded and the port triggered; a bounded wait until the
// service is active; then the check that the controller answers through the feed the service
// publishes, and one line of result with the next step. --dry-run prints the rule and the
// commands instead; a rule that stands as it would be written is left alone, and said so;
// --remove PORT takes the rule away and stops the service.
//
// Where a display runs ($DISPLAY or $WAYLAND_DISPLAY), setup ends by asking which monitor is the
// touchscreen's: a mark on every monitor at once, each at a distance from the monitor's centre of
// its own (screen/monitor_question.h), and one touch read through the service's feed. The monitor
// touched (or the only one) gets a rule of its own for the touchscreen: on X the matrix that
// carries the monitor's place in the whole screen (as calibrate's forms carry it), on Wayland the
// output compositors such as weston read (WL_OUTPUT), with the one setting to make on the others.
//
// Without PORT the port is the one on which a controller answers the scan's probe, or one that a
// rule of setup's holds already (its service holds the line, so the probe leaves it alone).
//
// For tests (and for a system laid out differently) the places are variables:
//   ELO_TOUCH_UDEV_RULES_DIR  the rules' directory (default /etc/udev/rules.d)
//   ELO_TOUCH_UDEVADM, ELO_TOUCH_SYSTEMCTL  the programs run (default udevadm, systemctl)
//   ELO_TOUCH_SYSTEM_ROOT     where /sys, /dev and /proc are read (port_listing.h)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands/commands.h"
#include "config/calibration_output.h"
#include "config/whole_file.h"
#include "errors.h"
#include "evdev/uinput_device.h"
#include "output/touch_queue.h"
#include "ports/port_listing.h"
#include "ports/probe.h"
#include "ports/service_rule.h"
#include "screen/display.h"
#include "screen/monitor_question.h"
#include "screen/screen_layout.h"
#include "screen/wayland_outputs.h"
#include "session/connection.h"
#include "session/feed_path.h"
#include "session/messages.h"
#include "session/session.h"
#include "session/stop_aware_input.h"
#include "shown_name.h"
#include "stop_signals.h"

extern char **environ;

namespace elo::tool {
namespace {

using ports::PortFacts;
using ports::ServiceRule;

// How long the service has to become active after the trigger.
constexpr auto kActiveWait = std::chrono::seconds(15);
constexpr auto kActivePoll = std::chrono::milliseconds(100);

std::string variableOr(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string rulesDirectory() {
    return variableOr("ELO_TOUCH_UDEV_RULES_DIR", "/etc/udev/rules.d");
}

std::string quoted(const std::vector<std::string> &command) {
    std::string text;
    for (const std::string &word : command) {
        const bool plain = word.find_first_of(" '\\\"$") == std::string::npos;
        text += (text.empty() ? "" : " ") + (plain ? word : "'" + word + "'");
    }
    return text;
}

// Runs the command (no shell) and gives its exit code, its standard output in *out.
int runProgram(const std::vector<std::string> &command, std::string *out = nullptr) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char *> argv;
    for (const std::string &word : command) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    // The tool blocks its stop signals in every thread (a thread of its own takes them) and ignores
    // SIGPIPE; a child starts as a program run from the shell does, so a stop reaches it too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    bool passedOn = false;
    bool ended = spawned != 0;
    int status = 0;
    bool open = spawned == 0;
    // Read until the program ends and its output is drained (a process it left behind that holds
    // the pipe does not keep setup waiting).
    while (open) {
        // A stop sent to setup alone (SIGTERM from systemctl or kill) is passed on to the program:
        // a Ctrl-C reaches it from the terminal by itself.
        if (!passedOn && !ended && runtime::receivedStopSignal() != 0) {
            ::kill(pid, SIGTERM);
            passedOn = true;
        }
        pollfd in{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&in, 1, ended ? 0 : 100);
        if (ready > 0) {
            const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
            if (got > 0) {
                text.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            open = false;  // the end of the output, or a read error
        } else if (ended) {
            open = false;  // drained
        }
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        }
    }
    ::close(pipeFds[0]);
    if (out != nullptr) {
        *out = text;
    }
    if (spawned != 0) {
        return -1;
    }
    while (!ended && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool stopped() {
    return runtime::receivedStopSignal() != 0;
}

// A stop (SIGINT, SIGTERM) in the middle of a set-up: what stands so far, and the way on.
int stoppedAt(const std::string &what, const std::string &device) {
    return fail(kExitNotConfigured, "setup: stopped " + what + "; run 'elo-touch setup " + device +
                                        "' again to finish, or 'elo-touch setup --remove " + device +
                                        "' to undo it");
}

struct Programs {
    std::string udevadm = variableOr("ELO_TOUCH_UDEVADM", "udevadm");
    std::string systemctl = variableOr("ELO_TOUCH_SYSTEMCTL", "systemctl");
};

std::vector<std::vector<std::string>> installCommands(const Programs &programs, const PortFacts &facts) {
    return {{programs.udevadm, "control", "--reload"},
            {programs.udevadm, "trigger", "--action=add", "--subsystem-match=tty",
             "--sysname-match=" + facts.kernelName},
            {programs.udevadm, "settle", "--timeout=10"}};
}

std::string readWhole(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return file ? text.str() : "";
}

// The port's rule, with the short name its own rule gives it already, or one no other rule of
// setup's takes (for a by-id name too long for a unit).
ServiceRule ruleFor(const PortFacts &facts) {
    const std::string own = ports::serviceRuleFor(facts).fileName;
    std::vector<std::string> others;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(rulesDirectory(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name != own && name.rfind("99-elo-touch-", 0) == 0) {
            others.push_back(readWhole(entry->path().string()));
        }
    }
    return ports::serviceRuleFor(facts,
                                 ports::shortNumberFor(readWhole(rulesDirectory() + "/" + own), others));
}

bool ruleFileThere(const PortFacts &facts) {
    return std::filesystem::exists(rulesDirectory() + "/" + ports::serviceRuleFor(facts).fileName);
}

// For --remove, the port of a rule of setup's named by its device, whether or not the port is
// there now (an adapter unplugged): its by-id name, its kernel name, or the short name
// (/dev/elotouchN) its rule gives it.
std::optional<PortFacts> portOfRule(const std::string &name) {
    const std::string base = std::filesystem::path(name).filename().string();
    if (base.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator entry(rulesDirectory(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        const std::string prefix = "99-elo-touch-";
        const std::string suffix = ".rules";
        if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string ruleName = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        const std::string text = readWhole(entry->path().string());
        PortFacts facts;
        if (text.find("SYMLINK==\"serial/by-id/" + ruleName + "\"") != std::string::npos) {
            facts.byIdLinks = {ruleName};
        } else {
            facts.kernelName = ruleName;
        }
        if (ruleName == base || text.find("SYMLINK+=\"" + base + "\"") != std::string::npos) {
            return facts;
        }
    }
    return std::nullopt;
}

// The port named on the command line, by any of its names: a by-id link, /dev/NAME or NAME.
std::optional<PortFacts> namedPort(const std::string &name, const std::vector<PortFacts> &ports) {
    const std::string base = std::filesystem::path(name).filename().string();
    for (const PortFacts &facts : ports) {
        if (facts.kernelName == base) {
            return facts;
        }
        for (const std::string &link : facts.byIdLinks) {
            if (link == base) {
                return facts;
            }
        }
    }
    return std::nullopt;
}

// With controllers on several ports: lists them and asks which to set up. Nothing when the answer
// names none of them (by its number or any of its names), or no answer comes (no terminal, a stop).
std::optional<PortFacts> askForPort(const std::vector<PortFacts> &candidates) {
    std::cerr << "Controllers answer on " << candidates.size() << " ports:\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::cerr << "  " << i + 1 << ") " << runtime::shownInText(ports::stableName(candidates[i])) << "\n";
    }
    std::cerr << "Which one to set up? Its number or name, then Enter (or run 'elo-touch setup PORT'): "
              << std::flush;
    StopAwareInput input(STDIN_FILENO, runtime::stopSignalDescriptor(), 1);
    std::istream in(&input);
    std::string answer;
    const bool line = static_cast<bool>(std::getline(in, answer));
    if (!line) {
        std::cerr << "\n";  // no Enter came: the prompt's line ends before the next line
    }
    if ((!line && answer.empty()) || runtime::receivedStopSignal() != 0) {
        return std::nullopt;
    }
    answer.erase(0, answer.find_first_not_of(" \t\r"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (answer == std::to_string(i + 1)) {
            return candidates[i];
        }
    }
    return answer.empty() ? std::nullopt : namedPort(answer, candidates);
}

// The port of a setup without PORT: the one a controller answered on, or one whose rule is there
// already and whose line is held (its service runs). nullopt after the line that says why not.
std::optional<PortFacts> chosenPort(int *exitCode) {
    std::vector<PortFacts> candidates;
    for (const ports::ScannedPort &port : ports::scanPorts(ports::systemRoot())) {
        const bool answered =
            port.state.access == ports::Access::Free && port.state.reply.answer == ports::Answer::Controller;
        const bool setUp = port.state.access == ports::Access::Held && ruleFileThere(port.facts);
        if (answered || setUp) {
            candidates.push_back(port.facts);
        }
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    if (candidates.empty()) {
        *exitCode = fail(kExitNotConfigured,
                         "setup: no controller answered on any serial port; see 'elo-touch scan' for each "
                         "port's state, then 'elo-touch setup PORT'");
        return std::nullopt;
    }
    if (std::optional<PortFacts> chosen = askForPort(candidates)) {
        return chosen;
    }
    std::string names;
    for (const PortFacts &facts : candidates) {
        names += (names.empty() ? "" : ", ") + ports::stableName(facts);
    }
    *exitCode = fail(kExitUsage, "setup: controllers answer on several ports (" + names +
                                     "): which one? run 'elo-touch setup PORT' for each to set up");
    return std::nullopt;
}

bool serviceActive(const Programs &programs, const std::string &unit) {
    std::string out;
    return runProgram({programs.systemctl, "is-active", unit}, &out) == 0;
}

// Whether the controller answers the handshake through the feed of the service, within the wait.
std::string checkThroughFeed(const ToolOptions &options, const ServiceRule &rule) {
    std::string error;
    const auto module = loadModule(options, &error);
    if (!module) {
        return error;
    }
    const std::string feed = defaultFeedPath(rule.device, runtimeDirectory());
    touch::TouchPipeline pipeline;
    StreamSession session(sessionSettings(options), *module, pipeline);
    const auto deadline = std::chrono::steady_clock::now() + kActiveWait;
    Configuration outcome;
    do {
        outcome = session.configureFeed(feed);
        if (outcome.result == 0) {
            return "";
        }
        std::this_thread::sleep_for(kActivePoll);  // the service publishes once its handshake is done
    } while (std::chrono::steady_clock::now() < deadline && !stopped());
    return !outcome.openFailure.empty() ? outcome.openFailure : joinDriverLines(outcome.lines);
}

// Under sudo, the Wayland compositor of the user who ran it, where its variables did not pass
// sudo (screen/wayland_outputs.h): so the question is asked on the compositor's outputs, not on
// its Xwayland's, and the rule names the output the compositor maps a touchscreen to.
void findTheInvokingUsersCompositor() {
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *uid = std::getenv("SUDO_UID");
    if ((wayland != nullptr && *wayland != '\0') || uid == nullptr || ::geteuid() != 0) {
        return;
    }
    const std::optional<std::string> socket = screen::invokingUsersWaylandSocket("/run/user", uid);
    if (!socket) {
        return;
    }
    // An absolute path in WAYLAND_DISPLAY is the socket itself; the runtime directory is the user's,
    // as the desktop's programs have it.
    ::setenv("WAYLAND_DISPLAY", socket->c_str(), 1);
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime == nullptr || *runtime == '\0') {
        ::setenv("XDG_RUNTIME_DIR", std::filesystem::path(*socket).parent_path().c_str(), 1);
    }
}

// Whether a display runs where setup was started: X's or a Wayland compositor's.
bool displayRunning() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// The rule that maps the touchscreen to `monitor`: on X the matrix of the monitor's place in the
// whole screen (libinput's calibration matrix, which the X server's libinput driver applies);
// under a Wayland compositor the output it maps the touchscreen to. Throws ToolError for a name
// no rule can quote.
std::string monitorRuleText(const screen::Display &display, const screen::Monitor &monitor,
                            const ServiceRule &rule) {
    const screen::ScreenLayout &layout = display.layout();
    const std::string touchscreen = evdev::touchscreenNameFor(rule.device);
    const screen::PixelRect &area = monitor.area;
    std::string text = "# Written by 'elo-touch setup': the touchscreen of " + rule.device +
                       " is the one over the monitor " + runtime::shownInText(monitor.name) + " (" +
                       std::to_string(area.width) + "x" + std::to_string(area.height) + " at " +
                       std::to_string(area.x) + "," + std::to_string(area.y) +
                       ").\n# 'elo-touch setup --remove " + rule.device + "' takes it away.\n";
    if (display.driver() == "wayland") {
        return text + "# The output a compositor that reads WL_OUTPUT (weston) maps it to.\n" +
               config::udevOutputLine(monitor.name, touchscreen);
    }
    return text +
           "# The monitor's place in the whole screen, which the X server maps the touchscreen across.\n" +
           config::udevCalibrationLine(screen::monitorPlacement(area, layout.width, layout.height),
                                       touchscreen);
}

// The monitors' windows, each with its mark and the words.
void drawMarks(const std::vector<std::unique_ptr<screen::Window>> &windows) {
    const std::vector<touch::Point> marks = screen::monitorTargets(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        screen::Window &window = *windows[i];
        window.clear();
        const int x = static_cast<int>(std::lround(marks[i].x * (window.width() - 1)));
        const int y = static_cast<int>(std::lround(marks[i].y * (window.height() - 1)));
        window.mark(x, y);
        window.text(window.width() / 2, window.height() * 2 / 3,
                    {"elo-touch setup: which monitor is the touchscreen's?",
                     "On the touchscreen, touch its mark. (Esc: do not map it)"},
                    screen::kText);
        window.present();
    }
}

// The monitor touched: a mark on every monitor and one touch through the service's feed. Nothing,
// after a line that says why, when no touch came, it was ambiguous, or the windows could not open.
std::optional<std::size_t> askTouchedMonitor(const ToolOptions &options, const screen::Display &display,
                                             const ServiceRule &rule) {
    const std::vector<screen::Monitor> &monitors = display.layout().monitors;
    std::vector<std::unique_ptr<screen::Window>> windows;
    for (const screen::Monitor &monitor : monitors) {
        std::string problem;
        windows.push_back(screen::Window::open(display, monitor, "elo-touch setup", &problem));
        if (!windows.back()) {
            notice("setup: " + problem + "; the touchscreen is not mapped to a monitor");
            return std::nullopt;
        }
    }
    std::string error;
    const auto module = loadModule(options, &error);
    if (!module) {
        notice("setup: " + error + "; the touchscreen is not mapped to a monitor");
        return std::nullopt;
    }
    // Raw points: no orientation, no calibration (the distance from the centre needs neither).
    touch::TouchPipeline pipeline(
        touch::TouchTransform{touch::Orientation{}, touch::AffineMatrix::identity()});
    TouchQueue queue;
    pipeline.addOutput(queue);
    StreamSession session(sessionSettings(options), *module, pipeline);
    const Configuration configured = session.configureFeed(defaultFeedPath(rule.device, runtimeDirectory()));
    if (configured.result != 0) {
        notice(
            "setup: the service's feed cannot be read (" +
            (!configured.openFailure.empty() ? configured.openFailure : joinDriverLines(configured.lines)) +
            "); the touchscreen is not mapped to a monitor");
        return std::nullopt;
    }
    std::thread streaming([&] {
        const runtime::RunResult result = session.stream();
        if (result.end == runtime::RunEnd::LineLost || result.end == runtime::RunEnd::EnableFailed ||
            result.end == runtime::RunEnd::HandlerFailed) {
            queue.lose();
        } else {
            queue.close();
        }
    });
    drawMarks(windows);
    queue.forgetEarlierTouches();
    std::cerr << "setup: a mark is on each of the " << monitors.size()
              << " monitors: touch the one on the touchscreen (Esc in a window: do not map it)\n"
              << std::flush;
    std::optional<calibration::HeldTouch> touched;
    const auto deadline = std::chrono::steady_clock::now() + options.touchTimeout;
    std::string why = "no touch came within " + std::to_string(options.touchTimeout.count() / 1000) + " s";
    while (std::chrono::steady_clock::now() < deadline) {
        bool exposed = false;
        if (windows.front()->poll(50, &exposed) == screen::Key::Quit || runtime::receivedStopSignal() != 0) {
            why = "not asked to";
            break;
        }
        if (exposed) {
            drawMarks(windows);
        }
        if ((touched = queue.take(std::chrono::milliseconds(0)))) {
            break;
        }
        if (queue.lost()) {
            why = "the service's feed ended";
            break;
        }
    }
    session.requestStop();
    streaming.join();
    windows.clear();
    if (!touched) {
        notice("setup: " + why + "; the touchscreen is not mapped to a monitor");
        return std::nullopt;
    }
    const screen::TouchedMonitor answer = screen::monitorTouched(monitors.size(), touched->point);
    if (!answer.index) {
        notice("setup: " + answer.problem +
               ": the touchscreen is not mapped to a monitor; to be asked again, run 'sudo elo-touch setup "
               "--remove " +
               rule.device + "' and setup again, or calibrate on its monitor with --output NAME");
    }
    return answer.index;
}

// The settings that map the touchscreen to the output on the desktops whose compositors read no
// udev property for it.
void printWaylandSettings(const screen::Monitor &monitor, const ServiceRule &rule) {
    const std::string touchscreen = evdev::touchscreenNameFor(rule.device);
    std::string swayName = touchscreen;
    for (char &c : swayName) {
        c = c == ' ' ? '_' : c;
    }
    const std::string output = runtime::shownInText(monitor.name);
    std::cout << "setup: where the compositor reads no WL_OUTPUT, make the one setting:\n"
              << "  GNOME: gsettings set org.gnome.desktop.peripherals.touchscreen:"
                 "/org/gnome/desktop/peripherals/touchscreens/0000:0000/ output \"['VENDOR', 'PRODUCT', "
                 "'SERIAL']\" (the monitor "
              << output << "'s, as 'gnome-monitor-config list' names it)\n"
              << "  KDE: System Settings, Touchscreen, " << runtime::shownInText(touchscreen)
              << ": Target display " << output << "\n"
              << "  sway: input 0:0:" << runtime::shownInText(swayName) << " map_to_output " << output
              << "\n";
}

// The end of a setup where a display runs: the monitor that is the touchscreen's, its rule written
// (or, with --dry-run, printed for each monitor), and the next step.
int mapToMonitor(const ToolOptions &options, const Programs &programs, const ServiceRule &rule) {
    const std::string next = "elo-touch calibrate --device " + rule.device;
    findTheInvokingUsersCompositor();
    if (!displayRunning()) {
        notice(
            "setup: no display runs here (neither $DISPLAY nor $WAYLAND_DISPLAY is set): the touchscreen is "
            "not mapped to a monitor");
        if (!options.setupDryRun) {
            std::cout << "setup: " << rule.unit
                      << " is active and the controller answers through its feed; next: " << next << "\n"
                      << std::flush;
        }
        return kExitOk;
    }
    std::string problem;
    const std::unique_ptr<screen::Display> display = screen::Display::open(&problem);
    if (!display || display->layout().monitors.empty()) {
        notice("setup: no display to ask on (" + (display ? "it has no monitor" : problem) +
               "): the touchscreen is not mapped to a monitor");
        if (!options.setupDryRun) {
            std::cout << "setup: " << rule.unit
                      << " is active and the controller answers through its feed; next: " << next << "\n"
                      << std::flush;
        }
        return kExitOk;
    }
    const std::vector<screen::Monitor> &monitors = display->layout().monitors;
    const std::string path = rulesDirectory() + "/" + rule.monitorFileName;
    if (options.setupDryRun) {
        std::cout << "then, on the display's " << monitors.size()
                  << (monitors.size() == 1 ? " monitor, write "
                                           : " monitors, a mark on each, and for the one touched write ")
                  << path << ":\n";
        for (const screen::Monitor &monitor : monitors) {
            try {
                std::cout << (monitors.size() == 1 ? ""
                                                   : "  for " + runtime::shownInText(monitor.name) + ":\n")
                          << monitorRuleText(*display, monitor, rule);
            } catch (const ToolError &error) {
                std::cout << "  (" << error.what() << ")\n";
            }
        }
        std::cout << "and run:\n  " << quoted({programs.udevadm, "control", "--reload"}) << "\n  "
                  << quoted({programs.udevadm, "trigger", "--action=change", "--subsystem-match=input"})
                  << "\n"
                  << std::flush;
        return kExitOk;
    }
    std::cout << "setup: " << rule.unit << " is active and the controller answers through its feed\n"
              << std::flush;
    std::optional<std::size_t> index;
    if (monitors.size() == 1) {
        index = 0;
    } else {
        index = askTouchedMonitor(options, *display, rule);
    }
    if (!index) {
        std::cout << "setup: next: " << next << " --output NAME (the touchscreen's monitor, one of:\n"
                  << screen::describeMonitors(monitors) << ")\n"
                  << std::flush;
        return kExitOk;
    }
    const screen::Monitor &monitor = monitors[*index];
    try {
        config::writeWholeFile(path, monitorRuleText(*display, monitor, rule));
    } catch (const ToolError &error) {
        return fail(kExitDevice, error.what());
    }
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{programs.udevadm, "control", "--reload"},
          std::vector<std::string>{programs.udevadm, "trigger", "--action=change",
                                   "--subsystem-match=input"}}) {
        if (const int code = runProgram(command); code != 0) {
            return fail(kExitDevice, "setup: '" + quoted(command) + "' failed (exit " + std::to_string(code) +
                                         "); the rule is written: " + path);
        }
    }
    const std::string shown = runtime::shownInText(monitor.name);
    std::cout << "setup: the touchscreen is the monitor " << shown << "'s: " << path << " maps it there"
              << (display->driver() == "wayland" ? " for compositors that read WL_OUTPUT" : "") << "\n";
    if (display->driver() == "wayland") {
        printWaylandSettings(monitor, rule);
    } else {
        std::cout << "setup: once calibrate's X snippet is installed, which carries the monitor's place too, "
                     "remove "
                  << path << "\n";
    }
    std::cout << "setup: next: " << next << " --output " << shown << "\n" << std::flush;
    return kExitOk;
}

int install(const ToolOptions &options, const PortFacts &facts, const ServiceRule &rule) {
    const Programs programs;
    const std::string path = rulesDirectory() + "/" + rule.fileName;
    const bool standing = readWhole(path) == rule.text;
    const bool active = standing && serviceActive(programs, rule.unit);
    if (standing && !active && !options.setupDryRun) {
        // A run before wrote the rule and was stopped, or its service did not start: the rule is
        // left as it stands, and udev, the service and its check are gone through again.
        std::cout << "setup: " << path << " stands as it would be written, but " << rule.unit
                  << " is not active: starting it again\n"
                  << std::flush;
    } else if (standing) {
        std::cout << "setup: " << path << " stands as it would be written: nothing to change (" << rule.unit
                  << (active ? " is active" : " is not active") << ")\n"
                  << std::flush;
        // A first run without a display (a console, ssh) left the touchscreen unmapped: run again from
        // the desktop, setup asks the monitor then. A monitor's rule that stands is left alone.
        findTheInvokingUsersCompositor();
        if (active && displayRunning() &&
            !std::filesystem::exists(rulesDirectory() + "/" + rule.monitorFileName)) {
            return mapToMonitor(options, programs, rule);
        }
        return kExitOk;
    }
    if (options.setupDryRun) {
        std::cout << "setup --dry-run: would write " << path << ":\n" << rule.text << "then run:\n";
        for (const auto &command : installCommands(programs, facts)) {
            std::cout << "  " << quoted(command) << "\n";
        }
        std::cout << "  " << quoted({programs.systemctl, "is-active", rule.unit}) << " (until active, "
                  << kActiveWait.count() << " s at most)\n"
                  << std::flush;
        return mapToMonitor(options, programs, rule);
    }
    if (stopped()) {
        return stoppedAt("before the rule was written: nothing is changed", rule.device);
    }
    if (!standing) {
        try {
            config::writeWholeFile(path, rule.text);
        } catch (const ToolError &error) {
            return fail(kExitDevice, error.what());
        }
    }
    for (const auto &command : installCommands(programs, facts)) {
        if (stopped()) {
            return stoppedAt("with the rule written (" + path + ") before '" + quoted(command) + "'",
                             rule.device);
        }
        if (const int code = runProgram(command); code != 0) {
            if (stopped()) {
                return stoppedAt("with the rule written (" + path + ") during '" + quoted(command) + "'",
                                 rule.device);
            }
            return fail(kExitDevice, "setup: '" + quoted(command) + "' failed (exit " + std::to_string(code) +
                                         "); the rule is written: " + path);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kActiveWait;
    while (!serviceActive(programs, rule.unit)) {
        if (stopped()) {
            return stoppedAt("with the rule written (" + path + ") while " + rule.unit + " was starting",
                             rule.device);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(kExitDevice, "setup: " + rule.unit + " did not become active within " +
                                         std::to_string(kActiveWait.count()) + " s: see 'systemctl status " +
                                         rule.unit + "' and 'elo-touch doctor --device " + rule.device + "'");
        }
        std::this_thread::sleep_for(kActivePoll);
    }
    const std::string failure = checkThroughFeed(options, rule);
    if (stopped()) {
        return stoppedAt("with " + rule.unit + " active, before its check through the feed", rule.device);
    }
    if (!failure.empty()) {
        return fail(kExitNotConfigured, "setup: " + rule.unit +
                                            " is active, but no controller answers through its feed: " +
                                            failure + "; see 'journalctl -u " + rule.unit + "'");
    }
    return mapToMonitor(options, programs, rule);
}

int remove(const ToolOptions &options, const ServiceRule &rule) {
    const Programs programs;
    const std::string path = rulesDirectory() + "/" + rule.fileName;
    const std::vector<std::vector<std::string>> commands = {{programs.systemctl, "stop", rule.unit},
                                                            {programs.udevadm, "control", "--reload"}};
    if (!std::filesystem::exists(path)) {
        std::cout << "setup --remove: there is no " << path << ": nothing to take away\n" << std::flush;
        return kExitOk;
    }
    if (options.setupDryRun) {
        const std::string monitorPath = rulesDirectory() + "/" + rule.monitorFileName;
        std::cout << "setup --remove --dry-run: would remove " << path
                  << (std::filesystem::exists(monitorPath) ? " and " + monitorPath : "") << ", then run:\n";
        for (const auto &command : commands) {
            std::cout << "  " << quoted(command) << "\n";
        }
        std::cout << std::flush;
        return kExitOk;
    }
    std::error_code error;
    if (!std::filesystem::remove(path, error) && error) {
        return fail(kExitDevice, path + ": " + error.message());
    }
    const std::string monitorPath = rulesDirectory() + "/" + rule.monitorFileName;
    const bool monitorRemoved = std::filesystem::remove(monitorPath, error);
    if (!monitorRemoved && error) {
        return fail(kExitDevice, monitorPath + ": " + error.message());
    }
    for (const auto &command : commands) {
        if (const int code = runProgram(command); code != 0) {
            return fail(kExitDevice, "setup --remove: '" + quoted(command) + "' failed (exit " +
                                         std::to_string(code) + "); the rule is gone: " + path);
        }
    }
    std::cout << "setup --remove: " << path << (monitorRemoved ? " and " + monitorPath : "")
              << " removed and " << rule.unit << " stopped\n"
              << std::flush;
    return kExitOk;
}

}  // namespace

int runSetup(const ToolOptions &options) {
    int exitCode = kExitOk;
    std::optional<PortFacts> facts;
    if (options.setupPort.empty()) {
        facts = chosenPort(&exitCode);
    } else {
        facts = namedPort(options.setupPort, ports::listPorts(ports::systemRoot()));
        if (!facts && options.setupRemove) {
            facts = portOfRule(options.setupPort);
        }
        if (!facts) {
            return fail(kExitUsage, "setup: " + options.setupPort +
                                        " is no serial port of this machine; see 'elo-touch scan'");
        }
    }
    if (!facts) {
        return exitCode;
    }
    const ServiceRule rule = ruleFor(*facts);
    if (!options.setupRemove && !options.setupPort.empty()) {
        // A port named here is looked at as the scan looks at every port: the console's, or one
        // another program holds (a getty, a terminal program), gets no rule, whose service would
        // fight that program for the line. Our own service's is set up again as it stands.
        const std::string root = ports::systemRoot();
        const std::vector<std::string> consoles = ports::consolePorts(root);
        if (std::find(consoles.begin(), consoles.end(), facts->kernelName) != consoles.end()) {
            return fail(kExitUsage, "setup: " + options.setupPort +
                                        " carries the kernel's console: no service is set up on it");
        }
        const ports::PortState state =
            ports::probePort(ports::portNode(root, facts->kernelName), root + "/proc");
        if (state.access == ports::Access::Held && !state.ourService) {
            return fail(kExitDevice, "setup: " + options.setupPort + " is held" +
                                         (state.holder.empty() ? "" : " by " + state.holder) + " (" +
                                         state.why + "): no service is set up on it while it is");
        }
    }
    return options.setupRemove ? remove(options, rule) : install(options, *facts, rule);
}

}  // namespace elo::tool
