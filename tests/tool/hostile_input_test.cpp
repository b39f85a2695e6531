// The built elo-touch and elo-sim, as child processes, against hostile and
// careless input: config files that hold a matrix the tool cannot use, or
// are no config file at all; recordings cut short or made of nothing; a
// simulator whose host leaves early.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibration/terminal_prompt.h"
#include "child_process.h"
#include "config/config.h"
#include "recording.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
constexpr const char *kSim = ELO_SIM_PATH;

std::string answersFile(const TempDir &dir, const std::string &text) {
    const std::string path = dir.file("answers.txt");
    writeText(path, text);
    return path;
}

std::vector<uint8_t> readBytes(const std::string &path) {
    const std::string text = readText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same runs, encoded whole: what a recording cut short should replay as.
std::vector<uint8_t> wholeRecordsOf(const std::vector<uint8_t> &file) {
    std::vector<uint8_t> out = runtime::encodeRecordingHeader();
    for (const runtime::RecordedRun &run : runtime::parseRecording(file).runs) {
        runtime::appendRecordedRun(out, run.micros, run.bytes);
    }
    return out;
}

// A circle of the simulator, recorded, as a file to spoil.
std::vector<uint8_t> recordedCircle(const TempDir &dir) {
    const std::string path = dir.file("circle.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "circle", "--record", path, "--json"});
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    return readBytes(path);
}

std::size_t recordStart(const std::vector<uint8_t> &file, std::size_t index) {
    std::size_t at = runtime::kRecordingHeaderSize;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t length =
            std::size_t{file[at + 8]} | (std::size_t{file[at + 9]} << 8) | (std::size_t{file[at + 10]} << 16);
        at += runtime::kRunHeaderSize + length;
    }
    return at;
}

std::size_t tapEvents() {
    return sim::gestureReports(sim::Gesture::Tap).size();
}

// A matrix that cannot be used stops the run that would apply it, with one
// line naming the file, the line and the key; --no-calibration and calibrate
// go on whatever the file holds, and calibrate replaces the matrix.
TEST(ConfigMatrixTest, AMatrixThatCannotBeUsedStopsOnlyTheRunThatAppliesIt) {
    const struct {
        const char *matrix;
        const char *reason;
    } rows[] = {
        {"[1e200, 1e200, 0, 1e200, 1e200, 0]", "has no finite determinant"},
        {"[-1, 0, 0, 0, -1, 0]", "sends every touch away from the screen's centre"},
        {"[1, 2, 0, 2, 4, 0]", "collapses the screen onto a line"},
        {"[1, 0, nan, 0, 1, 0]", "must be a finite number"},
        {"[1, 0, 0]", "must hold 6 numbers"},
    };
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    const std::string count = std::to_string(tapEvents());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.matrix);
        writeText(config, std::string("json = true\n[calibration]\nmatrix = ") + row.matrix + "\n");

        const ChildResult applied = runChild(kTool, {"--simulate", "--config", config, "--count", count});
        EXPECT_EQ(applied.exitCode, 2) << applied.err;
        EXPECT_EQ(applied.out, "");
        const std::vector<std::string> lines = splitLines(applied.err);
        ASSERT_EQ(lines.size(), 1u) << applied.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + config + ":3: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("key 'calibration.matrix'"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("--no-calibration"), std::string::npos) << lines[0];

        const ChildResult ignored =
            runChild(kTool, {"--simulate", "--config", config, "--no-calibration", "--count", count});
        EXPECT_EQ(ignored.exitCode, 0) << ignored.err;
        EXPECT_EQ(splitLines(ignored.out).size(), tapEvents()) << "the file's other keys still hold: json";
        EXPECT_EQ(ignored.out.front(), '{');

        const ChildResult calibrated = runChild(
            kTool, {"calibrate", "--simulate", "--config", config, "--write-config", config}, 30s,
            answersFile(dir, std::string(1 + calibration::defaultCalibrationTargets().size(), '\n')));
        ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
        const config::ToolConfig written = config::loadConfigFile(config);
        EXPECT_FALSE(written.calibrationProblem) << readText(config);
        EXPECT_TRUE(written.calibration) << readText(config);
        EXPECT_EQ(written.json, true) << "the file's other keys are kept";
    }
}

