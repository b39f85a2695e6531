// What the window tests share: a feed of lines to a child, a wait on the screen, the display the
// children reach.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "tool_checks.h"  // countOf
#include "x_server.h"

namespace elo::testing {

using namespace std::chrono_literals;

// A line at a time to a child's standard input, through a FIFO held open for writing.
class Feed {
public:
    explicit Feed(const std::string &path) : path_(path) {
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo " + path);
        }
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // read-write: opening never waits for a reader
    }
    ~Feed() { close(); }
    const std::string &path() const { return path_; }
    void send(const std::string &line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Polls the screen until `holds` (the window may not be drawn yet), or the timeout; the last
// screenshot either way.
template <typename Holds>
Screenshot awaitScreen(const std::string &display, Holds holds, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Screenshot shot = grabScreen(display);
    while (!holds(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);  // the pace of the polling, not a wait for an event
        shot = grabScreen(display);
    }
    return shot;
}

// The display the children reach: the test's own X server, and no other.
inline void useDisplay(const std::string &display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

}  // namespace elo::testing
