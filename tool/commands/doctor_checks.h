// The pieces of `elo-touch doctor` that are facts about the system rather
// than actions on the device: which tty driver a device number belongs to,
// which processes hold it and how to make each let go (who may open a node is
// the session's, session/line_access.h, which the scan's probe shares). Pure
// where they can be, so that tests can give them the system.
#ifndef ELO_TOOL_DOCTOR_CHECKS_H
#define ELO_TOOL_DOCTOR_CHECKS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/line_access.h"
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
