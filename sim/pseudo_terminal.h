// The pseudo-terminal a simulated far end of the line stands behind: its master, which the far
// end reads and writes, its slave, the device the host opens, and the watch on that device for
// the host's opens. What the controller simulator and the tests' scripted far end both need of it.
#pragma once

#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace elo::sim {

struct PseudoTerminal {
    int master = -1;   // non-blocking
    int slave = -1;    // held open by the far end itself, left in the settings a host finds
    std::string path;  // the slave's device, for the host to open
};

// Opens a pseudo-terminal into `line` whose slave, the host's side, stands as a freshly plugged
// serial adapter's does: in the kernel's default settings (line editing, echo on, flow-control
// bytes taken out, carriage returns turned into newlines), at `speed` when one is given, until
// the host sets the line itself. A host that lets anything through before its line is raw (an
// echo of the controller's own bytes above all) thus shows at the far end, as on a real line.
// The master, the far end's own side, stays as the kernel makes it: it passes bytes as they are.
// False with the reason in *error; what was opened is in `line` either way, for the caller to
// close.
bool openPseudoTerminal(PseudoTerminal &line, std::optional<speed_t> speed, std::string *error);

// A far end's pseudo-terminal with what its thread waits on beside the master: an inotify watch
// of the host's device, for the events of `watchMask` (the host's opens, and its closes where the
// far end follows them), and an eventfd that wakes the thread.
struct WatchedLine {
    PseudoTerminal line;
    int watch = -1;  // non-blocking
    int wake = -1;   // non-blocking
};

// Opens the pseudo-terminal as openPseudoTerminal does, then watches its device (after the far
// end's own open, so that only the host's count) and makes the wake-up eventfd. False with the
// reason in *error; what was opened is in `line` either way, for the caller to close.
bool openWatchedLine(WatchedLine &line, std::optional<speed_t> speed, uint32_t watchMask, std::string *error);

// The bytes in the host's input queue that it has not read, into *waiting; false when the queue
// cannot be looked at. A byte written to the master passes through the terminal's flip buffer
// before it reaches the queue that TIOCINQ counts, and on a loaded machine the hand-over can lag:
// polling the slave first makes the kernel finish it, so a byte on its way is not taken for a
// line the host has drained.
bool unreadBytes(int slave, int *waiting);

// Hands each event waiting on the inotify descriptor `watch` (non-blocking) to onEvent, by its
// mask, until none is left.
template <typename OnEvent>
void takeWatchEvents(int watch, OnEvent &&onEvent) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(watch, buffer.data(), buffer.size());
        if (n <= 0) {
            return;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            onEvent(event.mask);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

// `what`, then the reason errno gives.
std::string systemError(const std::string &what);

// Closes the descriptor if it is open, and marks it closed.
void closeDescriptor(int &fd);

}  // namespace elo::sim
