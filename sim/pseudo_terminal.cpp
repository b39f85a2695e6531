/*
 * Opens both ends of a pseudo-terminal and, for a far end that waits on more than the line, an
 * inotify watch and an eventfd as well. Each descriptor goes into the caller's struct as soon as
 * it is opened, and a failure returns at once, so the caller finds there whatever it has to close.
 * Failures are worded from errno right after the call that failed.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace elo::sim {

bool openPseudoTerminal(PseudoTerminal &line, std::optional<speed_t> speed, std::string *error) {
    const auto fail = [error](const std::string &what) {
        *error = systemError(what);
        return false;
    };
    // O_NOCTTY keeps the line from becoming this process's controlling terminal; O_CLOEXEC keeps a
    // program started by exec from holding it open.
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0) {
        return fail("cannot open a pseudo-terminal");
    }
    std::array<char, 128> name{};
    // The slave cannot be opened until the master has been granted and unlocked, so the order
    // matters.
    if (::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0 ||
        ::ptsname_r(line.master, name.data(), name.size()) != 0) {
        return fail("cannot unlock the pseudo-terminal");
    }
    line.path = name.data();
    line.slave = ::open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slave < 0) {
        return fail("cannot open " + line.path);
    }
    // A new pseudo-terminal's slave has the kernel's default settings; only the speed changes.
    if (speed) {
        // The settings are read first so that tcsetattr writes back everything but the speed as it
        // was.
        termios settings{};
        if (::tcgetattr(line.slave, &settings) != 0) {
            return fail("cannot read the settings of " + line.path);
        }
        if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0 ||
            ::tcsetattr(line.slave, TCSANOW, &settings) != 0) {
            return fail("cannot set the speed of " + line.path);
        }
    }
    const int flags = ::fcntl(line.master, F_GETFL);
    if (flags < 0 || ::fcntl(line.master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("cannot make the pseudo-terminal non-blocking");
    }
    return true;
}

bool openWatchedLine(WatchedLine &line, std::optional<speed_t> speed, uint32_t watchMask,
                     std::string *error) {
    if (!openPseudoTerminal(line.line, speed, error)) {
        return false;
    }
    line.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line.watch < 0 || ::inotify_add_watch(line.watch, line.line.path.c_str(), watchMask) < 0) {
        *error = systemError("cannot watch " + line.line.path + " for opens");
        return false;
    }
    line.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (line.wake < 0) {
        *error = systemError("cannot make the wake-up eventfd");
        return false;
    }
    return true;
}

bool unreadBytes(int slave, int *waiting) {
    // The zero timeout makes this a look that does not wait. Its result is dropped because the
    // count below gives the answer.
    pollfd pending{slave, POLLIN, 0};
    (void)::poll(&pending, 1, 0);
    return ::ioctl(slave, TIOCINQ, waiting) == 0;
}

std::string systemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

void closeDescriptor(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        // With -1 stored, a second call does nothing; a stale number could by then belong to
        // another file.
        fd = -1;
    }
}

}  // namespace elo::sim
