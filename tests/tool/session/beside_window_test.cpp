// The stream on its own thread beside a window: its exit code comes back, a stream that throws
// closes the window and its error reaches the calling thread, and a window that throws stops the
// stream before the error goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "session/beside_window.h"

namespace elo::tool {
namespace {

using namespace std::chrono_literals;

// A flag one thread raises and another waits for, with a bound on the wait.
class Signal {
public:
    void raise() {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return raised_; });
    }
    bool raised() {
        const std::lock_guard lock(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Waits on `finished` the way the window's loop looks at it, a poll with a bound.
bool awaitFinished(const std::atomic<bool> &finished) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return finished;
}

TEST(StreamBesideWindow, GivesTheStreamsExitCodeOnceItHasEnded) {
    bool sawFinished = false;
    const int code = streamBesideWindow({
        .stream = [] { return 3; },
        .window = [&](const std::atomic<bool> &finished) { sawFinished = awaitFinished(finished); },
        .closeWindow = [] { ADD_FAILURE() << "a stream that ends well leaves the window open"; },
        .stop = [] { ADD_FAILURE() << "nothing to stop"; },
    });
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(sawFinished);
}

TEST(StreamBesideWindow, AStreamThatThrowsClosesTheWindowAndItsErrorComesBackHere) {
    Signal closed;
    bool windowSawClose = false;
    std::thread::id thrownOn;
    try {
        streamBesideWindow({
            .stream = [&]() -> int {
                thrownOn = std::this_thread::get_id();
                throw std::runtime_error("cannot record: out: Broken pipe");
            },
            .window = [&](const std::atomic<bool> &) { windowSawClose = closed.wait(); },
            .closeWindow = [&] { closed.raise(); },
            .stop = [] {},
        });
        ADD_FAILURE() << "the stream's error was lost";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "cannot record: out: Broken pipe");
    }
    EXPECT_TRUE(windowSawClose) << "the window was not told to close";
    EXPECT_NE(thrownOn, std::this_thread::get_id()) << "the stream ran on a thread of its own";
}

TEST(StreamBesideWindow, AWindowThatThrowsStopsTheStreamFirst) {
    Signal stopped;
    bool streamSawStop = false;
    EXPECT_THROW(streamBesideWindow({
                     .stream =
                         [&] {
                             streamSawStop = stopped.wait();
                             return 0;
                         },
                     .window = [](const std::atomic<bool> &) { throw std::runtime_error("window lost"); },
                     .closeWindow = [] {},
                     .stop = [&] { stopped.raise(); },
                 }),
                 std::runtime_error);
    EXPECT_TRUE(streamSawStop);
}

}  // namespace
}  // namespace elo::tool
