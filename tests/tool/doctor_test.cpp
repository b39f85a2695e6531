// elo-touch doctor as a child process: each of the simulator's faults fails
// the check it breaks, a path that is no tty, a device another process
// holds, and a user without access told which group grants it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulator.h"
#include "tool_checks.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// The path of the tool under test, set by the build as a macro.
constexpr const char *kTool = ELO_TOOL_PATH;

// The two vectors run in step: check number n is at index n - 1 in both.
struct DoctorReport {
    std::vector<std::string> verdicts;  // "PASS", "FAIL", "SKIP" per check
    std::vector<std::string> lines;     // the check lines as they stand
};

// Keeps only the numbered check lines; the header and the indented fix lines do not match the
// pattern and are passed over. Output without a single check line gives an empty report, so
// callers check the size before they index it.
DoctorReport doctorReport(const std::string &out) {
    DoctorReport report;
    const std::regex check("\\[(PASS|FAIL|SKIP)\\] ([0-9])\\. (.*)");
    for (const std::string &line : splitLines(out)) {
        std::smatch match;
        if (std::regex_match(line, match, check)) {
            // The printed number must be the next one in turn: with two verdicts stored, the line
            // must say 3. This catches a check that is missing, repeated or out of order, which
            // the verdicts alone might not show.
            EXPECT_EQ(std::stoul(match[2]), report.verdicts.size() + 1) << "checks in order: " << line;
            report.verdicts.push_back(match[1]);
            report.lines.push_back(line);
        }
    }
    return report;
}

using Verdicts = std::vector<std::string>;
// One entry for each of the six checks. The fault test also compares a row with it to tell whether
// a clean run is expected.
const Verdicts kAllPass = {"PASS", "PASS", "PASS", "PASS", "PASS", "PASS"};

// The faults in the exchange with the controller fail check 5, and check 6 is then skipped. Those
// in the stream of reports leave check 5 passing and fail check 6. A split stream is no fault to
// the doctor and must pass like a clean one.
TEST(DoctorTest, EachSimulatorFaultFailsTheCheckItBreaks) {
    // Asked from the simulator, so the expected number of good reports follows the gesture if that
    // ever changes.
    const std::size_t tapReports = sim::gestureReports(sim::Gesture::Tap).size();
    const struct {
        const char *fault;
        Verdicts verdicts;
        const char *failedLineHas;  // in the failing check's line, "" when all pass
    } cases[] = {
        {"none", kAllPass, ""},
        {"split", kAllPass, ""},
        {"no-reply", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "0 bytes back"},
        {"bad-checksum", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "1 reply with a bad checksum"},
        {"nak", {"PASS", "PASS", "PASS", "PASS", "FAIL", "SKIP"}, "after Emulate command"},
        {"noise", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "bytes dropped while resynchronising"},
        {"hangup", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "line lost"},
        {"bad-report-checksum", {"PASS", "PASS", "PASS", "PASS", "PASS", "FAIL"}, "2 bad checksums"},
    };
    for (const auto &row : cases) {
        const ChildResult result = runChild(kTool, {"doctor", "--simulate", "--gesture", "tap", "--fault",
                                                    row.fault, "--listen", "10", "--read-timeout-ms", "100"});
        ASSERT_FALSE(result.timedOut) << row.fault;
        const DoctorReport report = doctorReport(result.out);
        EXPECT_EQ(report.verdicts, row.verdicts) << row.fault << "\n" << result.out << result.err;
        const bool allPass = row.verdicts == kAllPass;
        EXPECT_EQ(result.exitCode, allPass ? 0 : 1) << row.fault;
        if (allPass) {
            // Guards the index 5 below, the sixth check, which states how many reports arrived.
            ASSERT_EQ(report.lines.size(), 6u);
            EXPECT_NE(report.lines[5].find(std::to_string(tapReports) + " good reports"), std::string::npos)
                << report.lines[5];
            // A row without a FAIL must not go on: the search below would return 6, one past the
            // last line.
            continue;
        }
        // The position of the first FAIL in the expected verdicts is also the index of its line:
        // for no-reply it is 4, the fifth check.
        const auto failed =
            std::find(row.verdicts.begin(), row.verdicts.end(), "FAIL") - row.verdicts.begin();
        // The verdicts were compared without stopping the test, so the report may be shorter than
        // expected here.
        ASSERT_LT(static_cast<std::size_t>(failed), report.lines.size()) << result.out;
        EXPECT_NE(report.lines[static_cast<std::size_t>(failed)].find(row.failedLineHas), std::string::npos)
            << report.lines[static_cast<std::size_t>(failed)];
        EXPECT_NE(result.out.find("       fix: "), std::string::npos) << "a failure says how to fix it";
    }
}

