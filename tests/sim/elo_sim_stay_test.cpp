// elo-sim on its own, behind a host that holds the line open after the
// gesture, as QEMU does for a guest's serial port: it starts the gesture after
// the 'E' acknowledge without seeing the line reopened, and with --stay it keeps
// the line up after the gesture instead of ending it.

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace elo::testing
