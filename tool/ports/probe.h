// The probe of the scan: for each port, who holds it, and for a free one whether a controller
// answers the acknowledge request (port_rules.h). The probe takes the line as the runtime takes a
// tty (its advisory lock, then exclusive, TIOCEXCL), so it never writes to a line another program
// holds; it sets the line raw at 9600 8N1, sends the one packet, waits for the reply at most
// kReplyWait, and puts the line's settings back as it found them. Every port is probed on a thread
// of its own at the same time, so the scan takes one wait however many ports there are.
#ifndef ELO_TOOL_PORTS_PROBE_H
#define ELO_TOOL_PORTS_PROBE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ports/port_rules.h"

namespace elo::tool::ports {

// How long a probe waits for the reply after its packet: a controller answers within a few
// milliseconds of the packet's 10.4 ms at 9600 baud; a USB adapter adds its latency timer's 16 ms.
inline constexpr std::chrono::milliseconds kReplyWait{1000};

enum class Access {
    Free,      // opened and probed
    Held,      // another program has it open or holds it: not probed
    Unopened,  // it could not be opened (permission, gone, not a terminal): not probed
    Console,   // the kernel's console writes on it: not probed (a probe's bytes would reach
               // whatever listens to the console, and its messages would reach the probe)
    Unseen,    // no holder seen, but the processes of other users could not be looked into
               // (without root): one of them may have it open, so it is not probed
};

struct PortState {
    Access access = Access::Unopened;
    std::string holder;       // Held: "elo-touch@ttyUSB0.service (pid 812)", "agetty (pid 501)"
    bool ourService = false;  // Held by elo-touch's own service
    std::string why;          // Held, Unopened: the reason in a few words, and what to do
    Reply reply;              // Free: what came back
    std::size_t bytesBack = 0;
};

// The state of the port at `node` (holders looked for under `procRoot`): who holds it, else the
// probe's answer.
PortState probePort(const std::string &node, const std::string &procRoot,
                    std::chrono::milliseconds wait = kReplyWait);

// probePort for every node at once, each on a thread of its own; the states in the nodes' order.
std::vector<PortState> probePorts(const std::vector<std::string> &nodes, const std::string &procRoot,
                                  std::chrono::milliseconds wait = kReplyWait);

// A port of the machine with its state.
struct ScannedPort {
    PortFacts facts;
    PortState state;
};

// The ttys the kernel's console is on, by kernel name: the words of the root's
// /sys/class/tty/console/active and the first word of each line of its /proc/consoles.
std::vector<std::string> consolePorts(const std::string &root);

// Every real port under the system root (port_listing.h), probed at once, but for the console's
// (consolePorts), which are listed as such; holders are looked for under the root's /proc.
std::vector<ScannedPort> scanPorts(const std::string &root, std::chrono::milliseconds wait = kReplyWait);

}  // namespace elo::tool::ports

#endif  // ELO_TOOL_PORTS_PROBE_H
