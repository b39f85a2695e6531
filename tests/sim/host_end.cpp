/*
 * Drives a terminal device from the host's side through one non-blocking descriptor, with poll()
 * doing the waiting. Reads, writes and the wait for a hang-up each fix a deadline at the start and
 * hand poll() what is left of it, so many small transfers share one time limit. Closing resets the
 * descriptor, which lets a line be closed, reopened and finally destroyed in any order. The bytes
 * of each successful read are also recorded as a run, and runs outlast a reopen.
 */
#include "host_end.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "elo_internal.h"

namespace elo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll() takes a negative timeout as no limit at all; once the deadline
// has passed, poll() only checks and returns.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// A body shorter than kBodySize is padded with zeros and a longer one is cut. The checksum comes
// last because it covers the padded body.
Bytes hostPacket(std::initializer_list<uint8_t> body) {
    std::array<uint8_t, kPacketSize> packet{};
    packet[0] = kLeadByte;
    std::copy_n(body.begin(), std::min<std::size_t>(body.size(), kBodySize), packet.begin() + 1);
    packet[kPacketSize - 1] = packetChecksum(packet.data() + 1);
    return Bytes(packet.begin(), packet.end());
}

HostEnd::HostEnd(std::string path, bool raw) : path_(std::move(path)), raw_(raw) {
    open();
}

HostEnd::~HostEnd() {
    close();
}

bool HostEnd::open() {
    // O_NOCTTY keeps the device from becoming the test's controlling terminal. O_NONBLOCK makes
    // reads and writes return at once, so that only poll() waits.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 || !raw_) {
        return fd_ >= 0;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        return false;
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    return ::cfsetispeed(&settings, B9600) == 0 && ::cfsetospeed(&settings, B9600) == 0 &&
           ::tcsetattr(fd_, TCSANOW, &settings) == 0;
}

void HostEnd::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close harmless, such as the destructor's after an explicit one.
        fd_ = -1;
    }
}

bool HostEnd::reopen() {
    close();
    return open();
}

bool HostEnd::write(const Bytes &bytes) {
    std::size_t done = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // The line may take only part of the bytes; the next round goes on from here.
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A full buffer or an interrupting signal is no refusal: both go on to the poll below and
        // then try again.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd fds = {fd_, POLLOUT, 0};
        if (::poll(&fds, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
    }
    return true;
}

Bytes HostEnd::read(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes bytes;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::array<uint8_t, 4096> buffer{};
    while (bytes.size() < count) {
        pollfd fds = {fd_, POLLIN, 0};
        const int ready = ::poll(&fds, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // Time is up: the caller gets the bytes so far, possibly fewer than count.
            break;
        }
        // Never past `count`: what follows belongs to the next read.
        const ssize_t n = ::read(fd_, buffer.data(), std::min(buffer.size(), count - bytes.size()));
        if (n > 0) {
            runs_.emplace_back(buffer.begin(), buffer.begin() + n);
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;  // hung up
        }
    }
    return bytes;
}

bool HostEnd::readableWithin(std::chrono::milliseconds window) {
    pollfd fds = {fd_, POLLIN, 0};
    return ::poll(&fds, 1, static_cast<int>(window.count())) > 0;
}

short HostEnd::waitHangup(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fds = {fd_, POLLIN, 0};
        const int ready = ::poll(&fds, 1, remainingMs(deadline));
        if (ready <= 0) {
            return 0;
        }
        // poll() reports POLLHUP without being asked for it. A return value of 0 means that the
        // wait timed out or failed.
        if ((fds.revents & POLLHUP) != 0) {
            return fds.revents;
        }
        // Bytes still ahead of the hang-up: take them and look again.
        std::array<uint8_t, 256> buffer{};
        if (::read(fd_, buffer.data(), buffer.size()) <= 0) {
            return fds.revents;
        }
    }
}

}  // namespace elo::testing
