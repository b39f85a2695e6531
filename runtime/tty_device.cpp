// The port ops over a tty, whose run is the run loop over its descriptor.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "log_route.h"
#include "port_ops.h"
#include "port_poll.h"
#include "stop_signals.h"
#include "tty_device.h"

namespace elo::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// A write that finds the output full waits for room this long at a time, and
// gives up after this many tries: one byte must never hold up the handshake.
constexpr int kWriteAttempts = 20;
constexpr int kWriteWaitMs = 50;

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

// The tty behind `fd` has hung up (its adapter unplugged, a pseudo-terminal's
// far side closed): nothing will ever come through it again.
bool hungUp(int fd) {
    pollfd line{fd, 0, 0};
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool sameTerminal(int first, int second) {
    struct stat a {};
    struct stat b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_rdev == b.st_rdev;
}

}  // namespace

const SerialPortOps TtyDevice::kOps = portOps({
    .open = guardedOp<TtyDevice::portOpen>,
    .close = guardedOp<TtyDevice::portClose>,
    .control = guardedOp<TtyDevice::portControl>,
    .read = guardedOp<TtyDevice::portRead>,
    .write = guardedOp<TtyDevice::portWrite>,
});

TtyDevice::TtyDevice(std::string path, int readTimeoutMs)
    : Device(&kOps, 0, path), path_(std::move(path)), readTimeoutMs_(readTimeoutMs) {
    port().openTarget = reinterpret_cast<HostWord>(path_.c_str());
}

TtyDevice::~TtyDevice() {
    if (port().handle != SERIAL_PORT_CLOSED) {
        portClose(&port());
    }
    letLineGo();
}

std::unique_ptr<TtyDevice> TtyDevice::create(std::string path, int readTimeoutMs) {
    return std::unique_ptr<TtyDevice>(new TtyDevice(std::move(path), readTimeoutMs));
}

int TtyDevice::portOpen(SerialPort *port) {
    TtyDevice &device = ofTty(port);
    const char *path = reinterpret_cast<const char *>(port->openTarget);
    // A line that was lost is never taken up again: this open starts afresh.
    if (device.heldLine_ >= 0 && (device.lineLost_ || hungUp(device.heldLine_))) {
        device.letLineGo();
    }
    // O_NONBLOCK stays on: an open does not wait for carrier, and every read
    // and write is guarded by poll, so none of them can block without bound.
    int fd = ::open(path, kOpenFlags);
    if (fd < 0 && errno == EBUSY && device.heldLine_ >= 0) {
        // The device's own exclusivity refuses its reopen (root alone passes
        // it): lifted for this one open, while the held line's lock keeps out
        // every program that takes it.
        ::ioctl(device.heldLine_, TIOCNXCL);
        fd = ::open(path, kOpenFlags);
        const int error = errno;
        ::ioctl(device.heldLine_, TIOCEXCL);
        errno = error;
    }
    if (fd < 0) {
        // A tty refuses an open with EBUSY when another program holds it
        // exclusively (TIOCEXCL): the same words as when its lock refuses
        // root below, whoever runs the tool.
        const int error = errno;
        device.openFailure_ = device.path_ + ": " + std::strerror(error) +
                              (error == EBUSY ? " (another program holds it)" : "");
        return 1;
    }
    const auto refuse = [&](const std::string &reason) {
        ::close(fd);
        device.openFailure_ = device.path_ + ": " + reason;
        return 1;
    };
    if (device.heldLine_ >= 0 && !sameTerminal(fd, device.heldLine_)) {
        device.letLineGo();  // the path names another terminal now
    }
    if (device.heldLine_ < 0) {
        const std::string failure = device.takeLine(fd);
        if (!failure.empty()) {
            return refuse(failure);
        }
    } else {
        // The line is held raw already; set so again, in case a program that
        // passes the exclusivity (root's) changed it while the port was closed.
        const std::string failure = setRawLineAtItsSpeed(fd);
        if (!failure.empty()) {
            return refuse(failure);
        }
    }
    device.openFailure_.clear();
    device.lineLost_ = false;
    port->handle = fd;
    device.traceBytes(TraceKind::Opened, {});
    return 0;
}

std::string TtyDevice::takeLine(int fd) {
    if (::isatty(fd) == 0) {
        return "not a terminal";
    }
    // The lock first: a line that another program holds is refused without
    // touching its exclusivity. TIOCEXCL keeps other opens out, but root
    // passes it; the lock holds against every program that takes it too,
    // root included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        return error == EWOULDBLOCK ? std::string(std::strerror(EBUSY)) + " (another program holds it)"
                                    : std::string(std::strerror(error));
    }
    termios found{};
    if (::tcgetattr(fd, &found) != 0) {
        return std::string("cannot read the line settings: ") + std::strerror(errno);
    }
    const auto giveBack = [&](const std::string &reason) {
        ::ioctl(fd, TIOCNXCL);
        ::tcsetattr(fd, TCSANOW, &found);
        return reason;
    };
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return giveBack(std::strerror(errno));
    }
    // Raw at once, at the speed it has, not only once the driver sets the
    // line: a freshly plugged adapter echoes in its default settings whatever
    // the controller sends, and the controller takes the echo for commands.
    if (const std::string failure = setRawLineAtItsSpeed(fd); !failure.empty()) {
        return giveBack(failure);
    }
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) {
        return giveBack(std::strerror(errno));
    }
    heldLine_ = held;
    foundLine_ = found;
    return "";
}

