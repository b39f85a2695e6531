// The config read again while a run streams, over every kind of file that may stand at its path
// and both ways a reload is asked for: a SIGHUP, taken before the next touch on the run thread,
// and a reader's answered request on the feed, read on the feed's thread. Each row checks where
// the next touch lands and the one line the reload said.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "feed/publisher.h"
#include "feed_client.h"
#include "session/config_reload.h"
#include "stop_signals.h"
#include "tool_checks.h"
#include "tool_printers.h"
#include "touch/pipeline.h"

namespace elo::tool {
namespace {

using elo::testing::FeedClient;
using elo::testing::TempDir;

// The last sample the pipeline handed on.
class LastSample : public touch::SampleSink {
public:
    void take(const touch::TouchSample &sample) override { point = sample.point; }
    touch::TouchPoint point;
};

// The one touch each row pushes, before any transform.
constexpr TouchEvent kTouch{3, 0, 1000, 2000, 1};

// What stands at the config's path before the reload.
enum class Kind {
    Matrix,
    OrientationAndMatrix,
    Empty,
    NoCalibration,
    Missing,
    Fifo,
    Device,
    Directory,
    Malformed,
    UnusableMatrix,
    MatrixAndCorrection,
    UnusableCorrection
};

struct Row {
    const char *name;
    Kind kind;
    // Where the touch (1000, 2000) lands after the reload; the one in force before it puts it at
    // (1100, 2000): x shifted by 100.
    touch::TouchPoint lands;
    bool applied;
    std::string said;  // a part of the line
};

void makeFile(Kind kind, const std::string &path) {
    const auto write = [&path](const std::string &text) { elo::testing::writeText(path, text); };
    switch (kind) {
        case Kind::Matrix:
            write("[calibration]\nmatrix = [1, 0, -50, 0, 1, 0]\n");
            break;
        case Kind::OrientationAndMatrix:
            write("swap-xy = true\ninvert-y = true\n[calibration]\nmatrix = [1, 0, -50, 0, 1, 0]\n");
            break;
        case Kind::Empty:
            write("");
            break;
        case Kind::NoCalibration:
            write("raw = true\ninvert-x = true\n");
            break;
        case Kind::Missing:
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::Device:
            // The pseudo-terminal multiplexer: each open makes a new pty, which a read would wait on.
            std::filesystem::create_symlink("/dev/ptmx", path);
            break;
        case Kind::Directory:
            std::filesystem::create_directory(path);
            break;
        case Kind::Malformed:
            write("[calibration\nmatrix = [1, 0, 0, 0, 1, 0]\n");
            break;
        case Kind::UnusableMatrix:
            write("[calibration]\nmatrix = [0, 0, 0, 0, 0, 0]\n");
            break;
        case Kind::MatrixAndCorrection:
            // The correction shifts every point by (30, -25) after the matrix.
            write(
                "[calibration]\nmatrix = [1, 0, -50, 0, 1, 0]\n"
                "correction-x = [[30, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], "
                "[0, 0, 0, 0, 0]]\n"
                "correction-y = [[-25, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], "
                "[0, 0, 0, 0, 0]]\n");
            break;
        case Kind::UnusableCorrection:
            write(
                "[calibration]\nmatrix = [1, 0, -50, 0, 1, 0]\n"
                "correction-x = [[30, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], "
                "[0, 0, 0, 0, 0]]\n");
            break;
    }
}

const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        {"a regular file with a matrix",
         Kind::Matrix,
         {950, 2000, true},
         true,
         "its orientation (swap-xy off, invert-x off, invert-y off) and calibration apply from the next "
         "touch"},
        // Swapped to (2000, 1000), y mirrored to (2000, 3095), then the matrix: both, as one.
        {"orientation and matrix",
         Kind::OrientationAndMatrix,
         {1950, 3095, true},
         true,
         "its orientation (swap-xy on, invert-x off, invert-y on) and calibration apply from the next touch"},
        {"an empty file",
         Kind::Empty,
         {1000, 2000, true},
         true,
         "holds no calibration (missing, empty or without [calibration]): from the next touch on no "
         "calibration applies, with the orientation swap-xy off, invert-x off, invert-y off"},
        {"no [calibration]",
         Kind::NoCalibration,
         {3095, 2000, true},
         true,
         "holds no calibration (missing, empty or without [calibration]): from the next touch on no "
         "calibration applies, with the orientation swap-xy off, invert-x on, invert-y off"},
        {"a missing file",
         Kind::Missing,
         {1000, 2000, true},
         true,
         "holds no calibration (missing, empty or without [calibration]): from the next touch on no "
         "calibration applies, with the orientation swap-xy off, invert-x off, invert-y off"},
        {"a FIFO",
         Kind::Fifo,
         {1100, 2000, true},
         false,
         ": not a regular file (a FIFO); nothing of it applies"},
        {"a character device",
         Kind::Device,
         {1100, 2000, true},
         false,
         ": not a regular file (a character device); nothing of it applies"},
        {"a directory",
         Kind::Directory,
         {1100, 2000, true},
         false,
         ": Is a directory; nothing of it applies"},
        {"malformed", Kind::Malformed, {1100, 2000, true}, false, ": not valid TOML"},
        {"an unusable matrix",
         Kind::UnusableMatrix,
         {1100, 2000, true},
         false,
         "key 'calibration.matrix' collapses the screen onto a line"},
        {"a matrix and its correction",
         Kind::MatrixAndCorrection,
         {980, 1975, true},
         true,
         "and calibration (with its correction) apply from the next touch"},
        {"a correction without its other half",
         Kind::UnusableCorrection,
         {1100, 2000, true},
         false,
         "keys 'calibration.correction-x' and 'calibration.correction-y' go together"},
    };
    return table;
}

