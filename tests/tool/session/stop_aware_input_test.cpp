// Standard input as the calibration prompt reads it: lines as they come, and
// the end of the stream as soon as a stop is requested, even while a read
// waits for a line that never comes.

#include "session/stop_aware_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <istream>
#include <string>

namespace elo::tool {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0) {
            ::close(read);
        }
    }
    void closeWrite() {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
    void send(const std::string &text) const {
        ASSERT_EQ(::write(write, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

TEST(StopAwareInputTest, ReadsLinesUntilTheInputEnds) {
    const Pipe input;
    const Pipe stop;
    ASSERT_GE(input.read, 0);
    StopAwareInput buffer(input.read, stop.read);
    std::istream in(&buffer);
    input.send("first\nr\n\nlast");
    const_cast<Pipe &>(input).closeWrite();
    std::string line;
    for (const char *expected : {"first", "r", "", "last"}) {
        ASSERT_TRUE(std::getline(in, line)) << expected;
        EXPECT_EQ(line, expected);
    }
    EXPECT_FALSE(std::getline(in, line));
}

TEST(StopAwareInputTest, AStopEndsAReadThatWaitsForALine) {
    const Pipe input;
    const Pipe stop;
    StopAwareInput buffer(input.read, stop.read);
    std::istream in(&buffer);
    input.send("half a li");
    auto reading = std::async(std::launch::async, [&] {
        std::string line;
        return static_cast<bool>(std::getline(in, line));
    });
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout) << "it waits for the rest of the line";
    stop.send("s");
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "the stop was not heard";
    reading.get();
    std::string line;
    EXPECT_FALSE(std::getline(in, line)) << "after a stop the input stays at its end";
}

// Read a byte at a time, a line leaves what follows it on the descriptor: the
// monitor's answer is taken, the window's answers after it are not.
TEST(StopAwareInputTest, ByteReadsLeaveWhatFollowsTheLineOnTheDescriptor) {
    const Pipe input;
    const Pipe stop;
    StopAwareInput buffer(input.read, stop.read, 1);
    std::istream in(&buffer);
    input.send("2\nr\n");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "2");
    char rest[8] = {};
    ASSERT_EQ(::read(input.read, rest, sizeof rest), 2);
    EXPECT_EQ(std::string(rest, 2), "r\n");
}

}  // namespace
}  // namespace elo::tool
