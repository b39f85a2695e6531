// elo-touch alongside a running elo-touch: the running one publishes the controller's bytes
// (--publish) exactly as they came off the line and takes a reader's request to read its
// calibration again; what goes with the feed's options and what is refused.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "config/config.h"
#include "evdev/uinput_device.h"
#include "feed/header.h"
#include "feed_client.h"
#include "session/feed_path.h"
#include "simulator.h"
#include "tool_checks.h"
#include "touch/transform.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;

// The touches of the gesture one contact at a time: each up to and with its release.
std::vector<std::vector<Touch>> contactsOf(const std::vector<Touch> &touches) {
    std::vector<std::vector<Touch>> contacts(1);
    for (const Touch &touch : touches) {
        contacts.back().push_back(touch);
        if (!touch.touching) {
            contacts.emplace_back();
        }
    }
    contacts.pop_back();
    return contacts;
}

// A running elo-touch stopped as its service is, by SIGTERM: it ends with exit 0. Its result.
ChildResult stopRunning(Child &child) {
    child.sendSignal(SIGTERM);
    ChildResult result = child.finish(10s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result;
}

TEST(FeedPublishTest, ReadersGetTheHeaderThenTheControllersBytesAndTheirReloadApplies) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string config = dir.file("elo-touch.conf");
    std::ofstream(config) << "raw = true\n";
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> tool =
        Child::spawn(kTool, {"--device", line->path, "--publish", socket, "--config", config, "--json"});
    ASSERT_TRUE(awaitSocket(socket)) << tool->finish(5s).err;
    EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::unique_ptr<FeedClient> reader = FeedClient::connect(socket);
    ASSERT_TRUE(reader);
    const std::string header = runtime::feedHeaderText({line->path, config});
    EXPECT_EQ(reader->receive(header.size()), header);

    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    ASSERT_GE(contacts.size(), 2u);
    const auto printed = [&tool](std::size_t count) {
        std::vector<Touch> touches;
        tool->waitFor(
            [&](const std::string &out, const std::string &) {
                touches = touchesOfJson(out.substr(0, out.rfind('\n') + 1));
                return contactsOf(touches).size() >= count;
            },
            20s);
        return contactsOf(touches);
    };
    line->cue();
    const std::vector<std::vector<Touch>> first = printed(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], contacts[0]) << "no calibration yet: the driver's touches";
    // The bytes of that contact, exactly as the controller sent them.
    std::string sent;
    const std::vector<sim::Report> reports = sim::gestureReports(sim::Gesture::Calibration);
    for (std::size_t i = 0; i < contacts[0].size(); ++i) {
        const std::vector<uint8_t> bytes = sim::encodeReport(reports[i]);
        sent.append(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(reader->receive(header.size() + sent.size()).substr(header.size()), sent);

    // The config changed under the running tool, and its reader's request: the next contact
    // carries the new matrix, x mirrored.
    std::ofstream(config, std::ios::trunc) << "raw = true\n[calibration]\nmatrix = [-1, 0, 4095, 0, 1, 0]\n";
    reader->send("reload\n");
    ASSERT_TRUE(tool->waitFor(
        [](const std::string &, const std::string &err) {
            return err.find("a reader of the feed asks for the calibration to be read again") !=
                   std::string::npos;
        },
        10s));
    line->cue();
    const std::vector<std::vector<Touch>> both = printed(2);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(both[1].size(), contacts[1].size());
    for (std::size_t i = 0; i < contacts[1].size(); ++i) {
        EXPECT_EQ(both[1][i], (Touch{4095 - contacts[1][i].x, contacts[1][i].y, contacts[1][i].touching}))
            << "report " << i;
    }
    const ChildResult result = stopRunning(*tool);
    EXPECT_NE(result.err.find("reload: " + config +
                              ": its orientation (swap-xy off, invert-x off, invert-y off) and calibration "
                              "apply from the next touch"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with the publisher";
}

TEST(FeedPublishTest, WithoutCalibrationTheHeaderNamesNoConfigAndAReloadChangesNothing) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> tool = Child::spawn(
        kTool, {"--device", line->path, "--publish", socket, "--no-calibration", "--json", "--raw"});
    ASSERT_TRUE(awaitSocket(socket)) << tool->finish(5s).err;
    const std::unique_ptr<FeedClient> reader = FeedClient::connect(socket);
    ASSERT_TRUE(reader);
    const std::string header = runtime::feedHeaderText({line->path, ""});
    EXPECT_EQ(reader->receive(header.size()), header);
    // A reload asked for with an answer is refused: this run reads no config.
    const std::unique_ptr<FeedClient> asking = FeedClient::connect(socket);
    ASSERT_TRUE(asking);
    asking->send("reload, answer\n");
    ASSERT_TRUE(asking->receiveToEnd());
    const std::optional<runtime::FeedReloadAnswer> answer =
        runtime::parseFeedReloadAnswer(asking->received());
    ASSERT_TRUE(answer) << asking->received();
    EXPECT_FALSE(answer->applied);
    EXPECT_NE(answer->line.find("--no-calibration"), std::string::npos) << answer->line;
    reader->send("reload\n");
    line->cue();
    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    ASSERT_TRUE(tool->waitFor(
        [&](const std::string &out, const std::string &) {
            return contactsOf(touchesOfJson(out.substr(0, out.rfind('\n') + 1))).size() >= 1;
        },
        20s));
    const ChildResult result = stopRunning(*tool);
    EXPECT_EQ(contactsOf(touchesOfJson(result.out))[0], contacts[0]);
    EXPECT_EQ(result.err.find("reload:"), std::string::npos) << result.err;
}

// The touch lines without their times, which differ from run to run.
std::string untimed(const std::string &lines) {
    return std::regex_replace(lines, std::regex("t= *[0-9.]+ ms"), "t=");
}

// A feed that cannot be made never stops the touches: one line says so, and the run streams and
// ends as it would without the feed. What is at the path stays as it was.
TEST(FeedPublishTest, AFeedThatCannotBeMadeIsSaidOnceAndTheTouchesGoOn) {
    const TempDir dir;
    const std::string file = dir.file("feed");
    std::ofstream(file) << "keep me\n";
    const std::string lastTooLong = dir.file(std::string(200, 'd') + "/" + std::string(100, 'f'));
    ASSERT_EQ(::mkdir(dir.file(std::string(200, 'd')).c_str(), 0700), 0);
    const struct {
        const char *name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"a file at the path", file, file + ": exists and is not a socket; left alone"},
        {"no directory", dir.file("missing/feed"), dir.file("missing/feed") + ": No such file or directory"},
        {"a last element no socket address holds", lastTooLong,
         lastTooLong + ": path too long for a socket (its last element too)"},
    };
    const ChildResult without = runChild(kTool, {"--simulate"}, 30s);
    ASSERT_EQ(without.exitCode, 0) << without.err;
    ASSERT_FALSE(without.out.empty());
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const ChildResult result = runChild(kTool, {"--simulate", "--publish", row.path}, 30s);
        EXPECT_EQ(result.exitCode, without.exitCode) << result.err;
        EXPECT_EQ(result.err, "elo-touch: cannot publish the touches: " + row.reason +
                                  "; the touches go on without the feed\n" + without.err);
        EXPECT_EQ(untimed(result.out), untimed(without.out));
    }
    EXPECT_EQ(readText(file), "keep me\n");
}

