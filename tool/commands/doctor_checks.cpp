#include "commands/doctor_checks.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "shown_name.h"

namespace elo::tool {
namespace {

constexpr mode_t kReadWrite = 06;  // the read and write bits of one class (other), shifted per class

bool classAllows(mode_t mode, int shift) {
    return ((mode >> shift) & kReadWrite) == kReadWrite;
}

constexpr int kOwnerShift = 6;
constexpr int kGroupShift = 3;
constexpr int kOtherShift = 0;

// "188" or "136-143".
bool parseRange(std::string_view text, unsigned &first, unsigned &last) {
    const std::size_t dash = text.find('-');
    const std::string_view low = text.substr(0, dash);
    const std::string_view high = dash == std::string_view::npos ? low : text.substr(dash + 1);
    const auto parse = [](std::string_view digits, unsigned &value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
    };
    return parse(low, first) && parse(high, last) && first <= last;
}

}  // namespace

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

std::optional<TtyDriver> ttyDriverOf(const std::vector<TtyDriver> &drivers, unsigned major, unsigned minor) {
    for (const TtyDriver &driver : drivers) {
        if (major >= driver.majorFirst && major <= driver.majorLast && minor >= driver.minorFirst &&
            minor <= driver.minorLast) {
            return driver;
        }
    }
    return std::nullopt;
}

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
        return std::nullopt;
    }
    if (classAllows(node.mode, kOtherShift)) {
        return std::string("everyone may");
    }
    return std::nullopt;
}

std::string accessFix(const NodeAccess &node, const UserAccess &user, const std::string &path) {
    const std::string group = node.groupName.empty() ? std::to_string(node.group) : node.groupName;
    if (node.group != 0 && classAllows(node.mode, kGroupShift)) {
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

NodeAccess nodeAccessOf(const struct stat &status) {
    NodeAccess node;
    node.owner = status.st_uid;
    node.group = status.st_gid;
    node.mode = status.st_mode & 0777;
    if (const passwd *owner = ::getpwuid(status.st_uid)) {
        node.ownerName = owner->pw_name;
    }
    if (const group *grp = ::getgrgid(status.st_gid)) {
        node.groupName = grp->gr_name;
    }
    return node;
}

UserAccess currentUserAccess(gid_t nodeGroup) {
    UserAccess user;
    user.uid = ::geteuid();
    user.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        groups.resize(static_cast<std::size_t>(std::max(got, 0)));
        user.groups.insert(user.groups.end(), groups.begin(), groups.end());
    }
    if (const passwd *self = ::getpwuid(user.uid)) {
        user.userName = self->pw_name;
        user.listedInNodeGroup = self->pw_gid == nodeGroup;
        if (const group *grp = ::getgrgid(nodeGroup)) {
            for (char **member = grp->gr_mem; member != nullptr && *member != nullptr; ++member) {
                user.listedInNodeGroup = user.listedInNodeGroup || user.userName == *member;
            }
        }
    }
    return user;
}

std::string describeNode(const NodeAccess &node) {
    std::string text = "c";
    const char *letters = "rwxrwxrwx";
    for (int bit = 8; bit >= 0; --bit) {
        text += (node.mode & (1u << bit)) != 0 ? letters[8 - bit] : '-';
    }
    text += " " + (node.ownerName.empty() ? std::to_string(node.owner) : node.ownerName) + ":" +
            (node.groupName.empty() ? std::to_string(node.group) : node.groupName);
    return text;
}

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

}  // namespace elo::tool
