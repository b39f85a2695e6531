/*
 * Works out who may use a serial device node, which driver serves it and which process holds it,
 * and words the findings and remedies for the user. The permission side is computed from values
 * passed in. The holder side reads a proc tree under a root given by the caller: it scans the
 * descriptors of the processes, picks one holder to name, and asks whether a systemd service owns
 * it, since a service is stopped through its unit and other programs by advice that depends on
 * their command name. Nothing is kept between calls, so each answer reflects the processes at that
 * moment.
 */
#include "doctor_checks.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "shown_name.h"

namespace elo::tool {
namespace {

constexpr mode_t kReadWrite = 06;  // the read and write bits of one class (other), shifted per class

// Both bits must be set: mode 0660 shifted by 3 leaves 6 in the low bits and passes, while 0640
// leaves 4, read only, and does not.
bool classAllows(mode_t mode, int shift) {
    return ((mode >> shift) & kReadWrite) == kReadWrite;
}

constexpr int kOwnerShift = 6;
constexpr int kGroupShift = 3;
constexpr int kOtherShift = 0;

// "188" or "136-143".
bool parseRange(std::string_view text, unsigned &first, unsigned &last) {
    // Without a dash the whole text serves as both ends, so "188" gives 188 to 188. With one, the
    // split is at the first dash, so "1-2-3" leaves "2-3" as the upper end, which does not parse
    // to its end and is refused.
    const std::size_t dash = text.find('-');
    const std::string_view low = text.substr(0, dash);
    const std::string_view high = dash == std::string_view::npos ? low : text.substr(dash + 1);
    const auto parse = [](std::string_view digits, unsigned &value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
    };
    return parse(low, first) && parse(high, last) && first <= last;
}

// Gives the line without its newline, or an empty string when the file cannot be opened, as when a
// process ends before its name is read.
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

// A passing or skipped check never prints its fix, even when one is set. The result always ends in
// a newline, for example "[FAIL] 3. title: detail" with the fix on a line of its own.
std::string formatCheck(int number, std::string_view title, const CheckResult &result) {
    const char *word = result.verdict == Verdict::Pass   ? "PASS"
                       : result.verdict == Verdict::Fail ? "FAIL"
                                                         : "SKIP";
    std::string text = "[" + std::string(word) + "] " + std::to_string(number) + ". " + std::string(title);
    // The detail and the fix name the device and the holders, which may hold any byte.
    if (!result.detail.empty()) {
        text += ": " + runtime::shownInText(result.detail);
    }
    text += "\n";
    if (result.verdict == Verdict::Fail && !result.fix.empty()) {
        // Seven spaces, the width of "[FAIL] ", put the fix under the check's number.
        text += "       fix: " + runtime::shownInText(result.fix) + "\n";
    }
    return text;
}

std::vector<TtyDriver> parseTtyDrivers(std::string_view text) {
    std::vector<TtyDriver> drivers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        TtyDriver driver;
        std::string major;
        std::string minor;
        // Only the first four fields are read, and whatever follows them is ignored. A line with
        // fewer is skipped, as is one whose numbers do not parse, so one odd line does not cost
        // the rest of the table.
        if (!(fields >> driver.name >> driver.node >> major >> minor)) {
            continue;
        }
        if (parseRange(major, driver.majorFirst, driver.majorLast) &&
            parseRange(minor, driver.minorFirst, driver.minorLast)) {
            drivers.push_back(std::move(driver));
        }
    }
    return drivers;
}

// Both numbers must lie in the driver's ranges, ends included, because drivers can share a major
// and differ only in their minors. The first match in table order wins.
std::optional<TtyDriver> ttyDriverOf(const std::vector<TtyDriver> &drivers, unsigned major, unsigned minor) {
    for (const TtyDriver &driver : drivers) {
        if (major >= driver.majorFirst && major <= driver.majorLast && minor >= driver.minorFirst &&
            minor <= driver.minorLast) {
            return driver;
        }
    }
    return std::nullopt;
}

// Follows the kernel's order of owner, group, other, where the first class that fits the user
// decides alone. The result is the reason for the access, or nothing when it is refused.
std::optional<std::string> accessGrantedBy(const NodeAccess &node, const UserAccess &user) {
    if (user.uid == 0) {
        return "you are root";
    }
    if (user.uid == node.owner) {
        // The owner's bits alone decide for the owner, whatever the group's say.
        return classAllows(node.mode, kOwnerShift) ? std::optional<std::string>("you own it") : std::nullopt;
    }
    const bool inGroup = std::find(user.groups.begin(), user.groups.end(), node.group) != user.groups.end();
    if (inGroup) {
        if (classAllows(node.mode, kGroupShift)) {
            return "the group " + (node.groupName.empty() ? std::to_string(node.group) : node.groupName) +
                   " grants it and you are in it";
        }
        // No fall through to the other bits: with mode 0606 a member of the group is refused
        // although everyone else gets in.
        return std::nullopt;
    }
    if (classAllows(node.mode, kOtherShift)) {
        return std::string("everyone may");
    }
    return std::nullopt;
}

std::string accessFix(const NodeAccess &node, const UserAccess &user, const std::string &path) {
    const std::string group = node.groupName.empty() ? std::to_string(node.group) : node.groupName;
    // Group 0 is never suggested, since joining root's group would grant far more than this
    // device; such a node gets the udev rule advice below instead.
    if (node.group != 0 && classAllows(node.mode, kGroupShift)) {
        // The user is listed in the group, but group membership is taken on at login, so joining
        // again would change nothing and only a new session helps.
        if (user.listedInNodeGroup) {
            return "you are a member of " + group +
                   " already, but this session does not have the group yet: log out and in again (or run "
                   "'newgrp " +
                   group + "')";
        }
        return "the group " + group + " grants read and write: join it with 'sudo usermod -aG " + group +
               " " + (user.userName.empty() ? "$USER" : user.userName) + "', then log out and in again";
    }
    // The package's group for the controller's tty, which its example udev rule gives it.
    return "no group grants read and write on " + path +
           ": give it the group elo-touch with the controller's udev rule (GROUP=\"elo-touch\", "
           "MODE=\"0660\", as /usr/share/doc/elo-touch/examples/99-elo-touch.rules.example does), then join "
           "it with 'sudo usermod -aG elo-touch " +
           (user.userName.empty() ? "$USER" : user.userName) + "' and log out and in again";
}

// Builds the form `ls -l` shows: mode 0660 gives "crw-rw----", then a space and "owner:group",
// with a number where a name is empty. The leading "c" is fixed, so the node is taken to be a
// character device.
std::string describeNode(const NodeAccess &node) {
    std::string text = "c";
    const char *letters = "rwxrwxrwx";
    // Bit 8 is the owner's read bit and pairs with the first letter; bit 0 is the others' execute
    // bit and pairs with the last.
    for (int bit = 8; bit >= 0; --bit) {
        text += (node.mode & (1u << bit)) != 0 ? letters[8 - bit] : '-';
    }
    text += " " + (node.ownerName.empty() ? std::to_string(node.owner) : node.ownerName) + ":" +
            (node.groupName.empty() ? std::to_string(node.group) : node.groupName);
    return text;
}

// Finds the processes, other than `self`, that have the device open. Those whose descriptors may
// not be listed are counted in `unreadable`, so that the caller can tell "nobody" from "nobody
// visible".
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
        // Only names that are a number to their last character are processes; this passes over the
        // other entries of proc, such as "self" and "tty".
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
            // stat() follows the descriptor's link to the open file, and the comparison is by
            // device number, not by path, so a holder that opened the line through a symbolic link
            // or another node is found too. The type is checked because a block device may carry
            // the same number.
            if (::stat((fdDir + "/" + fd->d_name).c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
                status.st_rdev == device) {
                holds = true;
                break;
            }
        }
        ::closedir(descriptors);
        if (holds) {
            // `name` still points into the directory entry, so it must be used before the next
            // readdir() on `processes`.
            scan.holders.push_back(Holder{pid, readFirstLine(procRoot + "/" + std::string(name) + "/comm")});
        }
    }
    ::closedir(processes);
    // readdir() promises no order. Sorting by pid keeps the report steady and lets chosenHolder()
    // prefer the lowest pid among equals.
    std::sort(scan.holders.begin(), scan.holders.end(),
              [](const Holder &a, const Holder &b) { return a.pid < b.pid; });
    return scan;
}

