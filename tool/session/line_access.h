// Who may open a line's device node for reading and writing, and why not: its owner, group and
// mode against the running user's ids and groups, and the fix a person is told. The doctor's
// checks and the scan's probe both say it this way.
#ifndef ELO_TOOL_SESSION_LINE_ACCESS_H
#define ELO_TOOL_SESSION_LINE_ACCESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace elo::tool {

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

}  // namespace elo::tool

#endif  // ELO_TOOL_SESSION_LINE_ACCESS_H