// The feed's runtime directory for the children started while it lives, as the service's is.
class RuntimeDirectory {
public:
    explicit RuntimeDirectory(const std::string &path)
        : path_(path), variable_(tool::kRuntimeDirectoryVariable, path) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    RuntimeDirectory(const RuntimeDirectory &) = delete;
    RuntimeDirectory &operator=(const RuntimeDirectory &) = delete;
    // The default feed of `device`, its directory made.
    std::string feedOf(const std::string &device) const {
        const std::string dir = path_ + "/" + tool::deviceInstance(device);
        EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
        return dir + "/feed";
    }

private:
    std::string path_;
    ScopedVariable variable_;
};

// A running elo-touch on the cued line, publishing at `socket`, its lines in JSON.
std::unique_ptr<Child> startPublisher(const CuedLine &line, const std::string &socket,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--device", line.path, "--publish", socket, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::unique_ptr<Child> tool = Child::spawn(kTool, args);
    EXPECT_TRUE(awaitSocket(socket));
    return tool;
}

// The contacts of a child's JSON lines once `count` of them are whole (the output so far).
std::vector<std::vector<Touch>> awaitContacts(Child &child, std::size_t count) {
    std::vector<std::vector<Touch>> contacts;
    child.waitFor(
        [&](const std::string &out, const std::string &) {
            contacts = contactsOf(touchesOfJson(out.substr(0, out.rfind('\n') + 1)));
            return contacts.size() >= count;
        },
        20s);
    return contacts;
}

// A child run with --trace streams once its port has opened for the run: the second open.
bool awaitStreaming(Child &child) {
    return child.waitFor(
        [](const std::string &, const std::string &err) { return countOf(err, "= open") >= 2; }, 20s);
}

bool awaitErr(Child &child, const std::string &text, std::chrono::milliseconds timeout = 20s) {
    return child.waitFor(
        [&](const std::string &, const std::string &err) { return err.find(text) != std::string::npos; },
        timeout);
}

TEST(FeedReadTest, TheStreamThroughAFeedGivesTheTouchesOfTheLine) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> running = startPublisher(*line, socket, {"--raw", "--no-calibration"});
    const std::unique_ptr<Child> reader =
        Child::spawn(kTool, {"--feed", socket, "--json", "--raw", "--trace"});
    // A touch made before the reader streams would not reach it: cue once it does.
    ASSERT_TRUE(awaitStreaming(*reader));
    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    line->cue();
    const std::vector<std::vector<Touch>> onLine = awaitContacts(*running, 1);
    ASSERT_EQ(onLine.size(), 1u);
    const std::vector<std::vector<Touch>> onFeed = awaitContacts(*reader, 1);
    ASSERT_EQ(onFeed.size(), 1u);
    EXPECT_EQ(onFeed[0], contacts[0]);
    EXPECT_EQ(onFeed[0], onLine[0]);
    stopRunning(*reader);
    stopRunning(*running);
}

