#include "session/line_holders.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace elo::tool {
namespace {

std::string readFirstLine(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string nameOf(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HolderScan findHolders(dev_t device, pid_t self, const std::string &procRoot) {
    HolderScan scan;
    DIR *processes = ::opendir(procRoot.c_str());
    if (processes == nullptr) {
        return scan;
    }
    while (const dirent *entry = ::readdir(processes)) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size() || pid == self) {
            continue;
        }
        const std::string fdDir = procRoot + "/" + std::string(name) + "/fd";
        DIR *descriptors = ::opendir(fdDir.c_str());
        if (descriptors == nullptr) {
            if (errno != ENOENT && errno != ESRCH) {  // those: the process ended since the listing
                ++scan.unreadable;
            }
            continue;
        }
        bool holds = false;
        while (const dirent *fd = ::readdir(descriptors)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            struct stat status {};
            if (::stat((fdDir + "/" + fd->d_name).c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
                status.st_rdev == device) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (holds) {
            scan.holders.push_back(Holder{pid, readFirstLine(procRoot + "/" + std::string(name) + "/comm")});
        }
    }
    ::closedir(processes);
    std::sort(scan.holders.begin(), scan.holders.end(),
              [](const Holder &a, const Holder &b) { return a.pid < b.pid; });
    return scan;
}

std::string holderFix(const Holder &holder, const std::string &path) {
    const std::string &command = holder.command;
    const std::string device = nameOf(path);
    if (command == "agetty" || command == "getty" || command == "mingetty" || command == "mgetty") {
        return "a login prompt runs on the line: 'sudo systemctl disable --now serial-getty@" + device +
               ".service' (and remove console=" + device + " from the kernel command line if it is there)";
    }
    if (command == "ModemManager") {
        return "ModemManager probes serial ports: have it ignore this one with a udev rule setting "
               "ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it, or 'sudo systemctl disable --now ModemManager'";
    }
    if (command == "brltty") {
        return "brltty takes serial ports for braille displays: 'sudo systemctl disable --now brltty' or "
               "remove the brltty package";
    }
    if (command == "gpsd") {
        return "gpsd took the line for a GPS: 'sudo systemctl stop gpsd gpsd.socket' and leave " + path +
               " out of its DEVICES";
    }
    if (command == "elo-sim") {
        return "elo-sim is the simulated controller and keeps its own end of the line open: to check the "
               "simulator, run 'elo-touch doctor --simulate' instead";
    }
    if (command == "elo-touch") {
        // Not the service (holderUnit names that one): a run started by hand, ended as such.
        const std::string pid = std::to_string(holder.pid);
        return "another elo-touch runs on it already (pid " + pid +
               ", not a service): end it first (Ctrl-C in its terminal, or 'kill " + pid + "')";
    }
    return "stop " + command + " (pid " + std::to_string(holder.pid) + "), or make it leave " + path +
           " alone";
}

namespace {

// The parent of a process, from its stat ("812 (elo-touch) S 1 ..."; the command may hold
// spaces and parentheses, so the fields are counted from the last ')'); 0 when unknown.
pid_t parentOf(pid_t pid, const std::string &procRoot) {
    std::ifstream file(procRoot + "/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    return fields >> state >> parent ? static_cast<pid_t>(parent) : 0;
}

}  // namespace

std::string holderUnit(pid_t pid, const std::string &procRoot) {
    // A run started by hand sits in a session's scope, in a user's manager (a terminal of a
    // desktop: ".../user@1000.service/app.slice/...scope"), or in the cgroup of the service that
    // let the user in (a shell of ssh.service where no session is made), and none of those is
    // stopped to free a line. The service's own process sits in the service's cgroup, its last
    // element, outside every user's manager, and the service manager started it.
    std::ifstream cgroup(procRoot + "/" + std::to_string(pid) + "/cgroup");
    std::string line;
    std::string unit;
    while (std::getline(cgroup, line)) {
        // "0::/system.slice/system-elo\x2dtouch.slice/elo-touch@ttyUSB0.service"
        const std::size_t colons = line.find(':', line.find(':') + 1);
        const std::string path = colons == std::string::npos ? "" : line.substr(colons + 1);
        const std::string element = path.substr(path.rfind('/') + 1);
        if (element.size() > 8 && element.compare(element.size() - 8, 8, ".service") == 0 &&
            path.find("/user@") == std::string::npos) {
            unit = element;
        }
    }
    return !unit.empty() && parentOf(pid, procRoot) == 1 ? unit : "";
}

namespace {

// The holder a busy line is told by: a service first, then any holder but the simulator, which
// keeps its own end of a line open whoever else holds it.
std::optional<Holder> chosenHolder(const std::string &path, pid_t self, const std::string &procRoot) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return std::nullopt;
    }
    const HolderScan scan = findHolders(status.st_rdev, self, procRoot);
    if (scan.holders.empty()) {
        return std::nullopt;
    }
    const Holder *chosen = nullptr;
    for (const Holder &holder : scan.holders) {
        if (!holderUnit(holder.pid, procRoot).empty()) {
            chosen = &holder;
            break;
        }
        if (chosen == nullptr && holder.command != "elo-sim") {
            chosen = &holder;
        }
    }
    return chosen != nullptr ? *chosen : scan.holders.front();
}

}  // namespace

std::string busyLineHolder(const std::string &path, pid_t self, const std::string &procRoot) {
    const std::optional<Holder> holder = chosenHolder(path, self, procRoot);
    if (!holder) {
        return "";
    }
    const std::string unit = holderUnit(holder->pid, procRoot);
    return !unit.empty() ? unit : holder->command + " (pid " + std::to_string(holder->pid) + ")";
}

std::string busyLineAdvice(const std::string &path, pid_t self, const std::string &procRoot) {
    const std::optional<Holder> holder = chosenHolder(path, self, procRoot);
    if (!holder) {
        return "";
    }
    const std::string unit = holderUnit(holder->pid, procRoot);
    const std::string pid = std::to_string(holder->pid);
    const std::string who = unit.empty() ? holder->command + " (pid " + pid + ")"
                                         : unit + " (pid " + pid + ", " + holder->command + ")";
    return "held by " + who + ": " + holderRelease(*holder, path, procRoot);
}

std::string holderRelease(const Holder &holder, const std::string &path, const std::string &procRoot) {
    const std::string unit = holderUnit(holder.pid, procRoot);
    return !unit.empty() ? "free it with 'sudo systemctl stop " + unit + "'" : holderFix(holder, path);
}

}  // namespace elo::tool
