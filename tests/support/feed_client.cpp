/*
 * Gives tests the reading side of a feed and the things around it: a directory for the socket, a
 * wait for the socket to appear, and a pseudo-terminal to hold. All of FeedClient's receiving goes
 * through readOnce, which adds to one growing buffer and remembers the end of the stream. The
 * public calls differ only in when they stop repeating it. Setup errors are reported as test
 * failures where they happen, so callers get a null pointer or an unusable object instead of an
 * exception.
 */
#include "feed_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "feed/socket_address.h"

namespace elo::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative timeout as no limit. Under a millisecond left
    // rounds down to 0, which still looks once without waiting.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::unique_ptr<FeedClient> FeedClient::connect(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return nullptr;
    }
    runtime::SocketAddress address;
    std::string reason;
    if (!address.resolve(path, &reason)) {
        ADD_FAILURE() << "cannot reach " << path << ": " << reason;
        ::close(fd);
        return nullptr;
    }
    if (::connect(fd, address.get(), address.size()) != 0) {
        ADD_FAILURE() << "cannot connect to " << path << ": " << std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The client owns the descriptor from here on. The constructor is private, so make_unique
    // could not call it.
    return std::unique_ptr<FeedClient>(new FeedClient(fd));
}

FeedClient::~FeedClient() {
    ::close(fd_);
}

bool FeedClient::readOnce(int timeoutMs) {
    if (ended_) {
        return false;
    }
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) {
        return false;
    }
    char chunk[65536];
    // Does not block even if the data poll announced is gone by now. Bytes sent before a close
    // come out first; only then does recv return 0.
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        received_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nothing was read, but the stream is still alive: true makes the caller's loop try again
        // within its own deadline.
        return true;
    }
    ended_ = true;  // the end, or the connection reset: nothing more will come
    return false;
}

const std::string &FeedClient::receive(std::size_t size, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The size counts from the connection's start: with 10 bytes already in, asking for 15 waits
    // for 5 more. A read takes whatever is there, so more than `size` may come back.
    while (received_.size() < size && readOnce(millisLeft(deadline))) {
    }
    return received_;
}

const std::string &FeedClient::receiveAvailable() {
    while (readOnce(0)) {
    }
    return received_;
}

bool FeedClient::receiveToEnd(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (readOnce(millisLeft(deadline))) {
    }
    // readOnce is false for a timeout too, so the flag decides. Once the end was seen, later calls
    // return true at once.
    return ended_;
}

void FeedClient::send(std::string_view text) const {
    // Without MSG_NOSIGNAL, a peer that has gone would kill the test process with SIGPIPE; this
    // way it shows as a failed expectation.
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    EXPECT_EQ(n, static_cast<ssize_t>(text.size())) << std::strerror(errno);
}

std::string feedIn(const std::string &root, std::string_view directory) {
    const std::string made = root + "/" + std::string(directory);
    // Makes one level only, so `root` must exist. A directory that is already there fails the
    // expectation too, but the path is still returned.
    EXPECT_EQ(::mkdir(made.c_str(), 0700), 0) << made << ": " << std::strerror(errno);
    return made + "/feed";
}

HeldLine::HeldLine() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal end cannot be opened until it is granted and unlocked. On failure the path
    // stays empty, and the destructor closes whatever was opened.
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    path_ = ::ptsname(controller_);
    terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal_, 0) << path_ << ": " << std::strerror(errno);
}

HeldLine::~HeldLine() {
    release();
    if (controller_ >= 0) {
        ::close(controller_);
    }
}

void HeldLine::release() {
    if (terminal_ >= 0) {
        ::close(terminal_);
        // Marks the end as closed, so that a second release, or the destructor after one, does not
        // close a descriptor number that may have been reused.
        terminal_ = -1;
    }
}

bool awaitSocket(const std::string &path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat status {};
        // Looked at before the clock, so even a zero timeout checks once. A plain file at the path
        // does not count.
        if (::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The pace of the polling, not a wait for an event.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace elo::testing
