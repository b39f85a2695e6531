// elo-touch alongside a running elo-touch: the running one publishes the controller's bytes
// (--publish) exactly as they came off the line and takes a reader's request to read its
// calibration again; what goes with the feed's options and what is refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "feed_client.h"
#include "simulator.h"
#include "tool_checks.h"
#include "touch_feed.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;

// Waits, polling, until `path` names a socket (a child that publishes has no line to say so).
bool awaitSocket(const std::string &path, std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once on the steady clock, so neither the number of polls nor a change
    // of the wall clock stretches or shortens the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat status {};
        // A path that does not exist yet and a path that names something other than a socket both
        // count as not ready, and the loop goes on.
        if (::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            return true;
        }
        // The deadline is checked after the look at the path, so even a timeout of zero looks
        // once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);  // the pace of the polling, not a wait for an event
    }
}

// The touches of the gesture one contact at a time: each up to and with its release.
std::vector<std::vector<Touch>> contactsOf(const std::vector<Touch> &touches) {
    // There is one open group at the back from the start, which is what lets back() be called on
    // the first touch.
    std::vector<std::vector<Touch>> contacts(1);
    for (const Touch &touch : touches) {
        contacts.back().push_back(touch);
        if (!touch.touching) {
            contacts.emplace_back();
        }
    }
    // Drops the group still open at the end: empty when the last touch was a release, otherwise a
    // contact without its release. So down, move, up, down gives one contact of three touches, and
    // no touches give no contacts.
    contacts.pop_back();
    return contacts;
}

// elo-sim making one touch of the calibration gesture per line on its cues, holding its line
// after the gesture.
struct CuedLine {
    int cueFd = -1;
    std::unique_ptr<Child> child;
    std::string path;
    // A failed ASSERT returns from cue() only; the test that called it runs on and fails later,
    // when the touch does not come.
    void cue() const { ASSERT_EQ(::write(cueFd, "\n", 1), 1); }
    ~CuedLine() {
        if (child) {
            // With --stay the simulator holds its line after the gesture, so it is told to end
            // before it is waited for. Tests declare the line before the tool, so on an early
            // return the tool is destroyed first, while its device still exists.
            child->sendSignal(SIGTERM);
            child->finish(10s);
        }
        if (cueFd >= 0) {
            ::close(cueFd);
        }
    }
};

std::unique_ptr<CuedLine> startCuedLine(const TempDir &dir) {
    auto line = std::make_unique<CuedLine>();
    const std::string cues = dir.file("cues");
    EXPECT_EQ(::mkfifo(cues.c_str(), 0600), 0);
    // Holding the write end open also keeps the reading side from seeing end of file between two
    // cues.
    line->cueFd = ::open(cues.c_str(), O_RDWR | O_CLOEXEC);  // read-write: never waits for a reader
    line->child = Child::spawn(kSimulator, {"--gesture", "calibration", "--touch-on-line", "--stay"}, cues);
    line->path = line->child->firstLine(10s);
    // ASSERT cannot be used in a function that returns a value, so each caller asserts on the path
    // again before using it.
    EXPECT_FALSE(line->path.empty());
    return line;
}