// A matrix that leaves corners of the screen out of reach is said once, by calibrate, which can
// mend it, in one line naming every corner; a run that applies it later says nothing of it.
TEST(ConfigMatrixTest, AMatrixThatMissesCornersIsSaidOnceByCalibrateAndNotByEveryRun) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, "[calibration]\nmatrix = [1, 0, 1024, 0, 1, 0]\n");
    const ChildResult result =
        runChild(kTool, {"--simulate", "--config", config, "--count", std::to_string(tapEvents())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.out).size(), tapEvents());
    EXPECT_EQ(result.err, "") << "the run applies it without a word";

    // The simulator's skewed screen leaves a corner out of the touch area's reach.
    const std::string fitted = dir.file("fitted.conf");
    const ChildResult calibrated =
        runChild(kTool, {"calibrate", "--simulate", "--no-window", "--write-config", fitted}, 30s,
                 answersFile(dir, std::string(1 + calibration::defaultCalibrationTargets().size(), '\n')));
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    std::vector<std::string> warnings;
    for (const std::string &line : splitLines(calibrated.err)) {
        if (line.find("no touch reaches") != std::string::npos) {
            warnings.push_back(line);
        }
    }
    ASSERT_EQ(warnings.size(), 1u) << calibrated.err;
    EXPECT_EQ(warnings[0].rfind("elo-touch: warning: no touch reaches the screen's ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("calibrate again"), std::string::npos) << warnings[0];

    const ChildResult later =
        runChild(kTool, {"--simulate", "--config", fitted, "--count", std::to_string(tapEvents())});
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.err.find("no touch reaches"), std::string::npos) << later.err;
}

TEST(ConfigFileTest, ADirectoryOrAnEndlessFileIsRefusedWithExitTwo) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("conf.d"));
    const struct {
        std::string path;
        std::string line;
    } rows[] = {
        {dir.file("conf.d"),
         "elo-touch: cannot read the config file " + dir.file("conf.d") + ": Is a directory"},
        {"/dev/zero",
         "elo-touch: cannot read the config file /dev/zero: not a regular file (a character device)"},
    };
    for (const auto &row : rows) {
        const ChildResult result = runChild(kTool, {"--simulate", "--config", row.path}, 10s);
        EXPECT_EQ(result.exitCode, 2) << row.path << ": " << result.err;
        EXPECT_EQ(result.err, row.line + "\n");
    }
}

// calibrate --write-config on a FIFO (a name given by mistake) is refused before any touch is
// asked for; opening it to read it again would wait for a writer without end.
TEST(ConfigFileTest, CalibrateRefusesToWriteItsConfigIntoAFifo) {
    const TempDir dir;
    const std::string fifo = dir.file("elo-touch.conf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const ChildResult result =
        runChild(kTool, {"calibrate", "--simulate", "--no-window", "--write-config", fifo}, 20s);
    EXPECT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err,
              "elo-touch: cannot read the config file " + fifo + ": not a regular file (a FIFO)\n");
}

// Standard input with no newline in it (a file of zeros) ends the prompt at
// the limit of one answer, with one line: not when memory runs out.
TEST(PromptInputTest, CalibrateOnAnInputWithNoLineEndsAtTheAnswersLimit) {
    const ChildResult result = runChild(kTool, {"calibrate", "--simulate"}, 30s, "/dev/zero");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "elo-touch: standard input: an answer longer than 256 characters, no line of text; calibration "
              "stopped");
    EXPECT_EQ(result.out, "");
}

