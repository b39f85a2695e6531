// elo-touch calibrate on the terminal, against the simulator: a touch the misclick checks refuse
// is named with its reason, the mark is asked for again, and the fit is made of the good touches.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "child_process.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built tool and simulator as child processes and judges them by exit code, standard
// error and JSON output. The calibrate tests feed prepared line breaks as the answers to the
// prompts, then search the messages for refusals, limits and the fit's residual. The tests with a
// separate simulator take the device path from it and give that path to the tool, so the simulator
// has to be up first. The reload test goes in strict steps: a contact under one matrix, a
// rewritten config, SIGHUP, then a contact under the other.
const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete before a child reads it. The file lives in the caller's directory, which must
// outlast the child.
std::string answersFile(const TempDir &dir, std::size_t enters) {
    const std::string path = dir.file("answers.txt");
    std::ofstream(path) << std::string(enters, '\n');
    return path;
}

TEST(CalibrateFlowTest, APlantedMisclickAndAMovingTouchAreRefusedAndTheMarkIsAskedAgain) {
    struct Row {
        const char *gesture;
        const char *reason;
        const char *askedAgain;
    };
    const Row rows[] = {
        {"calibration-misclick", "away from where the other marks place this one",
         "Point 4 of 5: touch the bottom-left mark"},
        {"calibration-moving", "while held", "Point 1 of 5: touch the top-left mark"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.gesture);
        const TempDir dir;
        const ChildResult result =
            runChild(kTool, {"calibrate", "--simulate", "--gesture", row.gesture}, 30s, answersFile(dir, 6));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // The later searches start at this offset. The prompt for the mark also stands before the
        // refusal, so a search from the beginning would pass even if the mark were never asked for
        // again.
        const std::size_t refused = result.err.find("refused: ");
        ASSERT_NE(refused, std::string::npos) << result.err;
        EXPECT_NE(result.err.find(row.reason, refused), std::string::npos) << result.err;
        // The same mark is named again after the refusal, and the fit is as good as without it.
        EXPECT_NE(result.err.find(row.askedAgain, refused), std::string::npos) << result.err;
        std::smatch residual;
        ASSERT_TRUE(
            std::regex_search(result.err, residual, std::regex("residual RMS ([0-9.]+), max ([0-9.]+)")));
        // Group 2 is the largest residual, not the RMS. One bad touch let into the fit shows there
        // more clearly than in an average.
        EXPECT_LT(std::stod(residual[2]), 5.0);
        EXPECT_NE(result.out.find("[calibration]"), std::string::npos);
    }
}

TEST(CalibrateFlowTest, TheLimitsAreFlags) {
    struct Row {
        const char *gesture;
        const char *flag;
        const char *limitInReason;
    };
    const Row rows[] = {
        {"calibration-misclick", "--misclick", "(at most 3.0%)"},
        {"calibration-moving", "--hold-still", "(at most 3.0%)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.flag);
        const TempDir dir;
        // The limit is passed as 3 and looked for as "3.0%", so a match shows that the flag's
        // value reached the check and its message.
        const ChildResult result =
            runChild(kTool, {"calibrate", "--simulate", "--gesture", row.gesture, row.flag, "3"}, 30s,
                     answersFile(dir, 6));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(row.limitInReason), std::string::npos) << result.err;

        // Zero is outside what either flag accepts: the run has to end with exit code 2, and it is
        // given no answers file.
        const ChildResult bad = runChild(kTool, {"calibrate", "--simulate", row.flag, "0"});
        EXPECT_EQ(bad.exitCode, 2) << bad.err;
    }
}