TEST(FeedPublishTest, ReadersGetTheHeaderThenTheControllersBytesAndTheirReloadApplies) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(dir);
    ASSERT_FALSE(line->path.empty());
    const std::string config = dir.file("elo-touch.conf");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool starts.
    std::ofstream(config) << "raw = true\n";
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> tool =
        Child::spawn(kTool, {"--device", line->path, "--publish", socket, "--config", config, "--json"});
    ASSERT_TRUE(awaitSocket(socket)) << tool->finish(5s).err;
    // Only the owner may read and write the socket: mode 0600 once masked to the permission bits.
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::unique_ptr<FeedClient> reader = FeedClient::connect(socket);
    ASSERT_TRUE(reader);
    const std::string header = runtime::feedHeaderText({line->path, config});
    // Read before the first cue, when no touch has been made.
    EXPECT_EQ(reader->receive(header.size()), header);

    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    ASSERT_GE(contacts.size(), 2u);
    const auto printed = [&tool](std::size_t count) {
        std::vector<Touch> touches;
        tool->waitFor(
            [&](const std::string &out, const std::string &) {
                // Output is cut after its last newline, so a line still being written is not
                // parsed. With no newline yet, npos + 1 wraps to 0 and the text is empty.
                touches = touchesOfJson(out.substr(0, out.rfind('\n') + 1));
                return contactsOf(touches).size() >= count;
            },
            20s);
        // After a timeout this returns whatever was printed, so callers check the number of
        // contacts before they index.
        return contactsOf(touches);
    };
    line->cue();
    const std::vector<std::vector<Touch>> first = printed(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], contacts[0]) << "no calibration yet: the driver's touches";
    // The bytes of that contact, exactly as the controller sent them.
    std::string sent;
    const std::vector<sim::Report> reports = sim::gestureReports(sim::Gesture::Calibration);
    // Pairs report i with touch i, which holds for the first contact because both lists start at
    // the beginning of the gesture.
    for (std::size_t i = 0; i < contacts[0].size(); ++i) {
        const std::vector<uint8_t> bytes = sim::encodeReport(reports[i]);
        sent.append(bytes.begin(), bytes.end());
    }
    // The length counts from the start of the stream, header included, so the header is cut off
    // before comparing.
    EXPECT_EQ(reader->receive(header.size() + sent.size()).substr(header.size()), sent);

    // The config changed under the running tool, and its reader's request: the next contact
    // carries the new matrix, x mirrored.
    std::ofstream(config, std::ios::trunc) << "raw = true\n[calibration]\nmatrix = [-1, 0, 4095, 0, 1, 0]\n";
    reader->send("reload\n");
    // The second contact is cued only after the tool has reported the request; cued earlier, it
    // could be printed with no matrix applied.
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("a reader of the feed asks for the calibration to be read again") !=
                   std::string::npos;
        },
        10s));
    line->cue();
    // The output is parsed from its beginning again, so the first contact is both[0] and the new
    // one both[1].
    const std::vector<std::vector<Touch>> both = printed(2);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(both[1].size(), contacts[1].size());
    for (std::size_t i = 0; i < contacts[1].size(); ++i) {
        EXPECT_EQ(both[1][i], (Touch{4095 - contacts[1][i].x, contacts[1][i].y, contacts[1][i].touching}))
            << "report " << i;
    }
    tool->sendSignal(SIGTERM);
    const ChildResult result = tool->finish(10s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("reload: the calibration of " + config + " applies from now on"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with the publisher";
}

TEST(FeedPublishTest, WithoutCalibrationTheHeaderNamesNoConfigAndAReloadChangesNothing) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(dir);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> tool = Child::spawn(
        kTool, {"--device", line->path, "--publish", socket, "--no-calibration", "--json", "--raw"});
    ASSERT_TRUE(awaitSocket(socket)) << tool->finish(5s).err;
    const std::unique_ptr<FeedClient> reader = FeedClient::connect(socket);
    ASSERT_TRUE(reader);
    // An empty config path stands for running without a calibration file.
    const std::string header = runtime::feedHeaderText({line->path, ""});
    EXPECT_EQ(reader->receive(header.size()), header);
    reader->send("reload\n");
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("asks for the calibration to be read again") != std::string::npos;
        },
        10s));
    line->cue();
    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    ASSERT_TRUE(tool->waitFor(
        [&](const std::string &out, const std::string &) {
            return contactsOf(touchesOfJson(out.substr(0, out.rfind('\n') + 1))).size() >= 1;
        },
        20s));
    tool->sendSignal(SIGTERM);
    const ChildResult result = tool->finish(10s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Index 0 exists because the wait above has already seen one complete contact.
    EXPECT_EQ(contactsOf(touchesOfJson(result.out))[0], contacts[0]);
    // The line that announces an applied calibration starts with this word, so its absence shows
    // that the request was heard but nothing was applied.
    EXPECT_EQ(result.err.find("reload:"), std::string::npos) << result.err;
}

TEST(FeedPublishTest, APathThatIsNotASocketIsRefusedAndLeftAlone) {
    const TempDir dir;
    const std::string file = dir.file("feed");
    std::ofstream(file) << "keep me\n";
    const ChildResult result = runChild(kTool, {"--simulate", "--publish", file}, 30s);
    // A publishing failure exits with 3, while options that do not go together exit with 2.
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(messageLines(result.err).size(), 1u) << result.err;
    // Searching backwards from position 0 tests for a prefix; the reason after the last colon is
    // left open.
    EXPECT_EQ(result.err.rfind("elo-touch: cannot publish the touches: " + file + ": ", 0), 0u) << result.err;
    EXPECT_EQ(readText(file), "keep me\n");
    EXPECT_EQ(result.out, "") << "nothing streamed";
}

struct Refusal {
    std::vector<std::string> args;
    std::string line;  // the whole of standard error, without its newline
};

TEST(FeedOptionsTest, WhatCannotGoWithTheFeedsOptionsIsRefusedInOneLine) {
    const TempDir dir;
    // The recording is never created, so the refusal has to come from the options alone, not from
    // opening the file.
    const std::string recording = dir.file("run.rec");
    const Refusal rows[] = {
        {{"--replay", recording, "--publish", dir.file("s")},
         "elo-touch: --publish goes with a controller: --device PATH or --simulate (see --help)"},
        {{"calibrate", "--simulate", "--publish", dir.file("s")},
         "elo-touch: --publish does not go with calibrate (see --help)"},
        {{"doctor", "--simulate", "--publish", dir.file("s")},
         "elo-touch: --publish does not go with doctor (see --help)"},
        {{"--simulate", "--publish", ""}, "elo-touch: --publish takes a path; got nothing"},
    };
    for (const Refusal &row : rows) {
        const ChildResult result = runChild(kTool, row.args, 30s);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(row.args);
        // Comparing all of standard error also proves that no second line, such as a usage text,
        // follows the refusal.
        EXPECT_EQ(result.err, row.line + "\n") << joinedArgs(row.args);
    }
}

}  // namespace
}  // namespace elo::testing