// A recording cut off part-way (the recorder killed, the disk full) plays
// every whole record, then names the damaged tail in one line: exit 3.
TEST(ReplayDamageTest, ADamagedTailPlaysEveryWholeRecordThenNamesTheTail) {
    const TempDir dir;
    const std::vector<uint8_t> circle = recordedCircle(dir);
    const std::size_t records = runtime::parseRecording(circle).runs.size();
    ASSERT_GT(records, 10u);
    const struct {
        const char *name;
        std::size_t keep;  // bytes of the file kept
        std::size_t played;
        std::string reason;
    } rows[] = {
        {"inside the last run", circle.size() - 1, records - 1, "truncated run ("},
        {"inside a run header", recordStart(circle, 7) + 5, 7, "truncated run header (5 of 12 bytes)"},
        {"right after a run header", recordStart(circle, 3) + runtime::kRunHeaderSize, 3, "truncated run ("},
        {"the header alone, cut", runtime::kRecordingHeaderSize + 1, 0,
         "truncated run header (1 of 12 bytes)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> cut(circle.begin(),
                                       circle.begin() + static_cast<std::ptrdiff_t>(row.keep));
        const std::string path = dir.file("cut.elorec");
        writeBytes(path, cut);
        const std::string whole = dir.file("whole.elorec");
        writeBytes(whole, wholeRecordsOf(cut));
        ASSERT_EQ(runtime::parseRecording(wholeRecordsOf(cut)).runs.size(), row.played);

        const ChildResult expected = runChild(kTool, {"--replay", whole, "--json"});
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        const ChildResult result = runChild(kTool, {"--replay", path, "--json"});
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(result.out, expected.out) << "every whole record's touches";
        const std::vector<std::string> lines = splitLines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + path + ": damaged tail at offset " +
                                     std::to_string(recordStart(cut, row.played)) + " (" + row.reason,
                                 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find("played the " + std::to_string(row.played) + " whole records before it"),
                  std::string::npos)
            << lines[0];
    }
}

// Damage before the end is no cut-off recording: nothing is played.
TEST(ReplayDamageTest, DamageBeforeTheEndStopsBeforeAnythingIsPlayed) {
    const TempDir dir;
    const std::vector<uint8_t> circle = recordedCircle(dir);
    ASSERT_GT(circle.size(), recordStart(circle, 6));
    const struct {
        const char *name;
        std::size_t at;
        uint8_t value;
        std::string message;
    } rows[] = {
        {"bad magic", 0, 'X', "bad recording at offset 0: not a recording (bad magic)"},
        {"a zero length", recordStart(circle, 5) + 8, 0, "bad recording at offset "},
        {"an oversize length", recordStart(circle, 5) + 11, 0x7F, "exceeds 65536"},
        {"time going back", recordStart(circle, 6) + 7, 0x7F, "bad recording at offset "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> spoiled = circle;
        spoiled[row.at] = row.value;
        if (std::string(row.name) == "a zero length") {
            spoiled[row.at + 1] = spoiled[row.at + 2] = spoiled[row.at + 3] = 0;
        }
        if (std::string(row.name) == "time going back") {
            // Record 5 far in the future, so record 6 comes before it.
            spoiled[recordStart(circle, 5) + 7] = 0x7F;
            spoiled[row.at] = 0;
        }
        const std::string path = dir.file("spoiled.elorec");
        writeBytes(path, spoiled);
        const ChildResult result = runChild(kTool, {"--replay", path, "--json"});
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(result.out, "") << "nothing played";
        const std::vector<std::string> lines = splitLines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0].rfind("elo-touch: " + path + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.message), std::string::npos) << lines[0];
    }
    for (const std::string &path : {dir.file(""), std::string("/dev/zero")}) {
        const ChildResult result = runChild(kTool, {"--replay", path}, 10s);
        EXPECT_EQ(result.exitCode, 3) << path << ": " << result.err;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
    }
}

