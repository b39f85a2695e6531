// The one wait of the runtime's ports: a descriptor together with the two
// stop descriptors (the device's own and the stop signals'), so that every
// wait ends at a stop. Inside the runtime only.
#ifndef ELO_RUNTIME_PORT_POLL_H
#define ELO_RUNTIME_PORT_POLL_H

#include <poll.h>

#include <array>
#include <chrono>

namespace elo::runtime {

// Milliseconds for poll, rounded up so that a short remainder does not spin.
inline int pollTimeout(std::chrono::steady_clock::duration remaining) {
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count();
    return static_cast<int>((micros + 999) / 1000);
}

// The device's descriptor plus the two stop descriptors (-1 is skipped by poll).
struct PortPoll {
    std::array<pollfd, 3> fds;
    PortPoll(int port, short events, int stop, int signal)
        : fds{{{port, events, 0}, {stop, POLLIN, 0}, {signal, POLLIN, 0}}} {}
    int wait(int timeoutMs) { return ::poll(fds.data(), fds.size(), timeoutMs); }
    short port() const { return fds[0].revents; }
    bool stopped() const { return fds[1].revents != 0 || fds[2].revents != 0; }
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_PORT_POLL_H