// Three ways not to be a terminal: a character device whose number belongs to no tty driver, a
// regular file, and a path that does not exist. The line must tell them apart, while the verdicts
// and the exit code are the same for all three.
TEST(DoctorTest, APathThatIsNoTtyFailsTheFirstCheckAndSkipsTheRest) {
    const TempDir dir;
    const std::string plain = dir.file("plain-file");
    writeText(plain, "not a device\n");
    const struct {
        std::string path;
        const char *lineHas;
    } cases[] = {
        {"/dev/null", "which no tty driver has"},
        {plain, "is a regular file, not a terminal"},
        {dir.file("absent"), "No such file or directory"},
    };
    for (const auto &row : cases) {
        // The plain file lives in dir, which therefore has to outlast these runs.
        const ChildResult result = runChild(kTool, {"doctor", "--device", row.path});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const DoctorReport report = doctorReport(result.out);
        EXPECT_EQ(report.verdicts, (Verdicts{"FAIL", "SKIP", "SKIP", "SKIP", "SKIP", "SKIP"})) << result.out;
        ASSERT_FALSE(report.lines.empty());
        EXPECT_NE(report.lines[0].find(row.lineHas), std::string::npos) << report.lines[0];
    }
}

// The test process itself is the holder, so the doctor, running as a child, must report this
// process's pid and name. Both simulator and holder have to stay alive until the child has
// finished, or there would be nothing to find.
TEST(DoctorTest, NamesTheProcessThatHoldsTheDevice) {
    const auto simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    const auto holder = holdLine(simulator->devicePath());
    ASSERT_TRUE(holder);
    // Read from the kernel and not written out, because comm is cut to 15 characters and may
    // differ from the program's file name. It is the same text the doctor sees.
    std::string command;
    std::getline(std::ifstream("/proc/self/comm"), command);

    const ChildResult result = runChild(kTool, {"doctor", "--device", simulator->devicePath()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const DoctorReport report = doctorReport(result.out);
    // The first two checks still pass: the path is a terminal and its mode allows the user. Once a
    // holder is found, the checks after it are skipped.
    EXPECT_EQ(report.verdicts, (Verdicts{"PASS", "PASS", "FAIL", "SKIP", "SKIP", "SKIP"})) << result.out;
    ASSERT_GE(report.lines.size(), 3u);
    EXPECT_NE(report.lines[2].find("held by " + command + " (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << report.lines[2];
    // Root opens past TIOCEXCL and meets the flock; anyone else is refused the open.
    EXPECT_TRUE(report.lines[2].find("(flock)") != std::string::npos ||
                report.lines[2].find("(TIOCEXCL)") != std::string::npos)
        << report.lines[2];
}

// Root passes every mode, so the doctor runs as nobody, without supplementary
// groups, on a line whose group is dialout.
TEST(DoctorTest, TellsAUserWithoutAccessWhichGroupGrantsIt) {
    // Only the number is fixed here. The name that belongs to it depends on the system's group
    // file, so the assertions below do not spell it out.
    constexpr gid_t kDialout = 20;
    std::string whyNot;
    // Gives nothing and fills in the reason when such a copy cannot be made; the test is then
    // skipped, not failed. The copy has to live until the child is done, since the child runs from
    // it.
    const auto copy = UnprivilegedCopy::make(kTool, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    const auto simulator = startSimulator(quietController());
    ASSERT_TRUE(simulator);
    // Owner root, group 20 and mode 0660 put nobody in the class of others, which has no bits.
    // Both calls must succeed, or the doctor would be judging a different node.
    ASSERT_EQ(::chown(simulator->devicePath().c_str(), 0, kDialout), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(simulator->devicePath().c_str(), 0660), 0) << std::strerror(errno);

    // Starts as nobody with /dev/null as standard input, and is given 30 seconds to finish.
    const ChildResult result =
        Child::spawn(copy->tool(), {"doctor", "--device", simulator->devicePath()}, "/dev/null", kNobody)
            ->finish(30s);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const DoctorReport report = doctorReport(result.out);
    // Who holds the line is still looked for, as far as nobody can see.
    EXPECT_EQ(report.verdicts, (Verdicts{"PASS", "FAIL", "PASS", "SKIP", "SKIP", "SKIP"})) << result.out;
    ASSERT_GE(report.lines.size(), 3u);
    // Stops after "root:" because the group's name may differ from one system to another.
    EXPECT_NE(report.lines[1].find("crw-rw---- root:"), std::string::npos) << report.lines[1];
    EXPECT_NE(report.lines[1].find("Permission denied"), std::string::npos) << report.lines[1];
    // The holders check passes, but it has to admit that this user could not look into every
    // process.
    EXPECT_NE(report.lines[2].find("hidden: run as root"), std::string::npos) << report.lines[2];
    std::smatch fix;
    // Captures the group twice, once from the explanation and once from the command, then the user
    // to be added.
    ASSERT_TRUE(std::regex_search(result.out, fix,
                                  std::regex("fix: the group (\\S+) grants read and write: join it "
                                             "with 'sudo usermod -aG (\\S+) (\\S+)'")))
        << result.out;
    // The command must join the very group that was said to grant access.
    EXPECT_EQ(fix[1], fix[2]);
    EXPECT_NE(fix[1], "root") << "the line's group, dialout on Debian";
}

}  // namespace
}  // namespace elo::testing