// The recorder killed at many points of a stream: each file it leaves is a
// recording whose every whole record replays. The controller stays on the
// line after its gesture, so the recorder is still running whenever the kill
// comes: on a loaded host the reports arrive in fewer, larger runs and the
// whole file may end below a point (the circle's is about 1100 bytes at the
// line's pace, about 520 when it all comes in one run); the kill then comes
// once every report has been printed.
TEST(RecordKillTest, ARecorderKilledAtAnyPointLeavesEveryWholeRecordReplayable) {
    const TempDir dir;
    constexpr std::size_t kCircleReports = 50;
    for (const std::size_t point : {std::size_t{8}, std::size_t{30}, std::size_t{120}, std::size_t{400},
                                    std::size_t{700}, std::size_t{1000}}) {
        SCOPED_TRACE("killed once the file held " + std::to_string(point) + " bytes");
        const std::string path = dir.file("killed-" + std::to_string(point) + ".elorec");
        const auto sim = Child::spawn(kSim, {"--gesture", "circle", "--stay"});
        ASSERT_TRUE(sim);
        const std::string device = sim->firstLine(10s);
        ASSERT_FALSE(device.empty()) << "elo-sim gave no device";
        const auto recorder = Child::spawn(kTool, {"--device", device, "--record", path, "--json"});
        ASSERT_TRUE(recorder);
        std::error_code ignored;
        const auto reached = [&](const std::string &out, const std::string &) {
            const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
            return lines >= kCircleReports || (std::filesystem::exists(path, ignored) &&
                                               std::filesystem::file_size(path, ignored) >= point);
        };
        // Waits on the file's growth or the last report's line, bounded.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && !recorder->waitFor(reached, 1ms)) {
        }
        recorder->sendSignal(SIGKILL);
        const ChildResult killed = recorder->finish(10s);
        EXPECT_EQ(killed.termSignal, SIGKILL) << "the recorder had ended before the kill: " << killed.err;
        sim->sendSignal(SIGTERM);
        EXPECT_EQ(sim->finish(10s).exitCode, 0) << "elo-sim after its host was killed";
        ASSERT_TRUE(std::filesystem::exists(path)) << "nothing recorded by " << point << " bytes";
        const std::vector<uint8_t> file = readBytes(path);
        ASSERT_GE(file.size(), runtime::kRecordingHeaderSize) << "a file without its header";

        const runtime::ParsedRecording parsed = runtime::parseRecording(file);
        EXPECT_TRUE(!parsed.error || parsed.error->tail) << parsed.error->message();
        const std::string whole = dir.file("whole.elorec");
        writeBytes(whole, wholeRecordsOf(file));
        const ChildResult expected = runChild(kTool, {"--replay", whole, "--json"});
        ASSERT_EQ(expected.exitCode, 0) << expected.err;
        const ChildResult replayed = runChild(kTool, {"--replay", path, "--json"});
        EXPECT_EQ(replayed.exitCode, parsed.error ? 3 : 0) << replayed.err;
        EXPECT_EQ(replayed.out, expected.out);
    }
}

// A run that fails before streaming leaves the recording it was pointed at as
// it was, and no file beside it.
TEST(RecordKeepTest, AFailedRunNeverReplacesAnExistingRecording) {
    const TempDir dir;
    const std::vector<uint8_t> circle = recordedCircle(dir);
    const std::string keep = dir.file("keep.elorec");
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } rows[] = {
        {{"--device", "/nonexistent/ttyUSB9"}, 3},
        {{"--device", "/dev/null"}, 3},
        {{"--simulate", "--fault", "no-reply"}, 1},
        {{"--simulate", "--fault", "nak"}, 1},
        {{"--simulate", "--module", "/nonexistent/elo_touch.so"}, 3},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--record", keep});
        SCOPED_TRACE(args[0] + " " + args[1]);
        writeBytes(keep, circle);
        const ChildResult result = runChild(kTool, args);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_EQ(readBytes(keep), circle) << "the old recording was touched";
        std::size_t files = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.file(""))) {
            ++files;
        }
        EXPECT_EQ(files, 2u) << "circle.elorec and keep.elorec only";
    }
    // A run that streams replaces it, even one too short to bring a byte.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--simulate", "--record", keep},
          {"--simulate", "--record", keep, "--duration", "0.000001"}}) {
        writeBytes(keep, circle);
        const ChildResult streamed = runChild(kTool, args);
        ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
        EXPECT_NE(readBytes(keep), circle) << args.back();
        EXPECT_FALSE(runtime::parseRecording(readBytes(keep)).error) << args.back();
    }
}