// Claims that nobody has the line open only when no process was unreadable; otherwise the count of
// hidden ones is given, and only a user who is not root is told to try as root.
std::string noHolderDetail(const HolderScan &scan, bool root) {
    if (scan.unreadable == 0) {
        return "no other process has it open";
    }
    const std::string others =
        scan.unreadable == 1 ? "1 other was" : std::to_string(scan.unreadable) + " others were";
    if (root) {
        return "none of the processes that could be looked into has it open (" + others +
               " hidden even from root: the system withholds their descriptors)";
    }
    return "none of the processes this user may look into has it open (" + others +
           " hidden: run as root to see them all)";
}

std::string unseenHolderFix(const std::string &path, bool root) {
    if (root) {
        return "the holder is not among the processes root may look into here (a container without "
               "CAP_SYS_PTRACE, or another PID namespace): find it with 'fuser -v " +
               path + "' where it runs, or on the host, then stop it";
    }
    return "the holder is not among the processes this user may see: run 'sudo fuser -v " + path +
           "' to find it, then stop it";
}

// Matches the command name exactly, and any name not known here gets the general advice at the
// end. holderRelease() comes here only for a holder without a service unit.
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
    // The whole file is read, not its first line, because a command name may itself contain a
    // newline.
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    // A failed read gives 0, which never equals 1, so holderUnit() does not take a process of
    // unknown parent for a service.
    return fields >> state >> parent ? static_cast<pid_t>(parent) : 0;
}

}  // namespace