void TtyDevice::letLineGo() {
    if (heldLine_ < 0) {
        return;
    }
    // Exclusivity first: a pseudo-terminal's other side may keep the tty
    // alive, and the flag would outlive this device. The settings at once,
    // not after a drain: a line that is gone could never finish one.
    ::ioctl(heldLine_, TIOCNXCL);
    if (foundLine_) {
        ::tcsetattr(heldLine_, TCSANOW, &*foundLine_);
    }
    ::close(heldLine_);
    heldLine_ = -1;
    foundLine_.reset();
}

int TtyDevice::portClose(SerialPort *port) {
    TtyDevice &device = ofTty(port);
    device.traceBytes(TraceKind::Closed, {});
    // The line itself stays held, raw and exclusive: the driver closes the
    // port between the handshake and the run, and what comes meanwhile must
    // not be echoed back to the controller.
    if (port->handle != SERIAL_PORT_CLOSED) {
        ::close(port->handle);
    }
    port->handle = SERIAL_PORT_CLOSED;
    return 0;
}

bool TtyDevice::applySettings(speed_t speed) {
    const std::string failure = setRawLine(port().handle, speed);
    if (!failure.empty()) {
        logMessage("elo-runtime: " + path_ + ": " + failure + "\n");
        return false;
    }
    return true;
}

int TtyDevice::portControl(SerialPort *port, int code, const void *arg) {
    TtyDevice &device = ofTty(port);
    device.traceControl(
        code, code == PORT_CONTROL_APPLY_SETTINGS && arg != nullptr ? static_cast<const char *>(arg) : "");
    const int fd = port->handle;
    if (fd == SERIAL_PORT_CLOSED) {
        return 1;
    }
    switch (code) {
        case PORT_CONTROL_APPLY_SETTINGS: {
            const std::optional<speed_t> speed = device.checkSettings(arg);
            return speed && device.applySettings(*speed) ? 0 : 1;
        }
        case PORT_CONTROL_DRAIN_OUTPUT:
            if (device.lineLost_) {
                return 1;
            }
            return ::tcdrain(fd) == 0 ? 0 : 1;
        case PORT_CONTROL_DISCARD_INPUT:
            return ::tcflush(fd, TCIFLUSH) == 0 ? 0 : 1;
        default:
            logMessage("elo-runtime: " + device.path_ + ": unknown port control code " +
                       std::to_string(code) + "\n");
            return 1;
    }
}

int TtyDevice::portRead(SerialPort *port, int *count, uint8_t *byte) {
    TtyDevice &device = ofTty(port);
    const int fd = port->handle;
    *count = 0;
    if (fd == SERIAL_PORT_CLOSED || device.stopRequested()) {
        return 1;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(device.readTimeoutMs_);
    const bool handshakeBound = device.handshakeDeadline() && *device.handshakeDeadline() < deadline;
    if (handshakeBound) {
        deadline = *device.handshakeDeadline();
        if (Clock::now() >= deadline) {
            device.handshakeExpired();
            return 1;
        }
    }
    for (;;) {
        PortPoll poll(fd, POLLIN, device.stopDescriptor(), stopSignalDescriptor());
        const int ready = poll.wait(pollTimeout(deadline - Clock::now()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (ready == 0 && handshakeBound) {
            device.handshakeExpired();
            return 1;
        }
        if (ready == 0 || poll.stopped()) {
            return 1;  // timed out, or asked to stop
        }
        if ((poll.port() & POLLIN) != 0) {
            const ssize_t n = ::read(fd, byte, 1);
            if (n == 1) {
                *count = 1;
                device.traceBytes(TraceKind::Read, {byte, 1});
                return 0;
            }
            const bool broken = (poll.port() & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if (n < 0 && (errno == EINTR || (errno == EAGAIN && !broken))) {
                continue;
            }
            device.lineLost_ = true;
            return 1;
        }
        if ((poll.port() & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            device.lineLost_ = true;
            return 1;
        }
    }
}

int TtyDevice::portWrite(SerialPort *port, int *count, const uint8_t *byte) {
    TtyDevice &device = ofTty(port);
    const int fd = port->handle;
    *count = 0;
    if (fd == SERIAL_PORT_CLOSED) {
        return 1;
    }
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const ssize_t n = ::write(fd, byte, 1);
        if (n == 1) {
            *count = 1;
            device.traceBytes(TraceKind::Written, {byte, 1});
            return 0;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return 1;
        }
        PortPoll poll(fd, POLLOUT, device.stopDescriptor(), stopSignalDescriptor());
        if (poll.wait(kWriteWaitMs) > 0 && poll.stopped()) {
            return 1;
        }
    }
    return 1;
}

std::string TtyDevice::lineLostMessage(int error) const {
    return path_ + ": line lost: " + (error != 0 ? std::strerror(error) : "hang-up");
}

RunResult TtyDevice::run(const RunOptions &options) {
    RunResult result = [&] {
        if (record().enable(&record()) != 0) {
            return RunResult{
                RunEnd::EnableFailed,
                openFailure_.empty() ? path_ + ": the driver could not enable the port" : openFailure_,
                nullptr};
        }
        return streamPort(options, [this](int error) {
            lineLost_ = true;  // no drain on the way out: it could never finish
            return lineLostMessage(error);
        });
    }();
    // The run is the device's last use of the line; a port the driver left
    // open keeps it until the device goes.
    if (port().handle == SERIAL_PORT_CLOSED) {
        letLineGo();
    }
    return result;
}

}  // namespace elo::runtime