// The replay streams the file: its peak memory is that of a small file, not
// a copy of a large one. (ru_maxrss of the children: the largest so far.)
TEST(ReplayMemoryTest, ReplayMemoryDoesNotGrowWithTheFile) {
    const TempDir dir;
    const std::string small = dir.file("small.elorec");
    writeBytes(small, wholeRecordsOf(recordedCircle(dir)));
    const std::string large = dir.file("large.elorec");
    {
        std::ofstream file(large, std::ios::binary);
        const std::vector<uint8_t> header = runtime::encodeRecordingHeader();
        file.write(reinterpret_cast<const char *>(header.data()),
                   static_cast<std::streamsize>(header.size()));
        const std::vector<uint8_t> noise(runtime::kMaxRunBytes, 0);
        for (uint64_t i = 0; i < 1024; ++i) {  // 64 MiB of runs
            std::vector<uint8_t> record;
            runtime::appendRecordedRun(record, i * 1000, noise);
            file.write(reinterpret_cast<const char *>(record.data()),
                       static_cast<std::streamsize>(record.size()));
        }
    }
    ASSERT_GT(std::filesystem::file_size(large), 64u << 20);
    const ChildResult first = runChild(kTool, {"--replay", small}, 60s);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long smallPeakKb = usage.ru_maxrss;
    const ChildResult second = runChild(kTool, {"--replay", large}, 120s);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long largePeakKb = usage.ru_maxrss;
    EXPECT_LT(largePeakKb - smallPeakKb, 16 * 1024)
        << "peak " << largePeakKb << " KiB for 64 MiB against " << smallPeakKb << " KiB for a small file";
}

// A device that is not a controller but drips a byte every 100 ms: every read
// of the handshake gets a byte in time, so only --handshake-timeout ends it,
// with one line saying what the device is not.
TEST(HandshakeBoundTest, ALineThatDripsIsGivenUpAtTheHandshakeTimeout) {
    const int far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);
    ASSERT_EQ(::grantpt(far), 0);
    ASSERT_EQ(::unlockpt(far), 0);
    const std::string path = ::ptsname(far);
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread drip([&] {
        std::unique_lock lock(mutex);
        while (!stop.wait_for(lock, 100ms, [&] { return stopping; })) {
            const char byte = 'x';
            [[maybe_unused]] const ssize_t ignored = ::write(far, &byte, 1);
        }
    });
    const ChildResult result = runChild(kTool, {"--device", path, "--handshake-timeout", "1.5"}, 20s);
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    drip.join();
    ::close(far);
    ASSERT_FALSE(result.timedOut) << "the handshake went on past its bound";
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_GE(lines.size(), 2u) << result.err;
    EXPECT_EQ(
        lines[lines.size() - 2],
        "elo-runtime: " + path + ": not answering like a controller (no complete handshake within 1.5 s)");
    EXPECT_EQ(lines.back(), doctorStepLine(path)) << "the next step";
}

// A stop signal ends the prompt's wait for Enter.
TEST(PromptInputTest, SigtermEndsTheWaitForAnAnswer) {
    const TempDir dir;
    const std::string fifo = dir.file("answers");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, never written: the answer never comes.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto child = Child::spawn(kTool, {"calibrate", "--simulate"}, fifo);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("Press Enter to begin") != std::string::npos;
        },
        20s));
    child->sendSignal(SIGTERM);
    const ChildResult result = child->finish(5s);
    ::close(writer);
    EXPECT_FALSE(result.timedOut) << "SIGTERM went unheard at the prompt";
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("calibration not completed; nothing written"), std::string::npos) << result.err;
}

