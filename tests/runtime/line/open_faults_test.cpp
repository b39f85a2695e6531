// A line that cannot be had: a device path that does not exist, one that the
// user may not open, one that another instance holds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "line/far_end.h"
#include "line/line_fault_support.h"
#include "log_route.h"
#include "tty_device.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Each row gets a device of its own and runs only `configure`, which has to fail at the open. The
// reason is then read from `openFailure()`, while the captured log holds just the driver's own
// lines.
TEST(OpenFaultTest, RuntimeRefusesTheLineWithItsReasonAndLeavesNoDescriptor) {
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    // The first instance holds the line the way a running tool does: open.
    const auto holder = holdLine(farEnd->devicePath());
    // The holder lives until the end of the test, so the third row meets a line that is still
    // held.
    ASSERT_TRUE(holder);

    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/nonexistent-elo-tty", "No such file or directory"},
        {"/dev/null", "not a terminal"},
        {farEnd->devicePath(), "Device or resource busy (another program holds it)"},
    };
    // Called before the first snapshot, so that anything the module opens on first use is not
    // counted as a descriptor left behind by a row.
    builtModule();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.path);
        // The snapshot is taken outside the inner scope and compared after it, once the device is
        // destroyed: a descriptor still open then has outlived its device.
        const Descriptors before = openDescriptors();
        {
            const auto device = runtime::TtyDevice::create(row.path, 100);
            std::vector<std::string> log;
            int32_t configured = 0;
            {
                const runtime::ScopedLogRoute capture(
                    [&log](std::string_view text) { log.emplace_back(text); });
                configured = device->configure(builtModule().config());
            }
            EXPECT_EQ(configured, 1);
            EXPECT_EQ(device->openFailure(), row.path + ": " + row.reason);
            // One failed open gives two lines, in this order: the open's own, then that of the
            // enable step that needed it. The space before each newline is part of the comparison.
            const std::vector<std::string> driverLines = {"ELO: Failed to open EloTouch device. \n",
                                                          "ELO: Failed to Enable EloTouch device \n"};
            EXPECT_EQ(log, driverLines);
            EXPECT_EQ(device->port().handle, -1);
        }
        EXPECT_EQ(newDescriptors(before, openDescriptors()), std::vector<std::string>{});
    }
    // Checked once after all rows, so it covers the refused third row, the only one that names
    // this line.
    EXPECT_EQ(farEnd->received(), std::vector<uint8_t>{}) << "no refused instance wrote to the held line";
}

// Root passes every file mode, so the tool runs as nobody here; the same
// run with the mode opened up shows that it is the mode that refuses it.
TEST(OpenFaultTest, ToolWithoutPermissionOnTheDeviceGivesOneLineAndExitThree) {
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    const struct {
        mode_t mode;
        int exitCode;
        const char *err;  // after "elo-touch: PATH: "; nullptr: no message at all
    } cases[] = {
        {0600, 3, "Permission denied\n"},
        {0666, 0, nullptr},
    };
    for (const auto &row : cases) {
        // The mode is printed in decimal: 0600 shows as 384 and 0666 as 438.
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        const auto farEnd = startFarEnd();
        ASSERT_TRUE(farEnd);
        const std::string path = farEnd->devicePath();
        // With root as owner and group, the tool running as nobody is judged by the last octal
        // digit alone: 0 in 0600 refuses it, 6 in 0666 lets it read and write.
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);

        const auto child = Child::spawn(
            copy->tool(), {"--device", path, "--json", "--raw", "--count", "1", "--read-timeout-ms", "200"},
            "/dev/null", kNobody);
        const std::vector<sim::Report> report = randomReports(1, 5);
        // Only the permitted row gets a report. The first open is the handshake's and the second
        // the run's, so the report is sent after the second; `--count 1` then ends the tool by
        // itself.
        if (row.exitCode == 0) {
            ASSERT_TRUE(farEnd->waitOpens(2, 30s)) << "the tool as nobody never streamed";
            farEnd->send(lineBytesOf(report));
        }
        const ChildResult result = child->finish(30s);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        if (row.err != nullptr) {
            EXPECT_EQ(result.err, "elo-touch: " + path + ": " + row.err);
            EXPECT_EQ(result.out, "");
        } else {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(touchesOfJson(result.out), touchesOf(report));
        }
    }
}

// Two instances of the tool on one line: the second is refused at once and
// the first streams on without losing a report.
TEST(OpenFaultTest, SecondToolOnAHeldLineIsRefusedAndTheFirstLosesNothing) {
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    const std::string path = farEnd->devicePath();
    const auto first = Child::spawn(kTool, {"--device", path, "--json", "--raw"});
    ASSERT_TRUE(farEnd->waitOpens(2, 30s));
    const std::vector<sim::Report> reports = randomReports(6, 17);
    // Three of the six reports go out before the second tool starts and three after it was
    // refused, so a loss on either side of the refusal shows in the final comparison.
    farEnd->send(lineBytesOf({reports.begin(), reports.begin() + 3}));
    ASSERT_TRUE(
        first->waitFor([](const std::string &out, const std::string &) { return lineCount(out) >= 3; }, 20s));

    // `runChild` returns only when the second tool has ended, while the first still has the line
    // open.
    const ChildResult second = runChild(kTool, {"--device", path, "--read-timeout-ms", "200"}, 20s);
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 3);
    // `rfind` with position 0 can match only at the start, so this is a prefix test; the text
    // after "busy" is left open.
    EXPECT_EQ(second.err.rfind("elo-touch: " + path + ": Device or resource busy", 0), 0u) << second.err;
    EXPECT_EQ(lineCount(second.err), 1u) << second.err;
    EXPECT_EQ(second.out, "");

    EXPECT_EQ(farEnd->exclusive(), std::optional<bool>(true)) << "the first holds the terminal exclusively";
    farEnd->send(lineBytesOf({reports.begin() + 3, reports.end()}));
    ASSERT_TRUE(
        first->waitFor([](const std::string &out, const std::string &) { return lineCount(out) >= 6; }, 20s));
    // The first tool was started without `--count`, so it streams until this signal. A stop while
    // streaming exits with 0, unlike one during the handshake.
    first->sendSignal(SIGINT);
    const ChildResult result = first->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(touchesOfJson(result.out), touchesOf(reports));
    // The far end counts all bytes from both tools, so even one byte written by the second would
    // push the total past the end of a single handshake.
    EXPECT_EQ(farEnd->received().size(), kEmulateCommandEnds)
        << "one handshake only: the second wrote nothing";
    EXPECT_EQ(farEnd->exclusive(), std::optional<bool>(false)) << "the terminal is released";
}

}  // namespace
}  // namespace elo::testing
