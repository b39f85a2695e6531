// The built elo-touch with its touch filters, on the simulator's resistive screen whose true path
// is known: the lines and the JSON go through the filters, --raw gives the controller's events
// exactly, every end of a stream lifts a contact still down, calibrate takes steady touches, and
// the config file and the options set the filters.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;
constexpr int kYTurnOver = 4096;

// The resistive screen's reports as the driver gives them.
std::vector<Touch> resistiveTouches(sim::Gesture gesture, uint32_t seed) {
    std::vector<Touch> touches;
    for (const sim::TrueReport &r : sim::resistiveReports(gesture, sim::ResistiveScreen{}, seed)) {
        touches.push_back(
            {r.report.x, static_cast<uint16_t>(kYTurnOver - r.report.rawY), (r.report.status & 0x04) == 0});
    }
    return touches;
}

std::size_t touchDowns(const std::vector<Touch> &touches) {
    std::size_t downs = 0;
    bool touching = false;
    for (const Touch &touch : touches) {
        if (touch.touching && !touching) {
            ++downs;
        }
        touching = touch.touching;
    }
    return downs;
}

struct ScreenRun {
    sim::Gesture gesture;
    const char *name;
    uint32_t seed;
};

class ResistiveScreenThroughTheTool : public ::testing::TestWithParam<ScreenRun> {};

TEST_P(ResistiveScreenThroughTheTool, TheLinesShowSteadyPointsAndOneTouchDownAndLiftPerContact) {
    const ScreenRun &run = GetParam();
    const TempDir dir;
    const std::string recording = dir.file("screen.elorec");
    const ChildResult filtered =
        runChild(kTool, {"--simulate", "--screen", "resistive", "--gesture", run.name, "--seed",
                         std::to_string(run.seed), "--json", "--record", recording});
    ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
    const std::vector<Touch> shown = touchesOfJson(filtered.out);

    const std::vector<sim::TrueReport> truth =
        sim::resistiveReports(run.gesture, sim::ResistiveScreen{}, run.seed);
    std::size_t contacts = 0;
    for (const sim::TrueReport &r : truth) {
        if (r.kind == sim::ReportKind::Lift) {
            ++contacts;
        }
    }
    EXPECT_EQ(touchDowns(shown), contacts) << "no bounce passes, no contact is lost";
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.back().touching);
    // Every point shown lies near the finger's true path: no spike and no slide reaches the lines.
    // (The lag of a moving finger stays well under 150 units.)
    for (const Touch &touch : shown) {
        double nearest = 1e9;
        for (const sim::TrueReport &r : truth) {
            nearest = std::min(nearest, std::hypot(touch.x - r.trueX, touch.y - r.trueY));
        }
        EXPECT_LT(nearest, 150.0) << touch;
    }
    // Each lift lands on the finger's last point, within the jitter.
    std::size_t lift = 0;
    bool touching = false;
    for (const Touch &touch : shown) {
        if (!touch.touching && touching) {
            while (lift < truth.size() && truth[lift].kind != sim::ReportKind::Lift) {
                ++lift;
            }
            ASSERT_LT(lift, truth.size());
            EXPECT_LT(std::hypot(touch.x - truth[lift].trueX, touch.y - truth[lift].trueY), 9.0) << touch;
            ++lift;
        }
        touching = touch.touching;
    }

    // The replay of the run's recording, in readable lines, shows the same touches: the filters
    // take the times of the events, which the recording keeps.
    const ChildResult text = runChild(kTool, {"--replay", recording});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::regex shape("t= *[0-9]+\\.[0-9]{3} ms  x= *([0-9]+)  y= *([0-9]+)  (touching|released)");
    std::vector<Touch> lines;
    for (const std::string &line : splitLines(text.out)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        lines.push_back({static_cast<uint16_t>(std::stoi(match[1])),
                         static_cast<uint16_t>(std::stoi(match[2])), match[3] == "touching"});
    }
    EXPECT_EQ(lines, shown);

    // --raw: exactly the controller's events, every spike, slide and bounce.
    const ChildResult raw = runChild(kTool, {"--replay", recording, "--json", "--raw"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(touchesOfJson(raw.out), resistiveTouches(run.gesture, run.seed));
}

INSTANTIATE_TEST_SUITE_P(Gestures, ResistiveScreenThroughTheTool,
                         ::testing::Values(ScreenRun{sim::Gesture::Tap, "tap", 1},
                                           ScreenRun{sim::Gesture::Tap, "tap", 4},
                                           ScreenRun{sim::Gesture::Stroke, "stroke", 2},
                                           ScreenRun{sim::Gesture::Calibration, "calibration", 3}),
                         [](const auto &info) {
                             return std::string(info.param.name) + std::to_string(info.param.seed);
                         });

// On the simulator's clean screen the circle comes out round through the filters: the steps
// between its points vary no more than the controller's own.
TEST(FilterSmoothing, TheCircleOfTheToolKeepsTheControllersSteps) {
    const auto steps = [](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"--simulate", "--gesture", "circle", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ChildResult run = runChild(kTool, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<double> out;
        const std::vector<Touch> touches = touchesOfJson(run.out);
        for (std::size_t i = 1; i < touches.size(); ++i) {
            if (touches[i].touching && touches[i - 1].touching) {
                out.push_back(std::hypot(touches[i].x - touches[i - 1].x, touches[i].y - touches[i - 1].y));
            }
        }
        return out;
    };
    const std::vector<double> controller = steps({"--raw"});
    const std::vector<double> shown = steps({});
    ASSERT_GT(controller.size(), 10u);
    ASSERT_EQ(shown.size(), controller.size());
    const auto [lowest, highest] = std::minmax_element(controller.begin(), controller.end());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], *lowest) << "step " << i;
        EXPECT_LE(shown[i], *highest) << "step " << i;
    }
}