// A line that another elo-touch holds: calibrate names the holder and what frees it.
TEST(CalibrateFlowTest, ALineAnotherProgramHoldsNamesTheHolderAndWhatFreesIt) {
    const std::unique_ptr<Child> sim =
        Child::spawn(kSimulator, {"--gesture", "calibration", "--touch-on-line"});
    const std::string path = sim->firstLine(10s);
    ASSERT_FALSE(path.empty());
    const std::unique_ptr<Child> holder = Child::spawn(kTool, {"--device", path, "--trace"});
    // Configured and opened again for the run: the second open of the trace.
    ASSERT_TRUE(holder->waitFor(
        [](const std::string &, const std::string &err) {
            std::size_t opens = 0;
            // Stepping on by one character from each match finds the next one, and the loop ends
            // when none is left.
            for (std::size_t at = err.find("= open"); at != std::string::npos;
                 at = err.find("= open", at + 1)) {
                ++opens;
            }
            return opens >= 2;
        },
        20s));
    const ChildResult result = runChild(kTool, {"calibrate", "--device", path, "--no-window"}, 30s);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    // The text stops after "(pid " because the number differs from run to run.
    EXPECT_NE(result.err.find("(another program holds it); held by elo-touch (pid "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("another elo-touch runs on it already"), std::string::npos) << result.err;
    // The holder is stopped while the simulator still keeps the line up, so its exit code 0
    // answers the signal and not a line that vanished.
    holder->sendSignal(SIGTERM);
    EXPECT_EQ(holder->finish(10s).exitCode, 0);
    sim->sendSignal(SIGTERM);
    sim->finish(10s);
}

// The x of the touching lines of JSON output, one per contact: the first report of each.
std::vector<double> contactXs(const std::string &out) {
    // A contact begins where touching turns from false to true. Reports with x 10 and 12 touching,
    // 12 released, then 30 touching give {10, 30}. A contact still held is counted already, and
    // the pattern takes a minus sign because a matrix can move x below zero.
    std::vector<double> xs;
    bool touching = false;
    const std::regex line(R"re("x":(-?[0-9]+),"y":-?[0-9]+,"touching":(true|false))re");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        const bool now = (*it)[2] == "true";
        if (now && !touching) {
            xs.push_back(std::stod((*it)[1]));
        }
        touching = now;
    }
    return xs;
}

// systemctl reload: with --reload-on-hup, SIGHUP has a running elo-touch read its config's
// calibration again, for the touches from then on, without a restart.
TEST(ReloadTest, SighupAppliesTheConfigsNewCalibrationToTheNextTouches) {
    const TempDir dir;
    const std::unique_ptr<CuedLine> sim = startCuedLine(kSimulator, dir);
    const std::string &path = sim->path;
    ASSERT_FALSE(path.empty());
    const std::string config = dir.file("elo-touch.conf");
    // This matrix gives x + 100 and leaves y alone, so the offset in the output tells which config
    // was in force.
    std::ofstream(config) << "[calibration]\nmatrix = [1, 0, 100, 0, 1, 0]\n";
    const std::unique_ptr<Child> tool =
        Child::spawn(kTool, {"--device", path, "--config", config, "--json", "--raw", "--reload-on-hup"});
    const auto contacts = [&tool](std::size_t count) {
        return tool->waitFor(
            [count](const std::string &out, const std::string &) {
                // Enough contacts must have begun and the last one must have ended: a release is
                // sought after the last touching report. Without that second condition the reload
                // could fall in the middle of a contact. With no contact yet, the count fails
                // first and the search is not made.
                return contactXs(out).size() >= count &&
                       out.find("\"touching\":false", out.rfind("\"touching\":true")) != std::string::npos;
            },
            20s);
    };
    ASSERT_NO_FATAL_FAILURE(sim->cue());
    ASSERT_TRUE(contacts(1));

    // The new file is closed before the signal goes out, so the tool cannot read it half written.
    std::ofstream(config, std::ios::trunc) << "[calibration]\nmatrix = [1, 0, -100, 0, 1, 0]\n";
    tool->sendSignal(SIGHUP);
    ASSERT_NO_FATAL_FAILURE(sim->cue());
    ASSERT_TRUE(contacts(2));
    tool->sendSignal(SIGTERM);
    const ChildResult result = tool->finish(10s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("reload: " + config +
                              ": its orientation (swap-xy off, invert-x off, invert-y off) and calibration "
                              "apply from the next touch"),
              std::string::npos)
        << result.err;

    const std::vector<double> xs = contactXs(result.out);
    // Stops the test before the two indexed reads below if a contact is missing.
    ASSERT_GE(xs.size(), 2u) << result.out;
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    // The config's matrix does not undo the simulator's skew, so the expected x is the skewed mark
    // plus the offset. Had the first matrix stayed in force, the second contact would lie 200
    // units too high, far beyond the tolerance of 3.
    EXPECT_NEAR(xs[0], sim::skewedPoint(sim::kCalibrationSkew, marks[0]).x + 100, 3.0) << "the first matrix";
    EXPECT_NEAR(xs[1], sim::skewedPoint(sim::kCalibrationSkew, marks[1]).x - 100, 3.0)
        << "the one read again";
}

}  // namespace
}  // namespace elo::testing