class ConfigReloadTest : public ::testing::Test {
protected:
    ConfigReloadTest()
        : path_(dir_.file("elo-touch.conf")),
          reload_(path_, {},
                  [this](const std::string &line) {
                      const std::lock_guard lock(mutex_);
                      said_.push_back(line);
                  }),
          touches_({{}, {{1, 0, 100, 0, 1, 0}}}) {
        touches_.addOutput(last_);
    }

    // The next touch through the pipeline, as the session hands it on: the reload's look first.
    touch::TouchPoint nextTouch(bool signalled) {
        reload_.beforeSample(touches_, signalled);
        touches_.push(kTouch, 0);
        return last_.point;
    }

    std::vector<std::string> said() {
        const std::lock_guard lock(mutex_);
        return said_;
    }

    TempDir dir_;
    std::string path_;
    std::mutex mutex_;
    std::vector<std::string> said_;
    TransformReload reload_;
    touch::TouchPipeline touches_;
    LastSample last_;
};

TEST_F(ConfigReloadTest, BeforeAnyReloadTheTransformInForceApplies) {
    EXPECT_EQ(nextTouch(false), (touch::TouchPoint{1100, 2000, true}));
    EXPECT_TRUE(said().empty());
}

// SIGHUP as the tool takes it (--reload-on-hup): the handler records it, and the session's look
// before the next touch finds it and reads the file there.
TEST_F(ConfigReloadTest, ASighupAppliesTheWholeFileOrRefusesIt) {
    std::string problem;
    runtime::ReloadRequest request;
    runtime::ReloadSignal hangUp(request);
    ASSERT_TRUE(hangUp.install(&problem)) << problem;
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(path_);
        elo::testing::writeText(path_, "[calibration]\nmatrix = [1, 0, 100, 0, 1, 0]\n");
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(nextTouch(request.take()), (touch::TouchPoint{1100, 2000, true}));
        std::filesystem::remove(path_);
        ASSERT_NO_FATAL_FAILURE(makeFile(row.kind, path_));
        said_.clear();

        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_EQ(nextTouch(request.take()), row.lands);
        const std::vector<std::string> lines = said();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("reload: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(path_), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.said), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("kept") != std::string::npos, !row.applied) << lines[0];
        EXPECT_EQ(nextTouch(request.take()), row.lands) << "it stays, with no reload asked";
    }
}