// Every way a stream can end in the middle of a contact lifts it: the filters let go of what they
// hold and end the contact, so no finger is left down. With --raw the lines stop where the
// controller's events stopped.
TEST(FilterEnds, EveryEndOfAStreamLiftsAContactStillDown) {
    const TempDir dir;
    const std::string cut = dir.file("cut.elorec");
    const ChildResult recorded =
        runChild(kTool, {"--simulate", "--gesture", "circle", "--count", "6", "--raw", "--record", cut});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;

    const struct {
        const char *name;
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {"--count", {"--simulate", "--gesture", "circle", "--count", "5"}, 0},
        // The circle lasts about half a second: 0.3 s ends it in the middle, and leaves a busy
        // machine's simulator most of that to begin.
        {"--duration", {"--simulate", "--gesture", "circle", "--duration", "0.3"}, 0},
        {"a hang-up", {"--simulate", "--gesture", "stroke", "--fault", "hangup"}, 3},
        {"the end of a recording", {"--replay", cut}, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const ChildResult filtered = runChild(kTool, args);
        EXPECT_EQ(filtered.exitCode, c.exitCode) << c.name << "\n" << filtered.err;
        const std::vector<Touch> shown = touchesOfJson(filtered.out);
        ASSERT_GE(shown.size(), 2u) << c.name;
        EXPECT_FALSE(shown.back().touching) << c.name << ": the contact is lifted";
        EXPECT_EQ(touchDowns(shown), 1u) << c.name;
        // The lift is where the contact was last shown.
        EXPECT_EQ(shown.back().x, shown[shown.size() - 2].x) << c.name;
        EXPECT_EQ(shown.back().y, shown[shown.size() - 2].y) << c.name;

        args.push_back("--raw");
        const ChildResult raw = runChild(kTool, args);
        EXPECT_EQ(raw.exitCode, c.exitCode) << c.name << "\n" << raw.err;
        const std::vector<Touch> rawShown = touchesOfJson(raw.out);
        ASSERT_FALSE(rawShown.empty()) << c.name;
        EXPECT_TRUE(rawShown.back().touching) << c.name << ": --raw adds nothing";
        EXPECT_EQ(rawShown, gestureTouches(c.name == std::string("a hang-up") ? sim::Gesture::Stroke
                                                                              : sim::Gesture::Circle,
                                           rawShown.size()))
            << c.name;
    }
}

TEST(FilterEnds, AStopSignalLiftsAContactStillDown) {
    const auto child = Child::spawn(kTool, {"--simulate", "--gesture", "circle", "--json"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitFor(
        [](const std::string &out, const std::string &) { return splitLines(out).size() >= 3; }, 30s));
    child->sendSignal(SIGTERM);
    const ChildResult result = child->finish(10s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<Touch> shown = touchesOfJson(result.out);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_FALSE(shown.back().touching);
    EXPECT_EQ(touchDowns(shown), 1u);
}

// On the resistive screen the raw touches hold spikes and slides: calibrate refuses them as
// touches that moved. Through the filters it takes steady touches and fits the skew.
TEST(FilterCalibrate, TakesSteadyTouchesFromAResistiveScreen) {
    const TempDir dir;
    const std::string enters = dir.file("enters");
    std::ofstream(enters) << "\n\n\n\n\n\n";
    const ChildResult filtered =
        runChild(kTool, {"calibrate", "--simulate", "--screen", "resistive"}, 60s, enters);
    ASSERT_EQ(filtered.exitCode, 0) << filtered.out << filtered.err;
    EXPECT_EQ((filtered.out + filtered.err).find("refused"), std::string::npos) << filtered.err;
    const std::regex fitted("Fitted from 5 points: residual RMS ([0-9.]+), max ([0-9.]+)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(filtered.out, match, fitted)) << filtered.out;
    EXPECT_LT(std::stod(match[1]), 2.0);
    EXPECT_LT(std::stod(match[2]), 4.0);

    const ChildResult raw =
        runChild(kTool, {"calibrate", "--simulate", "--screen", "resistive", "--raw"}, 60s, enters);
    EXPECT_NE(raw.err.find("refused: the touch moved"), std::string::npos) << raw.err;
}

// The config file sets the filters as the options do; the options win.
TEST(FilterSettingsOfTheTool, TheConfigFileAndTheOptionsSetTheFilters) {
    // Seed 1 bounces at its touch-down: raw, the tap is two contacts.
    const std::vector<Touch> raw = resistiveTouches(sim::Gesture::Tap, 1);
    ASSERT_EQ(touchDowns(raw), 2u);
    const TempDir dir;
    const std::string rawConfig = dir.file("raw.conf");
    std::ofstream(rawConfig) << "raw = true\n";
    const std::string noBounce = dir.file("no-bounce.conf");
    // The bounce's touch-down alone is a contact of one report, which the spike rule drops too.
    std::ofstream(noBounce) << "[filters]\nbounce-ms = 0\nspike-distance = 0\n";
    const std::vector<std::string> tap = {"--simulate", "--screen", "resistive",
                                          "--gesture",  "tap",      "--json"};
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = tap;
        args.insert(args.end(), extra.begin(), extra.end());
        const ChildResult result = runChild(kTool, args);
        EXPECT_EQ(result.exitCode, 0) << joinedArgs(args) << "\n" << result.err;
        return touchesOfJson(result.out);
    };
    EXPECT_EQ(run({"--config", rawConfig}), raw);
    EXPECT_EQ(touchDowns(run({"--config", rawConfig, "--no-raw"})), 1u);
    EXPECT_EQ(touchDowns(run({"--config", noBounce})), 2u)
        << "the bounce passes with bounce-ms = 0 and spike-distance = 0";
    EXPECT_EQ(touchDowns(run({"--config", noBounce, "--bounce-ms", "40"})), 1u);
    EXPECT_EQ(touchDowns(run({"--bounce-ms", "0", "--spike-distance", "0"})), 2u);
    EXPECT_EQ(touchDowns(run({"--bounce-ms", "0"})), 1u) << "the bounce's lone report is dropped as a spike";
}

TEST(FilterSettingsOfTheTool, AValueNoFilterCouldTakeIsAUsageError) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--bounce-ms", "1001"}, "elo-touch: --bounce-ms must be between 0 and 1000, not 1001 (see --help)"},
        {{"--spike-distance", "2.5"}, "elo-touch: --spike-distance must be a whole number (see --help)"},
        {{"--smooth-derivative-cutoff", "0"},
         "elo-touch: --smooth-derivative-cutoff must be between 0.01 and 1000, not 0 (see --help)"},
        {{"--screen", "capacitive"},
         "elo-touch: unknown screen 'capacitive' (choose ideal, resistive, nonlinear, nonlinear-resistive) "
         "(see --help)"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--simulate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult result = runChild(kTool, args);
        EXPECT_EQ(result.exitCode, 2) << joinedArgs(args);
        EXPECT_EQ(result.err, std::string(c.message) + "\n") << joinedArgs(args);
        EXPECT_EQ(result.out, "");
    }
    const ChildResult screenWithoutSimulator =
        runChild(kTool, {"--replay", "x.elorec", "--screen", "resistive"});
    EXPECT_EQ(screenWithoutSimulator.exitCode, 2);
    EXPECT_EQ(screenWithoutSimulator.err,
              "elo-touch: --screen and --seed go with --simulate only (see --help)\n");
}

}  // namespace
}  // namespace elo::testing
