// Who holds a line and what makes each holder let go: the processes with a
// descriptor on it, the service a holder is the process of, and the one line
// of advice that names the holder and the command that frees it. The stream
// session says it when its open finds the line busy; the doctor says it in
// its checks.
#ifndef ELO_TOOL_LINE_HOLDERS_H
#define ELO_TOOL_LINE_HOLDERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace elo::tool {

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

#endif  // ELO_TOOL_LINE_HOLDERS_H
