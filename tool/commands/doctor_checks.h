// The pieces of `elo-touch doctor` that are facts about the system rather
// than actions on the device: which tty driver a device number belongs to,
// who may open a node and why, which processes hold it and how to make each
// let go. Pure where they can be, so that tests can give them the system.
#ifndef ELO_TOOL_DOCTOR_CHECKS_H
#define ELO_TOOL_DOCTOR_CHECKS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/line_holders.h"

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

// The node's owner, group and mode from its status, with the names of its owner and group.
NodeAccess nodeAccessOf(const struct stat &status);

// The running user's access as this process has it, and whether the group database lists the
// user in `nodeGroup`.
UserAccess currentUserAccess(gid_t nodeGroup);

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

// What the holders' check says when `scan` found no holder. For a user who is
// not `root` the processes it may not look into are hidden for want of rights,
// and root would see them; root itself is refused only where the system
// withholds them from everyone (a container without CAP_SYS_PTRACE, another PID namespace),
// which is what it is told then.
std::string noHolderDetail(const HolderScan &scan, bool root);

// The fix for a line that is held (locked, or open for exclusive use) by no
// process the scan could see.
std::string unseenHolderFix(const std::string &path, bool root);

}  // namespace elo::tool

#endif  // ELO_TOOL_DOCTOR_CHECKS_H
