// What the window tests share: a feed of lines to a child, a wait on the screen, the display the
// children reach.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.h"
#include "display/x_server.h"
#include "tool_checks.h"  // countOf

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

// Grabs the screen with `grab` until `holds` (the window may not be drawn yet), or the timeout;
// the last screenshot either way.
template <typename Grab, typename Holds>
Screenshot awaitGrab(Grab grab, Holds holds, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Screenshot shot = grab();
    while (!holds(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);  // the pace of the polling, not a wait for an event
        shot = grab();
    }
    return shot;
}

// Polls the X screen of `display` until `holds`, or the timeout; the last screenshot either way.
template <typename Holds>
Screenshot awaitScreen(const std::string &display, Holds holds, std::chrono::milliseconds timeout = 10s) {
    return awaitGrab([&display] { return grabScreen(display); }, holds, timeout);
}

// A wait on a child's standard error for `count` times `what`, keeping the last of it in `err`
// for the failure's message.
inline auto errHas(std::string &err, const std::string &what, std::size_t count = 1) {
    return [&err, what, count](const std::string &, const std::string &e) {
        err = e;
        return countOf(e, what) >= count;
    };
}

// elo-sim with its cues on a feed, making each touch only when the test sends a line, and the
// pseudo-terminal it gives.
struct SimulatedLine {
    std::unique_ptr<Feed> cues;
    std::unique_ptr<Child> child;
    std::string path;
};

inline SimulatedLine startSimulator(const TempDir &dir, const std::string &gesture) {
    SimulatedLine line;
    line.cues = std::make_unique<Feed>(dir.file("cues"));
    line.child = Child::spawn(ELO_SIM_PATH, {"--gesture", gesture, "--touch-on-line"}, line.cues->path());
    line.path = line.child->firstLine(10s);
    return line;
}

inline void stopSimulator(SimulatedLine &line) {
    line.child->sendSignal(SIGTERM);
    line.child->finish(10s);
}

// The display the children reach: the test's own X server, and no other.
inline void useDisplay(const std::string &display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

}  // namespace elo::testing
