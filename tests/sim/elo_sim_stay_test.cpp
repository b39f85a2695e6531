// elo-sim on its own, behind a host that holds the line open after the
// gesture, as QEMU does for a guest's serial port: it starts the gesture after
// the 'E' acknowledge without seeing the line reopened, and with --stay it keeps
// the line up after the gesture instead of ending it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_test_util.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kSim = ELO_SIM_PATH;

TEST(EloSimHeldLineTest, TheGestureComesWithoutAReopenAndStayKeepsTheLineUp) {
    const struct {
        const char *name;
        std::vector<std::string> extra;
        bool staysUp;
    } rows[] = {
        {"without --stay", {}, false},
        {"with --stay", {"--stay"}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--gesture", "tap", "--flat-out", "--start-after-ack-ms", "0"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const auto sim = Child::spawn(kSim, args);
        ASSERT_TRUE(sim);
        const std::string path = sim->firstLine(10s);
        ASSERT_FALSE(path.empty());
        HostEnd host(path);
        ASSERT_TRUE(host.isOpen()) << path;
        // The whole handshake on one open of the line, never closed after it.
        for (const Bytes &command : {kAcknowledgeRequest, kReset, kAcknowledgeRequest, kAcknowledgeRequest,
                                     kModeCommand, kEmulateCommand}) {
            ASSERT_TRUE(host.write(command));
        }
        Bytes acknowledges;
        for (int i = 0; i < 4; ++i) {
            acknowledges.insert(acknowledges.end(), kAcknowledge.begin(), kAcknowledge.end());
        }
        EXPECT_EQ(host.read(acknowledges.size()), acknowledges);
        const Bytes expected = reportStream(sim::gestureReports(sim::Gesture::Tap));
        EXPECT_EQ(host.read(expected.size()), expected);

        // The host still holds the line. Without --stay elo-sim ends once it
        // has been read; with it, elo-sim is still there when the bound
        // passes (and is then ended).
        const ChildResult result = sim->finish(row.staysUp ? 1500ms : 10s);
        EXPECT_EQ(result.timedOut, row.staysUp) << result.err;
        if (!row.staysUp) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
    }
}

Bytes fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --received-to keeps every byte the host sent, in order: the handshake's commands, and what a
// host that echoes the controller's reports back sends after them. The tail ends with an
// acknowledge request, whose answer shows that elo-sim has read all of it before it is stopped.
TEST(EloSimHeldLineTest, ReceivedToWritesEveryByteTheHostSentOnExit) {
    const Bytes echoed = {0x54, 0x5e, 0x40, 0xd0, 0x5e, 0x47};  // no lead byte: not a command
    const struct {
        const char *name;
        Bytes tail;
    } rows[] = {
        {"the handshake only", {}},
        {"bytes after the handshake", echoed},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file = dir.file("received");
        const auto sim = Child::spawn(kSim, {"--gesture", "tap", "--flat-out", "--start-after-ack-ms", "0",
                                             "--stay", "--received-to", file});
        ASSERT_TRUE(sim);
        const std::string path = sim->firstLine(10s);
        ASSERT_FALSE(path.empty());
        HostEnd host(path);
        ASSERT_TRUE(host.isOpen()) << path;
        Bytes sent;
        for (const Bytes &command :
             {kAcknowledgeRequest, kReset, kAcknowledgeRequest, kModeCommand, kEmulateCommand}) {
            ASSERT_TRUE(host.write(command));
            sent.insert(sent.end(), command.begin(), command.end());
        }
        Bytes acknowledges;
        for (int i = 0; i < 3; ++i) {
            acknowledges.insert(acknowledges.end(), kAcknowledge.begin(), kAcknowledge.end());
        }
        EXPECT_EQ(host.read(acknowledges.size()), acknowledges);
        const Bytes expected = reportStream(sim::gestureReports(sim::Gesture::Tap));
        EXPECT_EQ(host.read(expected.size()), expected);
        if (!row.tail.empty()) {
            ASSERT_TRUE(host.write(row.tail));
            ASSERT_TRUE(host.write(kAcknowledgeRequest));
            sent.insert(sent.end(), row.tail.begin(), row.tail.end());
            sent.insert(sent.end(), kAcknowledgeRequest.begin(), kAcknowledgeRequest.end());
            EXPECT_EQ(host.read(kAcknowledge.size()), kAcknowledge);
        }
        sim->sendSignal(SIGTERM);
        const ChildResult result = sim->finish(10s);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(fileBytes(file), sent);
    }
}

// A file that cannot be written is said, with exit 3, not lost in silence.
TEST(EloSimHeldLineTest, ReceivedToThatCannotBeWrittenIsAnError) {
    TempDir dir;
    const std::string file = dir.file("missing/received");
    const auto sim = Child::spawn(kSim, {"--gesture", "tap", "--stay", "--received-to", file});
    ASSERT_TRUE(sim);
    ASSERT_FALSE(sim->firstLine(10s).empty());
    sim->sendSignal(SIGTERM);
    const ChildResult result = sim->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find("cannot write what the host sent to " + file), std::string::npos) << result.err;
}

}  // namespace
}  // namespace elo::testing
