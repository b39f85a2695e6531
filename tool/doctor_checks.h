// The pieces of `elo-touch doctor` that are facts about the system rather
// than actions on the device: which tty driver a device number belongs to,
// who may open a node and why, which processes hold it and how to make each
// let go. Pure where they can be, so that tests can give them the system.
#ifndef ELO_TOOL_DOCTOR_CHECKS_H
#define ELO_TOOL_DOCTOR_CHECKS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elo::tool {

enum class Verdict { Pass, Fail, Skip };

struct CheckResult {
    Verdict verdict = Verdict::Skip;
    std::string detail;  // what was found
    std::string fix;     // for Fail: what to do about it
};

// "[PASS] 1. the path exists and is a tty: DETAIL" and, for a failure, an
// indented "fix: ..." line; the control bytes and the bytes that are not
// UTF-8 of the detail and the fix shown as "\xNN".
std::string formatCheck(int number, std::string_view title, const CheckResult &result);

// One line of /proc/tty/drivers: "pty_slave  /dev/pts  136 0-1048575 pty:slave"
// (the major may be a range too, "136-143").
struct TtyDriver {
    std::string name;
    std::string node;
    unsigned majorFirst = 0;
    unsigned majorLast = 0;
    unsigned minorFirst = 0;
    unsigned minorLast = 0;
};

std::vector<TtyDriver> parseTtyDrivers(std::string_view text);

// The driver whose range holds the device number, if any.
std::optional<TtyDriver> ttyDriverOf(const std::vector<TtyDriver> &drivers, unsigned major, unsigned minor);

// Who may open a node for reading and writing, from its owner, group and mode.
struct NodeAccess {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::string ownerName;  // "" when unknown
    std::string groupName;  // "" when unknown
};

// What the running user has: the effective ids, the groups of this process,
// and whether the user is listed as a member of the node's group (in the
// group database) though this process does not have it yet.
struct UserAccess {
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the effective group and the supplementary ones
    std::string userName;
    bool listedInNodeGroup = false;
};

// How `user` gets read and write access to `node` ("you are root", "the group
// dialout grants it and you are in it", ...), or nothing when none of its
// ways does.
std::optional<std::string> accessGrantedBy(const NodeAccess &node, const UserAccess &user);

// The fix when `user` may not open `node`: join the group that grants it (and
// log in again when the group database has it already), or a udev rule when
// no group does.
std::string accessFix(const NodeAccess &node, const UserAccess &user, const std::string &path);

// "crw-rw---- root:dialout".
std::string describeNode(const NodeAccess &node);

// A process that has the device open.
struct Holder {
    pid_t pid = 0;
    std::string command;  // its comm, e.g. "agetty"
};

struct HolderScan {
    std::vector<Holder> holders;
    int unreadable = 0;  // processes whose descriptors could not be looked into
};

// Every process under `procRoot` (normally /proc) other than `self` with a
// descriptor on the character device `device`. A process that ends during the
// scan holds nothing and is not counted as unreadable.
HolderScan findHolders(dev_t device, pid_t self, const std::string &procRoot = "/proc");

// What the holders' check says when `scan` found no holder. For a user who is
// not `root` the processes it may not look into are hidden for want of rights,
// and root would see them; root itself is refused only where the system
// withholds them from everyone (a container without CAP_SYS_PTRACE, another PID namespace),
// which is what it is told then.
std::string noHolderDetail(const HolderScan &scan, bool root);

// The fix for a line that is held (locked, or open for exclusive use) by no
// process the scan could see.
std::string unseenHolderFix(const std::string &path, bool root);

// How to make a holder let go of `path`, by what it is: a getty, a modem
// manager, a braille display daemon, gpsd, or another program.
std::string holderFix(const Holder &holder, const std::string &path);

// The system service whose own process `pid` is ("elo-touch@ttyUSB0.service"):
// the last element of its cgroup names the service, outside every user's
// manager, and the service manager (pid 1) started it. "" for a process
// started by hand, even one in a service's cgroup (a shell of ssh.service) or
// in a desktop's user manager (user@1000.service), which no one stops to free
// a line.
std::string holderUnit(pid_t pid, const std::string &procRoot = "/proc");

// How to make the holder let go: stop its service when it is one's own
// process, else its own fix (holderFix).
std::string holderRelease(const Holder &holder, const std::string &path,
                          const std::string &procRoot = "/proc");

// For a line another program holds: who holds it and the one command that
// frees it, "held by elo-touch@ttyUSB0.service (pid 812, elo-touch): free it
// with 'sudo systemctl stop elo-touch@ttyUSB0.service'"; "" when no holder
// can be seen.
std::string busyLineAdvice(const std::string &path, pid_t self, const std::string &procRoot = "/proc");

// Who holds a busy line, in a few words: its service's unit ("elo-touch@ttyUSB0.service"), else
// its command and pid ("elo-touch (pid 812)"); "" when no holder can be seen.
std::string busyLineHolder(const std::string &path, pid_t self, const std::string &procRoot = "/proc");

}  // namespace elo::tool

#endif  // ELO_TOOL_DOCTOR_CHECKS_H
