#include "ports/probe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "line_settings.h"
#include "ports/port_listing.h"
#include "session/line_access.h"
#include "session/line_holders.h"

namespace elo::tool::ports {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kOurServicePrefix = "elo-touch@";

// The holder a person is told of: a service first (ours among them), then any other.
std::optional<PortState> heldBy(dev_t device, const std::string &procRoot) {
    const HolderScan scan = findHolders(device, ::getpid(), procRoot);
    if (scan.holders.empty() && scan.unreadable > 0) {
        // A terminal program of another user (minicom, picocom) takes no lock a probe would see:
        // only its descriptors tell, and they could not be read. The probe's bytes would reach it.
        PortState state;
        state.access = Access::Unseen;
        state.why =
            "the programs of other users could not be looked into, and one may have it open: run "
            "'sudo elo-touch scan' to probe it";
        return state;
    }
    if (scan.holders.empty()) {
        return std::nullopt;
    }
    PortState state;
    state.access = Access::Held;
    const Holder *chosen = &scan.holders.front();
    std::string unit;
    for (const Holder &holder : scan.holders) {
        unit = holderUnit(holder.pid, procRoot);
        if (!unit.empty()) {
            chosen = &holder;
            break;
        }
    }
    const std::string pid = std::to_string(chosen->pid);
    state.ourService = unit.rfind(kOurServicePrefix, 0) == 0;
    state.holder = unit.empty() ? chosen->command + " (pid " + pid + ")" : unit + " (pid " + pid + ")";
    state.why = state.ourService ? "elo-touch's own service runs on it" : "another program has it open";
    return state;
}

PortState unopened(std::string why) {
    PortState state;
    state.access = Access::Unopened;
    state.why = std::move(why);
    return state;
}

PortState heldUnseen(std::string why) {
    PortState state;
    state.access = Access::Held;
    state.why = std::move(why);
    return state;
}

// Why the open was refused, with the way to be let in where the mode is the reason.
PortState refusedOpen(int error, const struct stat &status, const std::string &node) {
    if (error == EBUSY) {
        return heldUnseen("another program holds it for exclusive use (TIOCEXCL)");
    }
    if (error == EACCES || error == EPERM) {
        // The user and group databases' calls share their storage between the probes' threads.
        static std::mutex databases;
        const std::lock_guard<std::mutex> lock(databases);
        const NodeAccess access = nodeAccessOf(status);
        return unopened(describeNode(access) + ": " + std::strerror(error) + "; " +
                        accessFix(access, currentUserAccess(access.group), node));
    }
    return unopened(std::strerror(error));
}

// Writes the whole packet on the non-blocking line before the deadline.
bool sendPacket(int fd, std::span<const uint8_t> packet, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < packet.size()) {
        const ssize_t wrote = ::write(fd, packet.data() + sent, packet.size() - sent);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd out{fd, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&out, 1, static_cast<int>(left.count())) <= 0) {
            errno = 0;  // the deadline, not an error of the line
            return false;
        }
    }
    return true;
}

// What comes back until a good packet or the deadline.
std::vector<uint8_t> readReply(int fd, Clock::time_point deadline) {
    std::vector<uint8_t> bytes;
    while (!replyComplete(bytes)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd in{fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (in.revents & POLLIN) == 0) {
            break;  // the deadline, or a line gone (POLLHUP, POLLERR)
        }
        uint8_t chunk[64];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// The exchange on a line this probe holds: raw 9600 8N1, input discarded, the packet, the reply.
PortState exchange(int fd, std::chrono::milliseconds wait) {
    if (const std::string failure = runtime::setRawLine(fd, B9600); !failure.empty()) {
        return unopened(failure);
    }
    ::tcflush(fd, TCIOFLUSH);
    const auto packet = acknowledgeRequest();
    const Clock::time_point deadline = Clock::now() + wait;
    PortState state;
    state.access = Access::Free;
    if (!sendPacket(fd, packet, deadline)) {
        const int error = errno;
        return unopened(std::string("the packet could not be sent: ") + (error == 0 || error == EAGAIN
                                                                             ? "the line took no byte in time"
                                                                             : std::strerror(error)));
    }
    const std::vector<uint8_t> bytes = readReply(fd, deadline);
    state.reply = judgeReply(bytes);
    state.bytesBack = bytes.size();
    return state;
}

}  // namespace

PortState probePort(const std::string &node, const std::string &procRoot, std::chrono::milliseconds wait) {
    struct stat status {};
    if (::stat(node.c_str(), &status) != 0) {
        return unopened(std::strerror(errno));
    }
    if (!S_ISCHR(status.st_mode)) {
        return unopened("not a character device");
    }
    if (std::optional<PortState> held = heldBy(status.st_rdev, procRoot)) {
        return *held;
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return refusedOpen(errno, status, node);
    }
    // The lock first, as the runtime takes a line: one that another program holds is left
    // untouched, its exclusivity and settings among it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? heldUnseen("another program holds its lock (flock)")
                                    : unopened(std::strerror(error));
    }
    termios found{};
    if (::tcgetattr(fd, &found) != 0) {
        const int error = errno;
        ::close(fd);
        return unopened(error == ENOTTY ? "not a terminal" : std::strerror(error));
    }
    PortState state;
    if (::ioctl(fd, TIOCEXCL) != 0) {
        state = unopened(std::strerror(errno));
    } else {
        state = exchange(fd, wait);
    }
    // What the line did not take is dropped, so the close does not wait for it (a port whose far
    // end reads nothing would hold the close for the driver's closing wait, 30 s), and the line as
    // it was found: a port that holds no controller is not left raw.
    ::tcflush(fd, TCOFLUSH);
    ::tcsetattr(fd, TCSANOW, &found);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return state;
}

std::vector<PortState> probePorts(const std::vector<std::string> &nodes, const std::string &procRoot,
                                  std::chrono::milliseconds wait) {
    std::vector<PortState> states(nodes.size());
    std::vector<std::thread> probes;
    probes.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        probes.emplace_back([&, i] { states[i] = probePort(nodes[i], procRoot, wait); });
    }
    for (std::thread &probe : probes) {
        probe.join();
    }
    return states;
}

std::vector<std::string> consolePorts(const std::string &root) {
    std::vector<std::string> names;
    const auto add = [&names](const std::string &name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    std::ifstream active(root + "/sys/class/tty/console/active");
    for (std::string name; active >> name;) {
        add(name);
    }
    std::ifstream consoles(root + "/proc/consoles");
    for (std::string line; std::getline(consoles, line);) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        add(name);
    }
    return names;
}

std::vector<ScannedPort> scanPorts(const std::string &root, std::chrono::milliseconds wait) {
    const std::vector<std::string> consoles = consolePorts(root);
    std::vector<ScannedPort> ports;
    std::vector<std::string> nodes;
    std::vector<std::size_t> probed;  // the ports probed, by their place in `ports`
    for (PortFacts &facts : listPorts(root)) {
        if (std::find(consoles.begin(), consoles.end(), facts.kernelName) != consoles.end()) {
            PortState console;
            console.access = Access::Console;
            console.why = "the kernel's console writes on it";
            ports.push_back({std::move(facts), console});
            continue;
        }
        nodes.push_back(portNode(root, facts.kernelName));
        probed.push_back(ports.size());
        ports.push_back({std::move(facts), {}});
    }
    const std::vector<PortState> states = probePorts(nodes, root + "/proc", wait);
    for (std::size_t i = 0; i < probed.size(); ++i) {
        ports[probed[i]].state = states[i];
    }
    return ports;
}

}  // namespace elo::tool::ports