// The line held by a running elo-touch that publishes where the tool looks: the stream command
// says so in one line and reads the feed; with no feed there, the line as before.
TEST(FeedReadTest, AHeldLineIsReadThroughTheDefaultFeedOfItsDevice) {
    const TempDir dir;
    const RuntimeDirectory runtimeDir(dir.file("run"));
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = runtimeDir.feedOf(line->path);
    const std::unique_ptr<Child> running = startPublisher(*line, socket, {"--raw", "--no-calibration"});
    const std::unique_ptr<Child> reader =
        Child::spawn(kTool, {"--device", line->path, "--json", "--raw", "--trace", "--count", "5"});
    ASSERT_TRUE(awaitStreaming(*reader));
    line->cue();
    const ChildResult read = reader->finish(20s);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    const std::vector<std::string> messages = messageLines(read.err);
    ASSERT_FALSE(messages.empty()) << read.err;
    EXPECT_TRUE(
        std::regex_match(messages[0], std::regex("elo-touch: " + line->path +
                                                 " is held by elo-touch \\(pid [0-9]+\\); reading the "
                                                 "touches it publishes at " +
                                                 socket)))
        << messages[0];
    EXPECT_EQ(touchesOfJson(read.out), contactsOf(gestureTouches(sim::Gesture::Calibration))[0]);
    stopRunning(*running);
}

