/*
 * Explains whether a user may read and write a device node, and what to do if not. nodeAccessOf()
 * and currentUserAccess() collect the facts from the system; accessGrantedBy() and accessFix()
 * then work on those values alone, without system calls. Ids without a name in the account
 * database are shown as numbers.
 */
#include "session/line_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace elo::tool {
namespace {

constexpr mode_t kReadWrite = 06;  // the read and write bits of one class (other), shifted per class

// Both bits are required. Mode 0660 shifted by 3 is 066, whose low digit 6 passes for the group;
// with 0640 that digit is 4, so read alone is not enough.
bool classAllows(mode_t mode, int shift) {
    return ((mode >> shift) & kReadWrite) == kReadWrite;
}

constexpr int kOwnerShift = 6;
constexpr int kGroupShift = 3;
constexpr int kOtherShift = 0;

}  // namespace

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
        // A group member is judged by the group's bits and never falls through to the others'
        // bits: with mode 0606 a member is denied although everyone else is allowed.
        return std::nullopt;
    }
    if (classAllows(node.mode, kOtherShift)) {
        return std::string("everyone may");
    }
    return std::nullopt;
}

std::string accessFix(const NodeAccess &node, const UserAccess &user, const std::string &path) {
    const std::string group = node.groupName.empty() ? std::to_string(node.group) : node.groupName;
    // Group 0 is passed over even when its bits would do, so the advice is never to join root's
    // own group.
    if (node.group != 0 && classAllows(node.mode, kGroupShift)) {
        // This flag comes from the account database, not from the groups the process holds, so the
        // advice fits once accessGrantedBy() has found no access.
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
    // POSIX leaves open whether getgroups() includes the effective group, so it is added
    // separately; a duplicate does no harm to the search.
    user.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        // A failed second call returns -1, which is clamped to 0 so that no unfilled entries are
        // taken for groups.
        groups.resize(static_cast<std::size_t>(std::max(got, 0)));
        user.groups.insert(user.groups.end(), groups.begin(), groups.end());
    }
    if (const passwd *self = ::getpwuid(user.uid)) {
        user.userName = self->pw_name;
        // A user's primary group is held in the passwd entry and usually not repeated in the
        // group's member list, so both places are checked.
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
        // Bit 8 is the owner's read bit and pairs with letters[0], bit 0 with letters[8]; mode
        // 0660 comes out as "crw-rw----".
        text += (node.mode & (1u << bit)) != 0 ? letters[8 - bit] : '-';
    }
    text += " " + (node.ownerName.empty() ? std::to_string(node.owner) : node.ownerName) + ":" +
            (node.groupName.empty() ? std::to_string(node.group) : node.groupName);
    return text;
}

}  // namespace elo::tool
