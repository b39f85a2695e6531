/*
 * Makes a pipe that blocks its writer from the first byte, and later reads back what was written
 * behind the filler. The constructor counts the filler it puts in, and readUntil takes that count
 * off the front of what it reads, over several calls if need be. To see the pipe end,
 * closeWriteEnd must come before readToEnd, because a write end held here keeps the pipe open.
 */
#include "full_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace elo::testing {
namespace {

constexpr char kFiller = 'x';
constexpr int kPipeSize = 4096;  // one page, the least a pipe holds

}  // namespace

FullPipe::FullPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, kPipeSize);
    // Filled without waiting, then made blocking again.
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    // Writes this small go in whole or not at all, so the fill stops with no partial piece: 4096
    // bytes take 64 writes, and the next one fails instead of waiting.
    const std::string filler(64, kFiller);
    for (;;) {
        const ssize_t n = ::write(fds_[1], filler.data(), filler.size());
        if (n <= 0) {
            break;
        }
        fillerLeft_ += static_cast<std::size_t>(n);
    }
    ::fcntl(fds_[1], F_SETFL, flags);
    EXPECT_GT(fillerLeft_, 0u);
}

FullPipe::~FullPipe() {
    for (const int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void FullPipe::closeWriteEnd() {
    if (fds_[1] >= 0) {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
}

std::string FullPipe::readUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    // Everything the pipe holds now, without waiting for more.
    const auto drain = [this, &text] {
        char buffer[4096];
        pollfd readable{fds_[0], POLLIN, 0};
        while (!ended_ && ::poll(&readable, 1, 0) > 0) {
            const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else {
                // Zero means that every write end is closed; an error ends the reading as well.
                ended_ = true;
            }
        }
    };
    for (;;) {
        drain();
        // `done` is asked only after a drain, so a writer stuck on the full pipe has had room to
        // go on.
        if (ended_ || done()) {
            drain();  // what was written before `done` held
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // At most 10 ms, so that `done` is asked again while the pipe is quiet.
        pollfd readable{fds_[0], POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    // A pipe gives bytes back in order, so the filler leads. If only 1000 of 4096 filler bytes
    // came before the timeout, all are checked, the result is empty, and 3096 are left for the
    // next call.
    const std::size_t filler = std::min(fillerLeft_, text.size());
    EXPECT_EQ(text.substr(0, filler), std::string(filler, kFiller)) << "the filler comes first";
    fillerLeft_ -= filler;
    return text.substr(filler);
}

std::string FullPipe::readToEnd(std::chrono::milliseconds timeout) {
    // A condition that never holds leaves only the pipe's end or the timeout to stop the reading;
    // ended_ then tells which it was.
    std::string text = readUntil([] { return false; }, timeout);
    EXPECT_TRUE(ended_) << "the pipe did not end within the timeout";
    return text;
}

}  // namespace elo::testing