// A reader's answered request on a feed, as the tool's --publish takes it: the file is read on
// the feed's thread, the reader hears the same line, and the next touch carries what was read.
TEST_F(ConfigReloadTest, AFeedRequestAppliesTheWholeFileOrRefusesItAndAnswersWhich) {
    std::string problem;
    const std::unique_ptr<runtime::FeedPublisher> feed =
        runtime::FeedPublisher::open(dir_.file("feed"), {"/dev/ttyS0", path_}, &problem);
    ASSERT_TRUE(feed) << problem;
    feed->onReloadRequest([this] {
        const ReloadOutcome outcome = reload_.readNow();
        return runtime::FeedReloadAnswer{outcome.transform.has_value(), outcome.line};
    });
    const auto ask = [&] {
        const std::unique_ptr<FeedClient> reader = FeedClient::connect(dir_.file("feed"));
        EXPECT_TRUE(reader);
        if (!reader) {
            return std::optional<runtime::FeedReloadAnswer>();
        }
        reader->send("reload, answer\n");
        EXPECT_TRUE(reader->receiveToEnd());
        return runtime::parseFeedReloadAnswer(reader->received());
    };
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(path_);
        elo::testing::writeText(path_, "[calibration]\nmatrix = [1, 0, 100, 0, 1, 0]\n");
        ASSERT_TRUE(ask());
        ASSERT_EQ(nextTouch(false), (touch::TouchPoint{1100, 2000, true}));
        std::filesystem::remove(path_);
        ASSERT_NO_FATAL_FAILURE(makeFile(row.kind, path_));
        said_.clear();

        const std::optional<runtime::FeedReloadAnswer> answer = ask();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->applied, row.applied) << answer->line;
        EXPECT_EQ(nextTouch(false), row.lands);
        const std::vector<std::string> lines = said();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], answer->line) << "the reader hears the line the tool says";
        EXPECT_NE(lines[0].find(row.said), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("kept") != std::string::npos, !row.applied) << lines[0];
        EXPECT_EQ(nextTouch(false), row.lands) << "it stays, with no reload asked";
    }
}

// The command line's orientation flags win over the file's at a reload as at the start.
TEST_F(ConfigReloadTest, TheCommandLinesOrientationWinsOverTheFilesAsAtTheStart) {
    TransformReload pinned(path_, {std::optional(false), std::nullopt, std::optional(true)},
                           [](const std::string &) {});
    elo::testing::writeText(
        path_, "swap-xy = true\ninvert-x = true\n[calibration]\nmatrix = [1, 0, -50, 0, 1, 0]\n");
    ASSERT_TRUE(pinned.readNow().transform);
    pinned.beforeSample(touches_, false);
    touches_.push(kTouch, 0);
    // Not swapped (the command line's --no-swap-xy), x mirrored (the file), y mirrored (the command line).
    EXPECT_EQ(last_.point, (touch::TouchPoint{4095 - 1000 - 50, 4095 - 2000, true}));
}

// A SIGHUP is a request on the one run whose ReloadSignal lives: on each in its turn, and on none
// once its signal is gone (the handler stays, so the hang-up still does not end the process).
TEST(ReloadSignalTest, ASighupReachesOnlyTheRequestOfTheSignalThatLives) {
    runtime::ReloadRequest runs[2];
    std::string problem;
    for (std::size_t turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        runtime::ReloadSignal hangUp(runs[turn]);
        ASSERT_TRUE(hangUp.install(&problem)) << problem;
        EXPECT_FALSE(runs[turn].take()) << "no request before the signal";
        ASSERT_EQ(::raise(SIGHUP), 0);
        for (std::size_t run = 0; run < 2; ++run) {
            EXPECT_EQ(runs[run].take(), run == turn) << "run " << run;
        }
        EXPECT_FALSE(runs[turn].take()) << "taken once";
    }
    ASSERT_EQ(::raise(SIGHUP), 0);
    for (runtime::ReloadRequest &run : runs) {
        EXPECT_FALSE(run.take());
    }
}

}  // namespace
}  // namespace elo::tool