// A module named without a slash, on the command line or in the config, is
// the file of that name here: never a library of that name that the loader
// would find on LD_LIBRARY_PATH.
TEST(ModulePathTest, ABareModuleNameIsAFileNeverALoaderSearch) {
    const TempDir dir;
    const std::string config = dir.file("elo-touch.conf");
    writeText(config, "module = \"elo_touch.so\"\n");
    ASSERT_FALSE(std::filesystem::exists("elo_touch.so"))
        << "the test needs no module in its working directory";
    const std::string searched = std::filesystem::path(ELO_MODULE_PATH).parent_path().string();
    const char *before = std::getenv("LD_LIBRARY_PATH");
    const std::string kept = before != nullptr ? before : "";
    ASSERT_EQ(::setenv("LD_LIBRARY_PATH", searched.c_str(), 1), 0);
    const std::vector<std::vector<std::string>> rows = {
        {"--simulate", "--module", "elo_touch.so", "--count", "1"},
        {"--simulate", "--config", config, "--count", "1"},
    };
    std::vector<ChildResult> results;
    for (const auto &args : rows) {
        results.push_back(runChild(kTool, args));
    }
    if (before != nullptr) {
        ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
        ::unsetenv("LD_LIBRARY_PATH");
    }
    for (const ChildResult &result : results) {
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("elo-touch: cannot load module elo_touch.so: ./elo_touch.so: ", 0), 0u)
            << result.err;
    }
}

// Pointed at the wrong terminal, a failed run gives it back as it found it:
// not raw at 9600 baud with the echo off.
TEST(TtyRestoreTest, AFailedRunLeavesTheTerminalAsItWas) {
    const int far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);
    ASSERT_EQ(::grantpt(far), 0);
    ASSERT_EQ(::unlockpt(far), 0);
    const std::string path = ::ptsname(far);
    const int user = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(user, 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(user, &found), 0);
    found.c_lflag |= ECHO | ICANON | ISIG;
    ASSERT_EQ(::cfsetspeed(&found, B38400), 0);
    ASSERT_EQ(::tcsetattr(user, TCSANOW, &found), 0);
    ::close(user);  // the user's shell let go of it; the tool opens it alone

    const ChildResult result = runChild(kTool, {"--device", path, "--handshake-timeout", "1"}, 20s);
    EXPECT_EQ(result.exitCode, 1) << result.err;

    const int after = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(after, 0);
    termios left{};
    ASSERT_EQ(::tcgetattr(after, &left), 0);
    ::close(after);
    ::close(far);
    EXPECT_EQ(::cfgetospeed(&left), B38400);
    EXPECT_EQ(left.c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
    EXPECT_EQ(left.c_iflag, found.c_iflag);
    EXPECT_EQ(left.c_oflag, found.c_oflag);
}

// elo-sim serves the host that configured it; once that host has closed the
// device it exits at once, rather than keep the rest of the gesture for the
// next host to open the line.
TEST(SimLingerTest, EloSimExitsAtOnceWhenItsHostLeavesEarly) {
    const auto sim = Child::spawn(kSim, {"--gesture", "circle"});
    ASSERT_TRUE(sim);
    const std::string path = sim->firstLine(10s);
    ASSERT_FALSE(path.empty());
    const ChildResult host = runChild(kTool, {"--device", path, "--count", "2", "--raw"});
    ASSERT_EQ(host.exitCode, 0) << host.err;
    EXPECT_EQ(splitLines(host.out).size(), 2u);
    // The circle's reports take seconds at 9600 baud, and the line waited
    // five more after them: both are well past this bound.
    const ChildResult result = sim->finish(3s);
    EXPECT_FALSE(result.timedOut) << "elo-sim lingered after its host had left";
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace elo::testing