// The service runs for the adapter's by-id link, whose feed's path is longer than a socket's
// address holds: the tool given the link, or the tty it leads to, finds that feed and reads it.
TEST(FeedReadTest, TheFeedOfAnAdapterWithALongNameIsFoundByTheLinkAndByTheTty) {
    const TempDir dir;
    const RuntimeDirectory runtimeDir(dir.file("run"));
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    ASSERT_EQ(::mkdir(dir.file("by-id").c_str(), 0755), 0);
    const std::string link =
        dir.file("by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
    ASSERT_EQ(::symlink(line->path.c_str(), link.c_str()), 0);
    const std::string socket = runtimeDir.feedOf(link);
    ASSERT_GT(socket.size(), sizeof(sockaddr_un::sun_path));
    const std::unique_ptr<Child> running = Child::spawn(
        kTool, {"--device", link, "--publish", socket, "--json", "--raw", "--no-calibration", "--trace"});
    ASSERT_TRUE(awaitStreaming(*running)) << running->finish(5s).err;
    const std::vector<std::vector<Touch>> contacts = contactsOf(gestureTouches(sim::Gesture::Calibration));
    std::size_t cued = 0;
    for (const std::string &given : {link, line->path}) {
        SCOPED_TRACE(given);
        ASSERT_LT(cued, contacts.size());
        const std::vector<Touch> &contact = contacts[cued];
        const std::unique_ptr<Child> reader = Child::spawn(
            kTool,
            {"--device", given, "--json", "--raw", "--trace", "--count", std::to_string(contact.size())});
        ASSERT_TRUE(awaitStreaming(*reader)) << reader->finish(5s).err;
        line->cue();  // the next contact of the gesture
        const ChildResult read = reader->finish(20s);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_NE(read.err.find("; reading the touches it publishes at " + socket), std::string::npos)
            << read.err;
        EXPECT_EQ(touchesOfJson(read.out), contact);
        // The contact over on the line too before the next reader comes.
        ASSERT_EQ(awaitContacts(*running, ++cued).size(), cued);
    }
    const ChildResult ran = stopRunning(*running);
    EXPECT_EQ(countOf(ran.err, "cannot publish"), 0u) << ran.err;
}

// A runtime directory others may write in, or another user's, may hold anyone's socket: the
// tool says so in one line and reads no feed there; the busy line stands as it is.
TEST(FeedReadTest, NoFeedIsReadFromARuntimeDirectoryOthersMayWriteIn) {
    const TempDir dir;
    const std::string runDir = dir.file("run");
    const RuntimeDirectory runtimeDir(runDir);
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = runtimeDir.feedOf(line->path);
    const std::unique_ptr<Child> running =
        startPublisher(*line, socket, {"--raw", "--no-calibration", "--trace"});
    ASSERT_TRUE(awaitStreaming(*running));
    const struct {
        mode_t mode;
        uid_t owner;
        std::string why;
    } cases[] = {
        {01777, ::geteuid(), "(mode 1777) may be written by other users, who could put a feed there"},
        {0755, 65534, "belongs to another user (uid 65534)"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.why);
        if (row.owner != ::geteuid() && ::geteuid() != 0) {
            continue;  // only root gives a directory away
        }
        ASSERT_EQ(::chown(runDir.c_str(), row.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(runDir.c_str(), row.mode), 0);
        const ChildResult result = runChild(kTool, {"--device", line->path, "--count", "1"}, 30s);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        const std::vector<std::string> messages = messageLines(result.err);
        ASSERT_EQ(messages.size(), 2u) << result.err;
        EXPECT_TRUE(std::regex_match(
            messages[0], std::regex("elo-touch: " + line->path +
                                    " is held by elo-touch \\(pid [0-9]+\\); the runtime directory .*")))
            << messages[0];
        EXPECT_NE(messages[0].find(runDir + " " + row.why + ": no feed there is read"), std::string::npos)
            << messages[0];
        EXPECT_NE(messages[1].find("(another program holds it)"), std::string::npos) << messages[1];
        EXPECT_EQ(result.out, "");
    }
    ASSERT_EQ(::chown(runDir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(runDir.c_str(), 0700), 0);
    stopRunning(*running);
}

// A feed at a line's default path whose publisher holds another line is not that line's feed.
TEST(FeedReadTest, TheFeedOfAnotherLineAtThisLinesPathIsNotRead) {
    const TempDir dir;
    const RuntimeDirectory runtimeDir(dir.file("run"));
    const std::unique_ptr<CuedLine> publishing = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(publishing->path.empty());
    const std::unique_ptr<sim::Simulator> simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    const std::string line = simulator->devicePath();
    const std::unique_ptr<runtime::TtyDevice> holder = holdLine(line);
    ASSERT_TRUE(holder);
    const std::string socket = runtimeDir.feedOf(line);
    const std::unique_ptr<Child> running =
        startPublisher(*publishing, socket, {"--raw", "--no-calibration", "--trace"});
    ASSERT_TRUE(awaitStreaming(*running));
    const ChildResult result = runChild(kTool, {"--device", line, "--count", "1"}, 30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> messages = messageLines(result.err);
    ASSERT_EQ(messages.size(), 3u) << result.err;
    EXPECT_EQ(messages[1], "elo-touch: " + socket + ": its publisher holds " + publishing->path + ", not " +
                               line + ": the feed is not this line's");
    EXPECT_NE(messages[2].find("(another program holds it)"), std::string::npos) << messages[2];
    EXPECT_EQ(result.out, "");
    stopRunning(*running);
}

TEST(FeedReadTest, AHeldLineWithoutAFeedNamesItsHolderAsBefore) {
    const TempDir dir;
    const RuntimeDirectory runtimeDir(dir.file("run"));
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::unique_ptr<Child> running =
        Child::spawn(kTool, {"--device", line->path, "--json", "--trace", "--no-calibration"});
    ASSERT_TRUE(awaitStreaming(*running));
    const ChildResult result = runChild(kTool, {"--device", line->path}, 30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(messageLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("(another program holds it); held by elo-touch (pid "), std::string::npos)
        << result.err;
    stopRunning(*running);
}

// The service's runtime directory is for its own user and root: a user who may open the line (were
// it free) but not look into the directory is told that the command with sudo reads the touches
// there, before the busy line itself.
TEST(FeedReadTest, AFeedOnlyRootMayReachIsNamedForAUserBeforeTheBusyLine) {
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    const TempDir dir;
    const std::string runDir = dir.file("run");
    ASSERT_EQ(::chmod(std::filesystem::path(runDir).parent_path().c_str(), 0755), 0);
    const std::unique_ptr<sim::Simulator> simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    const std::string line = simulator->devicePath();
    ASSERT_EQ(::chmod(line.c_str(), 0666), 0) << "nobody may open the line, were it free";
    const std::unique_ptr<runtime::TtyDevice> holder = holdLine(line);
    ASSERT_TRUE(holder);
    const RuntimeDirectory runtimeDir(runDir);
    ASSERT_EQ(::chmod(runDir.c_str(), 0755), 0);       // as systemd makes /run/elo-touch
    const std::string feed = runtimeDir.feedOf(line);  // its directory 0700, root's

    const ChildResult result =
        Child::spawn(copy->tool(), {"--device", line}, "/dev/null", kNobody)->finish(30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> messages = messageLines(result.err);
    ASSERT_EQ(messages.size(), 2u) << result.err;
    EXPECT_EQ(messages[0], "elo-touch: " + line +
                               " is held by another program, which may publish its touches at " + feed +
                               ", for root only: run this command with sudo to read them there");
    EXPECT_NE(messages[1].find("(another program holds it)"), std::string::npos) << messages[1];
}

// A terminal calibrate with `args`, run to its end as a user does it, its answers through a FIFO:
// Enter to begin, then at each of the five marks the line's touch cued once the mark is named, and
// Enter to keep it once its raw point is shown. *calibrated: how it ended.
void calibrateOnTheTerminal(const TempDir &dir, CuedLine &line, const std::vector<std::string> &args,
                            ChildResult *calibrated) {
    const std::string answersPath = dir.file("answers");
    ASSERT_EQ(::mkfifo(answersPath.c_str(), 0600), 0);
    const int answers = ::open(answersPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(answers, 0);
    const std::unique_ptr<Child> calibrate = Child::spawn(kTool, args, answersPath);
    const auto answer = [answers] { ASSERT_EQ(::write(answers, "\n", 1), 1); };
    answer();  // begin
    for (std::size_t i = 0; i < sim::calibrationMarks().size(); ++i) {
        ASSERT_TRUE(awaitErr(*calibrate, "Point " + std::to_string(i + 1) + " of 5"))
            << calibrate->finish(1s).err;
        line.cue();
        ASSERT_TRUE(calibrate->waitFor(
            [i](const std::string &, const std::string &err) { return countOf(err, "  raw ") >= i + 1; },
            20s));
        answer();  // keep
    }
    *calibrated = calibrate->finish(20s);
    ::close(answers);
}

// calibrate beside a running elo-touch: the cued line of a simulated screen, and the running one
// on it, publishing its feed, with a config of its own (the filters off) and its trace.
class FeedCalibrateTest : public ::testing::Test {
protected:
    // Starts the running one on `gesture`'s screen; with `asTheService`, its feed is the default
    // one of its line in a runtime directory of the test's, else a socket of the test's own.
    void startRunning(const std::string &gesture, bool asTheService) {
        line = startCuedLine(kSimulator, dir, gesture, true);
        ASSERT_FALSE(line->path.empty());
        if (asTheService) {
            runtimeDir.emplace(dir.file("run"));
            socket = runtimeDir->feedOf(line->path);
        } else {
            socket = dir.file("feed");
        }
        writeText(config, "raw = true\n");
        running = startPublisher(*line, socket, {"--config", config, "--trace"});
        ASSERT_TRUE(awaitStreaming(*running));
    }

    // The running one's contacts of the calibration's touches, one a mark, into *before; then the
    // check's touches, one on each mark, are cued, and all of them go into *all.
    void touchEachMarkAgain(std::vector<std::vector<Touch>> *before, std::vector<std::vector<Touch>> *all) {
        const std::size_t marks = sim::calibrationMarks().size();
        *before = awaitContacts(*running, marks);
        ASSERT_EQ(before->size(), marks);
        for (std::size_t i = 0; i < marks; ++i) {
            line->cue();
        }
        *all = awaitContacts(*running, 2 * marks);
        ASSERT_EQ(all->size(), 2 * marks);
    }

    const TempDir dir;
    std::optional<RuntimeDirectory> runtimeDir;
    std::unique_ptr<CuedLine> line;
    std::string socket;
    const std::string config = dir.file("elo-touch.conf");
    std::unique_ptr<Child> running;
};

// The terminal's calibration beside a running elo-touch: the fit of the raw points the feed brings,
// the config written, and the running one reads it again: its next touches land on the marks.
TEST_F(FeedCalibrateTest, CalibrateThroughTheFeedHasTheRunningToolTakeTheNewMatrixWithoutARestart) {
    ASSERT_NO_FATAL_FAILURE(startRunning("calibration-verify", true));

    ChildResult calibrated;
    ASSERT_NO_FATAL_FAILURE(calibrateOnTheTerminal(
        dir, *line, {"calibrate", "--device", line->path, "--no-window", "--write-config", config},
        &calibrated));
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    EXPECT_NE(calibrated.err.find("is held by elo-touch (pid "), std::string::npos) << calibrated.err;
    EXPECT_NE(
        calibrated.err.find("elo-touch: the running elo-touch read " + config +
                            " again: its touches carry its orientation and calibration from the next one on"),
        std::string::npos)
        << calibrated.err;
    EXPECT_NE(readText(config).find("matrix = ["), std::string::npos) << readText(config);

    // The running one, the same process all along, heard the request; its next touches (the
    // check's, one on each mark) carry the new matrix.
    ASSERT_TRUE(awaitErr(*running, "a reader of the feed asks for the calibration to be read again"));
    std::vector<std::vector<Touch>> before;
    std::vector<std::vector<Touch>> all;
    ASSERT_NO_FATAL_FAILURE(touchEachMarkAgain(&before, &all));
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE("mark " + std::to_string(i + 1));
        const Touch &old = before[i].front();
        EXPECT_GT(std::hypot(old.x - marks[i].x, old.y - marks[i].y), 30.0)
            << "before the reload, the skewed screen's raw point";
        const Touch &now = all[marks.size() + i].front();
        EXPECT_NEAR(now.x, marks[i].x, 4.0);
        EXPECT_NEAR(now.y, marks[i].y, 4.0);
    }
    const ChildResult result = stopRunning(*running);
    EXPECT_NE(result.err.find("reload: " + config +
                              ": its orientation (swap-xy off, invert-x off, invert-y off) and calibration "
                              "apply from the next touch"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(countOf(result.err, "= open"), 2u) << "no reopen, no restart";
}

// Where the running tool puts a touch of the driver's, with the transform `config` holds (its
// orientation and matrix), as the tool computes it.
Touch landsWith(const config::ToolConfig &config, const Touch &raw) {
    const touch::TouchTransform transform{config.orientation(),
                                          config.calibration.value_or(touch::AffineMatrix::identity())};
    const TouchEvent event{3, 0, static_cast<uint16_t>(raw.x), static_cast<uint16_t>(raw.y),
                           static_cast<uint16_t>(raw.touching ? 1 : 0)};
    const touch::TouchPoint point = transform.apply(event);
    return {point.x, point.y, point.touching};
}

// Beside a running elo-touch, calibrate says which port it reads and whose touchscreen that is,
// and its udev rule and X snippet match that touchscreen's name, not every elo-touch one.
TEST_F(FeedCalibrateTest, TheFormsAreForTheTouchscreenOfThePortRead) {
    ASSERT_NO_FATAL_FAILURE(startRunning("calibration-verify", true));
    const std::string rule = dir.file("calibration.rules");
    const std::string snippet = dir.file("calibration.conf");
    ChildResult calibrated;
    ASSERT_NO_FATAL_FAILURE(calibrateOnTheTerminal(
        dir, *line,
        {"calibrate", "--device", line->path, "--no-window", "--udev-rule", rule, "--xorg-snippet", snippet},
        &calibrated));
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    const std::string name = evdev::touchscreenNameFor(line->path);
    ASSERT_NE(name, evdev::kDefaultDeviceName);
    EXPECT_NE(calibrated.err.find("Reading " + line->path + ", whose touchscreen is \"" + name + "\".\n"),
              std::string::npos)
        << calibrated.err;
    EXPECT_NE(readText(rule).find("ATTRS{name}==\"" + name + "\""), std::string::npos) << readText(rule);
    EXPECT_NE(readText(snippet).find("MatchProduct \"" + name + "\"\n"), std::string::npos)
        << readText(snippet);
}

// calibrate --swap-xy beside the running tool: the file gets swap-xy and a matrix fitted after the
// swap, and the running one takes both as one: its next touch on each mark lands where the file's
// orientation and matrix put it, on the mark, not where the matrix alone would put it.
TEST_F(FeedCalibrateTest, ASwappedCalibrationReachesTheRunningToolWithItsOrientation) {
    ASSERT_NO_FATAL_FAILURE(startRunning("calibration-verify", true));

    ChildResult calibrated;
    ASSERT_NO_FATAL_FAILURE(calibrateOnTheTerminal(
        dir, *line,
        {"calibrate", "--device", line->path, "--no-window", "--swap-xy", "--write-config", config},
        &calibrated));
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    EXPECT_NE(calibrated.err.find("elo-touch: the running elo-touch read " + config +
                                  " again: its touches carry its orientation and calibration from the next "
                                  "one on, without a restart"),
              std::string::npos)
        << calibrated.err;
    const config::ToolConfig written = config::loadConfigFile(config);
    ASSERT_EQ(written.swapXy, true) << readText(config);
    ASSERT_TRUE(written.calibration) << readText(config);
    config::ToolConfig matrixOnly = written;
    matrixOnly.swapXy.reset();

    std::vector<std::vector<Touch>> before;
    std::vector<std::vector<Touch>> all;
    ASSERT_NO_FATAL_FAILURE(touchEachMarkAgain(&before, &all));
    const std::vector<std::vector<Touch>> sent = contactsOf(gestureTouches(sim::Gesture::CalibrationVerify));
    ASSERT_EQ(sent.size(), 2 * marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE("mark " + std::to_string(i + 1));
        const Touch &raw = sent[marks.size() + i].front();
        const Touch &now = all[marks.size() + i].front();
        EXPECT_EQ(now, landsWith(written, raw)) << "the file's orientation and matrix, as one";
        EXPECT_NEAR(now.x, marks[i].x, 4.0);
        EXPECT_NEAR(now.y, marks[i].y, 4.0);
        const Touch unswapped = landsWith(matrixOnly, raw);
        EXPECT_GT(std::hypot(unswapped.x - marks[i].x, unswapped.y - marks[i].y), 100.0)
            << "the matrix alone on the unswapped point is far off: the case is a real one";
    }
    const ChildResult result = stopRunning(*running);
    EXPECT_NE(
        result.err.find("reload: " + config +
                        ": its orientation (swap-xy on, invert-x off, invert-y off) and calibration apply "
                        "from the next touch"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(countOf(result.err, "= open"), 2u) << "no reopen, no restart";
}

// The running one refuses what it reads (its config replaced by a FIFO meanwhile): calibrate hears
// its answer and says so, with the running one's own line, and does not claim the matrix reached it.
TEST_F(FeedCalibrateTest, WhenTheRunningToolRefusesItsFileCalibrateSaysSoWithItsLine) {
    ASSERT_NO_FATAL_FAILURE(startRunning("calibration", false));
    std::filesystem::remove(config);
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    const std::string written = dir.file("other.conf");

    ChildResult calibrated;
    ASSERT_NO_FATAL_FAILURE(calibrateOnTheTerminal(
        dir, *line, {"calibrate", "--feed", socket, "--no-window", "--write-config", written}, &calibrated));
    EXPECT_EQ(calibrated.exitCode, 3) << calibrated.err;
    const std::vector<std::string> lines = messageLines(calibrated.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("elo-touch: the running elo-touch refused to take " + config +
                                     " (it said \"reload: "
                                     "cannot read the config file " +
                                     config +
                                     ": not a regular file (a FIFO); nothing of "
                                     "it applies",
                                 0),
              0u)
        << lines.back();
    EXPECT_NE(lines.back().find("it reads " + config + ", not " + written), std::string::npos)
        << lines.back();
    EXPECT_EQ(calibrated.err.find("its touches carry"), std::string::npos) << calibrated.err;
    stopRunning(*running);
}

// The running service's two ways of a reload, a SIGHUP and a reader's answered request, over the
// files that must not drop the calibration in force (a FIFO, a character device), one that holds
// none (empty) and one with an orientation and a matrix: each row's next touch lands where the
// file (or, refused, the calibration in force) puts it, and the one line says which.
TEST(FeedReloadTest, EachWayOfAReloadAppliesTheWholeFileOrKeepsWhatIsInForce) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration-verify", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = dir.file("feed");
    const std::string config = dir.file("elo-touch.conf");
    const std::string shifted = "raw = true\n[calibration]\nmatrix = [1, 0, 100, 0, 1, 0]\n";
    writeText(config, shifted);
    const std::unique_ptr<Child> running =
        startPublisher(*line, socket, {"--config", config, "--reload-on-hup"});
    const std::vector<std::vector<Touch>> sent = contactsOf(gestureTouches(sim::Gesture::CalibrationVerify));

    enum class Way { Sighup, Feed };
    struct Row {
        Way way;
        const char *file;  // "fifo", "ptmx", or the text of a regular file
        const char *said;
        bool kept;
    };
    const Row rows[] = {
        {Way::Sighup, "fifo", ": not a regular file (a FIFO); nothing of it applies", true},
        {Way::Sighup, "ptmx", ": not a regular file (a character device); nothing of it applies", true},
        {Way::Sighup, "", " holds no calibration (missing, empty or without [calibration])", false},
        {Way::Sighup, "raw = true\nswap-xy = true\n[calibration]\nmatrix = [1, 0, 0, 0, 1, 50]\n",
         ": its orientation (swap-xy on, invert-x off, invert-y off) and calibration apply", false},
        {Way::Feed, "fifo", ": not a regular file (a FIFO); nothing of it applies", true},
        {Way::Feed, "ptmx", ": not a regular file (a character device); nothing of it applies", true},
        {Way::Feed, "", " holds no calibration (missing, empty or without [calibration])", false},
        {Way::Feed, "raw = true\ninvert-x = true\n[calibration]\nmatrix = [1, 0, 0, 0, 1, -50]\n",
         ": its orientation (swap-xy off, invert-x on, invert-y off) and calibration apply", false},
    };
    ASSERT_LE(std::size(rows) + 1, sent.size());
    config::ToolConfig inForce = config::parseConfig(shifted, config);
    line->cue();
    std::vector<std::vector<Touch>> seen = awaitContacts(*running, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].front(), landsWith(inForce, sent[0].front())) << "the calibration of the start";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + (row.way == Way::Sighup ? "SIGHUP " : "feed ") +
                     row.file);
        std::filesystem::remove(config);
        if (std::string(row.file) == "fifo") {
            ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        } else if (std::string(row.file) == "ptmx") {
            std::filesystem::create_symlink("/dev/ptmx", config);
        } else {
            writeText(config, row.file);
        }
        std::string err;
        const auto reloadLines = [&](std::size_t atLeast) {
            return running->waitFor(
                [&](const std::string &, const std::string &now) {
                    err = now;
                    return countOf(now, "reload: ") >= atLeast;
                },
                10s);
        };
        reloadLines(0);
        const std::size_t linesBefore = countOf(err, "reload: ");
        if (row.way == Way::Sighup) {
            running->sendSignal(SIGHUP);
        } else {
            const std::unique_ptr<FeedClient> reader = FeedClient::connect(socket);
            ASSERT_TRUE(reader);
            reader->send("reload, answer\n");
            ASSERT_TRUE(reader->receiveToEnd());
            const std::optional<runtime::FeedReloadAnswer> answer =
                runtime::parseFeedReloadAnswer(reader->received());
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->applied, !row.kept) << answer->line;
            EXPECT_NE(answer->line.find(row.said), std::string::npos) << answer->line;
        }
        if (!row.kept) {
            inForce = config::parseConfig(row.file, config);
        }
        line->cue();
        seen = awaitContacts(*running, i + 2);
        ASSERT_EQ(seen.size(), i + 2);
        EXPECT_EQ(seen[i + 1].front(), landsWith(inForce, sent[i + 1].front()));
        ASSERT_TRUE(reloadLines(linesBefore + 1));
        EXPECT_EQ(countOf(err, "reload: "), linesBefore + 1) << err;
        const std::vector<std::string> lines = messageLines(err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("elo-touch: reload: ", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(config + row.said), std::string::npos) << lines.back();
    }
    stopRunning(*running);
}

TEST_F(FeedCalibrateTest, WithoutWriteConfigItSaysHowTheRunningToolGetsTheMatrix) {
    ASSERT_NO_FATAL_FAILURE(startRunning("calibration", false));
    ChildResult calibrated;
    ASSERT_NO_FATAL_FAILURE(
        calibrateOnTheTerminal(dir, *line, {"calibrate", "--feed", socket, "--no-window"}, &calibrated));
    ASSERT_EQ(calibrated.exitCode, 0) << calibrated.err;
    EXPECT_NE(calibrated.out.find("LIBINPUT_CALIBRATION_MATRIX"), std::string::npos) << "the forms as ever";
    EXPECT_NE(calibrated.err.find("elo-touch: to apply it to the running elo-touch, which reads " + config +
                                  ": calibrate again with --write-config " + config),
              std::string::npos)
        << calibrated.err;
    EXPECT_NE(calibrated.err.find("'sudo systemctl reload " + tool::serviceUnitOf(line->path) + "'"),
              std::string::npos)
        << calibrated.err;
    const ChildResult result = stopRunning(*running);
    EXPECT_EQ(result.err.find("asks for the calibration"), std::string::npos) << "no reload was asked";
}

TEST(FeedReadTest, APathThatIsNotAFeedIsTheOpensFailure) {
    const TempDir dir;
    const std::string file = dir.file("plain");
    std::ofstream(file) << "elo-touch feed 1\n\n";
    const std::string nobody = dir.file("nobody");
    const struct {
        const char *name;
        std::string path;
        std::string reason;
    } rows[] = {
        {"a regular file", file, file + ": not an elo-touch touch feed"},
        {"nothing there", nobody, nobody + ": "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const ChildResult result = runChild(kTool, {"--feed", row.path}, 30s);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(messageLines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("elo-touch: " + row.reason, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A socket that answers with something else than a feed's header.
TEST(FeedReadTest, ASocketThatSendsNoFeedHeaderIsRefused) {
    const TempDir dir;
    const std::string path = dir.file("other");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread server([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer >= 0) {
            const char reply[] = "HTTP/1.0 200 OK\r\n\r\n";
            EXPECT_GT(::write(peer, reply, sizeof reply - 1), 0);
            char byte = 0;
            while (::read(peer, &byte, 1) > 0) {
            }
            ::close(peer);
        }
    });
    const ChildResult result = runChild(kTool, {"--feed", path}, 30s);
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.err, "elo-touch: " + path + ": not an elo-touch touch feed\n");
}

TEST(FeedReadTest, AFeedThatClosesMidRunEndsTheReaderWithItsLine) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string socket = dir.file("feed");
    const std::unique_ptr<Child> running = startPublisher(*line, socket, {"--no-calibration", "--trace"});
    ASSERT_TRUE(awaitStreaming(*running));
    const std::unique_ptr<Child> reader = Child::spawn(kTool, {"--feed", socket, "--json", "--trace"});
    ASSERT_TRUE(awaitStreaming(*reader));
    line->cue();
    ASSERT_EQ(awaitContacts(*reader, 1).size(), 1u);
    stopRunning(*running);
    const ChildResult read = reader->finish(20s);
    EXPECT_EQ(read.exitCode, 3) << read.err;
    const std::vector<std::string> messages = messageLines(read.err);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "elo-touch: " + socket + ": the running elo-touch closed its feed");
    EXPECT_EQ(contactsOf(touchesOfJson(read.out)).size(), 1u) << "what came before the end is kept";
}

struct Refusal {
    std::vector<std::string> args;
    std::string line;  // the whole of standard error, without its newline
};

TEST(FeedOptionsTest, WhatCannotGoWithTheFeedsOptionsIsRefusedInOneLine) {
    const TempDir dir;
    const std::string recording = dir.file("run.rec");
    const Refusal rows[] = {
        {{"--replay", recording, "--publish", dir.file("s")},
         "elo-touch: --publish goes with a controller: --device PATH or --simulate (see --help)"},
        {{"calibrate", "--simulate", "--publish", dir.file("s")},
         "elo-touch: --publish does not go with calibrate (see --help)"},
        {{"doctor", "--simulate", "--publish", dir.file("s")},
         "elo-touch: --publish does not go with doctor (see --help)"},
        {{"--simulate", "--publish", ""}, "elo-touch: --publish takes a path; got nothing"},
        {{"--feed", ""}, "elo-touch: --feed takes a path; got nothing"},
        {{"--feed", dir.file("s"), "--device", "/dev/ttyS0"},
         "elo-touch: choose exactly one of --simulate, --device PATH, --replay FILE and --feed SOCKET (see "
         "--help)"},
        {{"calibrate", "--feed", dir.file("s"), "--simulate"},
         "elo-touch: calibrate needs a controller: choose exactly one of --device PATH, --simulate and "
         "--feed "
         "SOCKET (see --help)"},
        {{"doctor", "--feed", dir.file("s")},
         "elo-touch: --feed does not go with doctor, which checks the line itself (see --help)"},
        {{"--feed", dir.file("s"), "--publish", dir.file("t")},
         "elo-touch: --publish goes with a controller: --device PATH or --simulate (see --help)"},
        {{"--feed", dir.file("s"), "--reconnect"},
         "elo-touch: --reconnect goes with a device (--device PATH, or device in the config file) (see "
         "--help)"},
        {{"--feed", dir.file("s"), "--read-timeout-ms", "50"},
         "elo-touch: --read-timeout-ms goes with a port, not with --feed (see --help)"},
        {{"view", "--feed", dir.file("s"), "--handshake-timeout", "2"},
         "elo-touch: --handshake-timeout goes with a port, not with --feed (see --help)"},
    };
    for (const Refusal &row : rows) {
        const ChildResult result = runChild(kTool, row.args, 30s);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(row.args);
        EXPECT_EQ(result.err, row.line + "\n") << joinedArgs(row.args);
    }
}

// Through a feed given by itself the config is to name the line the running elo-touch reads, as
// its header names it: a path that is not valid UTF-8 is refused before the first mark.
TEST_F(FeedCalibrateTest, ALineWhosePathIsNotUtf8IsRefusedForTheConfigBeforeAnyTouch) {
    line = startCuedLine(kSimulator, dir, "calibration", true);
    ASSERT_FALSE(line->path.empty());
    const std::string link = dir.file("tty\xff");
    ASSERT_EQ(::symlink(line->path.c_str(), link.c_str()), 0);
    socket = dir.file("feed");
    running = Child::spawn(kTool, {"--device", link, "--publish", socket});
    ASSERT_TRUE(awaitSocket(socket)) << running->finish(5s).err;
    const ChildResult result =
        runChild(kTool, {"calibrate", "--feed", socket, "--no-window", "--write-config", config}, 30s,
                 enterForEveryMark(dir));
    EXPECT_EQ(result.exitCode, 2) << result.err;
    const std::vector<std::string> lines = messageLines(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back(),
        "elo-touch: cannot write " + dir.file("tty\\xff") + " into " + config +
            ": the device's path is not valid UTF-8, which a config cannot hold; give a name of it that "
            "is (a link to it, or its /dev/serial/by-id/ name)");
    EXPECT_EQ(result.err.find("Point 1 of 5"), std::string::npos) << "no touch was asked for";
    EXPECT_FALSE(std::filesystem::exists(config));
    running->sendSignal(SIGTERM);  // perhaps still in its handshake: its exit is not this test's
    running->finish(10s);
}

}  // namespace
}  // namespace elo::testing
