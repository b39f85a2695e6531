// elo-touch setup [PORT]: the udev rule that starts the service for a controller's port, written
// whole (tool/config/whole_file.h); udev reloaded and the port triggered; a bounded wait until the
// service is active; then the check that the controller answers through the feed the service
// publishes, and one line of result with the next step. --dry-run prints the rule and the
// commands instead; a rule that stands as it would be written is left alone, and said so;
// --remove PORT takes the rule away and stops the service.
//
// Without PORT the port is the one on which a controller answers the scan's probe, or one that a
// rule of setup's holds already (its service holds the line, so the probe leaves it alone).
//
// For tests (and for a system laid out differently) the places are variables:
//   ELO_TOUCH_UDEV_RULES_DIR  the rules' directory (default /etc/udev/rules.d)
//   ELO_TOUCH_UDEVADM, ELO_TOUCH_SYSTEMCTL  the programs run (default udevadm, systemctl)
//   ELO_TOUCH_SYSTEM_ROOT     where /sys, /dev and /proc are read (port_listing.h)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands/commands.h"
#include "config/whole_file.h"
#include "errors.h"
#include "ports/port_listing.h"
#include "ports/probe.h"
#include "ports/service_rule.h"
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
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; spawned == 0 && (got = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    if (out != nullptr) {
        *out = text;
    }
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    } while (std::chrono::steady_clock::now() < deadline);
    return !outcome.openFailure.empty() ? outcome.openFailure : joinDriverLines(outcome.lines);
}

int install(const ToolOptions &options, const PortFacts &facts, const ServiceRule &rule) {
    const Programs programs;
    const std::string path = rulesDirectory() + "/" + rule.fileName;
    if (readWhole(path) == rule.text) {
        std::cout << "setup: " << path << " stands as it would be written: nothing to change (" << rule.unit
                  << (serviceActive(programs, rule.unit) ? " is active" : " is not active") << ")\n"
                  << std::flush;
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
        return kExitOk;
    }
    try {
        config::writeWholeFile(path, rule.text);
    } catch (const ToolError &error) {
        return fail(kExitDevice, error.what());
    }
    for (const auto &command : installCommands(programs, facts)) {
        if (const int code = runProgram(command); code != 0) {
            return fail(kExitDevice, "setup: '" + quoted(command) + "' failed (exit " + std::to_string(code) +
                                         "); the rule is written: " + path);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kActiveWait;
    while (!serviceActive(programs, rule.unit)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(kExitDevice, "setup: " + rule.unit + " did not become active within " +
                                         std::to_string(kActiveWait.count()) + " s: see 'systemctl status " +
                                         rule.unit + "' and 'elo-touch doctor --device " + rule.device + "'");
        }
        std::this_thread::sleep_for(kActivePoll);
    }
    if (const std::string failure = checkThroughFeed(options, rule); !failure.empty()) {
        return fail(kExitNotConfigured, "setup: " + rule.unit +
                                            " is active, but no controller answers through its feed: " +
                                            failure + "; see 'journalctl -u " + rule.unit + "'");
    }
    std::cout << "setup: " << rule.unit << " is active and the controller answers through its feed; next: "
              << "elo-touch calibrate --device " << rule.device << "\n"
              << std::flush;
    return kExitOk;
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
        std::cout << "setup --remove --dry-run: would remove " << path << ", then run:\n";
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
    for (const auto &command : commands) {
        if (const int code = runProgram(command); code != 0) {
            return fail(kExitDevice, "setup --remove: '" + quoted(command) + "' failed (exit " +
                                         std::to_string(code) + "); the rule is gone: " + path);
        }
    }
    std::cout << "setup --remove: " << path << " removed and " << rule.unit << " stopped\n" << std::flush;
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
        if (!facts) {
            return fail(kExitUsage, "setup: " + options.setupPort +
                                        " is no serial port of this machine; see 'elo-touch scan'");
        }
    }
    if (!facts) {
        return exitCode;
    }
    const ServiceRule rule = ruleFor(*facts);
    return options.setupRemove ? remove(options, rule) : install(options, *facts, rule);
}

}  // namespace elo::tool
