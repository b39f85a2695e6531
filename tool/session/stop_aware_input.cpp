/*
 * Refills an empty buffer by waiting on the input and the stop descriptor with no timeout, then
 * reading once the input has something to report.
 */
#include "session/stop_aware_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace elo::tool {

StopAwareInput::int_type StopAwareInput::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;  // the stop descriptor says whether it was a stop
            }
            return traits_type::eof();
        }
        // Looked at before the input: when both are ready the stop wins and the pending bytes stay
        // unread.
        if (fds[1].revents != 0) {
            return traits_type::eof();
        }
        // Any event counts, not POLLIN alone, so a hang-up reaches read() and ends the stream
        // there.
        if (fds[0].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(fd_, buffer_.data(), readSize_);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(*gptr());
    }
}

}  // namespace elo::tool