// Gives the name of the service unit to stop, or an empty string when the process is not a
// service's own.
std::string holderUnit(pid_t pid, const std::string &procRoot) {
    // A run started by hand sits in a session's scope, in a user's manager (a terminal of a
    // desktop: ".../user@1000.service/app.slice/...scope"), or in the cgroup of the service that
    // let the user in (a shell of ssh.service where no session is made), and none of those is
    // stopped to free a line. The service's own process sits in the service's cgroup, its last
    // element, outside every user's manager, and the service manager started it.
    std::ifstream cgroup(procRoot + "/" + std::to_string(pid) + "/cgroup");
    std::string line;
    std::string unit;
    // There may be several lines, one for each cgroup hierarchy, and the last one that names a
    // service counts.
    while (std::getline(cgroup, line)) {
        // "0::/system.slice/system-elo\x2dtouch.slice/elo-touch@ttyUSB0.service"
        const std::size_t colons = line.find(':', line.find(':') + 1);
        // The path is all that follows the second colon, so colons inside it survive.
        const std::string path = colons == std::string::npos ? "" : line.substr(colons + 1);
        const std::string element = path.substr(path.rfind('/') + 1);
        if (element.size() > 8 && element.compare(element.size() - 8, 8, ".service") == 0 &&
            path.find("/user@") == std::string::npos) {
            unit = element;
        }
    }
    // Parent 1 is the service manager. A shell below sshd in ssh.service has another parent and
    // gives no unit, so nobody is told to stop ssh.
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
    // With elo-sim as 300, a shell as 412 and a service as 530, the loop passes 300, notes 412,
    // then takes 530 and stops. Without the service 412 stays chosen, and with the simulator alone
    // the fallback below returns 300.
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

// Empty when the path is not a character device or no holder can be seen, so an empty answer does
// not prove that the line is free.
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
    // A unit takes precedence over the command name: killing a service's process by pid could just
    // have the manager start it again.
    return !unit.empty() ? "free it with 'sudo systemctl stop " + unit + "'" : holderFix(holder, path);
}

}  // namespace elo::tool
