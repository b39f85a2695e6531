// The built elo-touch replaying a recording that changes under it: cut short or written over
// after the look through the whole file and before the play reaches the change.
//
// The moment of the change is held by the tool's standard output: once the test has seen the
// first touch line it reads no more, so the tool, which prints each touch as it plays it, stops
// at a full pipe. By then it can have played no more records than the lines that fit in the pipe
// and the test's one read, and read no further ahead than its reader's buffer: well short of the
// change, which is made far into the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "recording.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
// Records in the file, and whole records left before the change: at 22 bytes a record, the
// change comes about 1 MiB in, ten times past what the tool can have read when it is made.
constexpr std::size_t kCircles = 2000;
constexpr std::size_t kKeptRecords = 48000;

std::string asText(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The simulator's circle, recorded once and then laid end to end, each circle later than the one
// before: a long recording of ordinary touches.
std::vector<runtime::RecordedRun> longRecording(const TempDir &dir) {
    const std::string circlePath = dir.file("circle.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "circle", "--record", circlePath});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    const std::string circleText = readText(circlePath);
    const runtime::ParsedRecording circle =
        runtime::parseRecording(std::vector<uint8_t>(circleText.begin(), circleText.end()));
    EXPECT_FALSE(circle.error);
    EXPECT_FALSE(circle.runs.empty());
    std::vector<runtime::RecordedRun> runs;
    if (circle.runs.empty()) {
        return runs;
    }
    const uint64_t period = circle.runs.back().micros + 10000;
    for (std::size_t i = 0; i < kCircles; ++i) {
        for (const runtime::RecordedRun &run : circle.runs) {
            runs.push_back({run.micros + i * period, run.bytes});
        }
    }
    return runs;
}

std::vector<uint8_t> encoded(const std::vector<runtime::RecordedRun> &runs, std::size_t count) {
    std::vector<uint8_t> file = runtime::encodeRecordingHeader();
    for (std::size_t i = 0; i < count; ++i) {
        runtime::appendRecordedRun(file, runs[i].micros, runs[i].bytes);
    }
    return file;
}

// Each way the file can change: the play ends where the kept records end, having printed what
// a recording of only those records prints, and says so in one line with exit 3.
TEST(ReplayChangeTest, AFileChangedWhileItPlaysEndsAsAFailureWithWhatWasPlayed) {
    const TempDir dir;
    const std::vector<runtime::RecordedRun> runs = longRecording(dir);
    ASSERT_GT(runs.size(), kKeptRecords + 1);
    const std::vector<uint8_t> whole = encoded(runs, runs.size());
    const std::size_t keptBytes = encoded(runs, kKeptRecords).size();

    const std::string keptPath = dir.file("kept.elorec");
    writeText(keptPath, asText(encoded(runs, kKeptRecords)));
    const ChildResult kept = runChild(kTool, {"--replay", keptPath}, 120s);
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    ASSERT_GT(splitLines(kept.out).size(), kKeptRecords / 2) << "a touch line for nearly every record";

    const std::string path = dir.file("changing.elorec");
    const struct {
        const char *change;
        std::size_t truncateTo;  // 0: the size stays
    } rows[] = {
        {"cut at a record's start", keptBytes},
        {"cut inside a record", keptBytes + runtime::kRunHeaderSize + 3},
        {"a record written over with an earlier time", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.change);
        writeText(path, asText(whole));
        const auto child = Child::spawn(kTool, {"--replay", path});
        ASSERT_TRUE(
            child->waitFor([](const std::string &out, const std::string &) { return !out.empty(); }, 60s));
        if (row.truncateTo != 0) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.truncateTo)), 0);
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const uint8_t zeroTime[8] = {};
            EXPECT_EQ(::pwrite(fd, zeroTime, sizeof zeroTime, static_cast<off_t>(keptBytes)), 8);
            ::close(fd);
        }
        const ChildResult result = child->finish(120s);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(result.err, "elo-touch: " + path + ": changed while it was replayed: played " +
                                  std::to_string(kKeptRecords) + " of the " + std::to_string(runs.size()) +
                                  " records it held when checked\n");
        EXPECT_TRUE(result.out == kept.out)
            << "printed " << splitLines(result.out).size() << " lines, not " << splitLines(kept.out).size();
    }
}

}  // namespace
}  // namespace elo::testing
