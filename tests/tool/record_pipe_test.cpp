// --record into a pipe to another program: with no program reading it the tool says so in one
// line at once instead of stopping at the first bytes, and a reader that goes away mid-run ends
// the run with its one line, not the tool by SIGPIPE.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "recording.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
constexpr const char *kSimulator = ELO_SIM_PATH;

TEST(RecordPipeTest, APipeThatNoProgramReadsIsRefusedInOneLine) {
    const TempDir dir;
    const std::string fifo = dir.file("to-reader");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ChildResult result = runChild(kTool, {"--simulate", "--gesture", "tap", "--record", fifo}, 20s);
    ASSERT_FALSE(result.timedOut) << "the tool waited for a reader";
    EXPECT_EQ(result.exitCode, 3) << result.err;  // a file error
    EXPECT_EQ(splitLines(result.err),
              std::vector<std::string>{"elo-touch: cannot record: " + fifo +
                                       ": a pipe that no program reads (start its reader first)"});
    EXPECT_EQ(result.out, "") << "refused before any touch";
}

TEST(RecordPipeTest, AReaderThatGoesAwayEndsTheRunWithItsLine) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> sim = startCuedLine(kSimulator, dir);
    const std::string &path = sim->path;
    ASSERT_FALSE(path.empty());

    const std::string fifo = dir.file("to-reader");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::unique_ptr<Child> tool = Child::spawn(kTool, {"--device", path, "--record", fifo});

    // One touch through while the reader is there: its bytes reach the pipe.
    ASSERT_NO_FATAL_FAILURE(sim->cue());
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &out, const std::string &) { return out.find("released") != std::string::npos; },
        20s));
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    std::vector<uint8_t> got(runtime::kRecordingHeaderSize);
    ASSERT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, runtime::encodeRecordingHeader());

    // The reader goes away; the next touch's bytes have nowhere to go.
    ::close(reader);
    ASSERT_NO_FATAL_FAILURE(sim->cue());
    const ChildResult result = tool->finish(20s);
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.termSignal, 0) << "killed by a signal";
    EXPECT_EQ(result.exitCode, 3) << result.err;  // a file error
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "elo-touch: cannot record: " + fifo + ": the program reading the pipe went away");
    EXPECT_EQ(countOf(result.err, "cannot record"), 1u) << result.err;
}

}  // namespace
}  // namespace elo::testing
