// elo-touch setup's last question, on each kind of display the tool draws on, with two monitors:
// a mark on each at once, one touch read through the service's feed, and the rule that maps the
// touchscreen to the monitor touched (on X the matrix of its place in the screen, on Wayland its
// output for WL_OUTPUT). The touch comes as a controller mounted in any of its orientations
// reports it (nothing is calibrated or oriented yet); one that names no monitor is refused.
//
// The service is elo-touch itself, publishing its line's feed where setup reads it, on a line
// whose far end is a controller of the test's own that puts each touch on the line when the test
// says; the test's udevadm and systemctl record their calls and say the service is active.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../ports/fake_system.h"
#include "child_process.h"
#include "config/calibration_output.h"
#include "display/test_display.h"
#include "driver/protocol.h"
#include "feed_client.h"
#include "line/far_end.h"
#include "screen/monitor_question.h"
#include "screen/screen_layout.h"
#include "session/feed_path.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kTouchscreen = "EloTouch Serial Touchscreen ttyS1";

// The service: elo-touch publishing its line's bytes on the feed setup reads, as the unit runs it,
// on a line whose far end is a controller of the test's own (it answers the handshake, then puts
// on the line what the test hands it).
struct RunningService {
    std::unique_ptr<FarEnd> controller;
    std::unique_ptr<Child> tool;

    explicit RunningService(const std::string &feed) {
        std::string error;
        controller = FarEnd::start({}, &error);
        if (!controller) {
            ADD_FAILURE() << error;
            return;
        }
        std::filesystem::create_directories(std::filesystem::path(feed).parent_path());
        tool = Child::spawn(kTool, {"--device", controller->devicePath(), "--publish", feed}, "/dev/null");
        if (!awaitSocket(feed, 20s)) {
            ADD_FAILURE() << "the service publishes no feed: " << tool->finish(5s).err;
            tool.reset();
        }
    }
    ~RunningService() {
        if (tool) {
            tool->sendSignal(SIGTERM);
            tool->finish(10s);
        }
    }
    bool ready() const { return tool != nullptr; }
};

// One touch held on the panel's normalised point `on`, as a controller mounted in `orientation`
// reports it: a touch-down, the contact going on, the lift.
std::vector<uint8_t> touchBytes(touch::Point on, const touch::Orientation &orientation) {
    if (orientation.invertX) {
        on.x = 1 - on.x;
    }
    if (orientation.invertY) {
        on.y = 1 - on.y;
    }
    if (orientation.swapXy) {
        std::swap(on.x, on.y);
    }
    const auto x = static_cast<uint16_t>(std::lround(on.x * 4095));
    const auto rawY = static_cast<uint16_t>(4096 - std::lround(on.y * 4095));  // the host turns y over
    std::vector<uint8_t> bytes;
    for (const uint8_t status : {kTouchDownBit, kStreamBit, kStreamBit, kStreamBit, kNoContactBit}) {
        const std::vector<uint8_t> report = sim::encodeReport(sim::Report{status, x, rawY});
        bytes.insert(bytes.end(), report.begin(), report.end());
    }
    return bytes;
}

constexpr const char *kFakeUdevadm = "#!/bin/sh\necho \"udevadm $*\" >> \"$FAKE_DIR/calls\"\n";
constexpr const char *kFakeSystemctl =
    "#!/bin/sh\necho \"systemctl $*\" >> \"$FAKE_DIR/calls\"\necho active\n";

// The machine: a ttyS1 with a UART, the rules' directory, the test's udevadm and systemctl, and
// the service's feed where setup looks for it.
struct Machine {
    TempDir dir;
    FakeSystem system{dir.file("root")};
    std::string rules = dir.file("rules.d");
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    std::unique_ptr<RunningService> service;

    Machine() {
        system.add(FakePort{"ttyS1", "serial", 4, std::nullopt, "", "", true});
        std::filesystem::create_directories(rules);
        for (const auto &[name, text] :
             {std::pair{"udevadm", kFakeUdevadm}, std::pair{"systemctl", kFakeSystemctl}}) {
            writeText(dir.file(name), text);
            ::chmod(dir.file(name).c_str(), 0755);
        }
        for (const auto &[name, value] : std::initializer_list<std::pair<const char *, std::string>>{
                 {"ELO_TOUCH_SYSTEM_ROOT", system.root()},
                 {"ELO_TOUCH_UDEV_RULES_DIR", rules},
                 {"ELO_TOUCH_UDEVADM", dir.file("udevadm")},
                 {"ELO_TOUCH_SYSTEMCTL", dir.file("systemctl")},
                 {"ELO_TOUCH_RUNTIME_DIR", dir.file("run")},
                 {"FAKE_DIR", dir.file("")}}) {
            variables.push_back(std::make_unique<ScopedVariable>(name, value));
        }
        service = std::make_unique<RunningService>(tool::defaultFeedPath("/dev/ttyS1", dir.file("run")));
    }
    std::string monitorRule() const { return rules + "/98-elo-touch-monitor-ttyS1.rules"; }
    std::string calls() const {
        return std::filesystem::exists(dir.file("calls")) ? readText(dir.file("calls")) : "";
    }
};

// The screen shows each monitor's mark: its centre pixel in the mark's own colour.
bool marksShown(const TestDisplay &display, const Screenshot &shot) {
    const std::vector<touch::Point> marks = screen::monitorTargets(display.monitors().size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const screen::PixelRect &area = display.monitors()[i].area;
        const int x = area.x + static_cast<int>(std::lround(marks[i].x * (area.width - 1)));
        const int y = area.y + static_cast<int>(std::lround(marks[i].y * (area.height - 1)));
        if (x >= shot.width || y >= shot.height || !(shot.at(x, y) == Rgb{255, 0, 0})) {
            return false;
        }
    }
    return true;
}

using SetupMonitorTest = DisplayTest;

TEST_P(SetupMonitorTest, TheTouchOnAMonitorsMarkMapsTheTouchscreenToItInAnyOrientation) {
    const DisplayLayout layout = {"two monitors side by side", {{640, 600}, {800, 600}}, -1, {"", ""}};
    if (skipped(layout)) {
        GTEST_SKIP();
    }
    Machine machine;
    ASSERT_TRUE(machine.service->ready());
    const std::unique_ptr<TestDisplay> display = startDisplay(layout, machine.dir.file("display"));
    ASSERT_TRUE(display);
    const std::vector<touch::Point> marks = screen::monitorTargets(2);
    struct Row {
        const char *name;
        int monitor;  // the monitor whose mark is touched; -1: none, half way between the two
        touch::Orientation orientation;
    };
    const Row rows[] = {
        {"the first, as mounted", 0, {}},
        {"the second, as mounted", 1, {}},
        {"the first, axes swapped", 0, {true, false, false}},
        {"the second, turned upside down", 1, {false, true, true}},
        {"the second, swapped and x inverted", 1, {true, true, false}},
        {"the first, y inverted", 0, {false, false, true}},
        {"half way between the marks' distances from the centre", -1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(machine.rules);
        std::filesystem::create_directories(machine.rules);
        std::filesystem::remove(machine.dir.file("calls"));
        std::unique_ptr<Child> setup = Child::spawn(kTool, {"setup", "/dev/ttyS1"}, "/dev/null");
        // The marks on the screen: the question reads the feed by then.
        const Screenshot shot =
            display->await([&](const Screenshot &screen) { return marksShown(*display, screen); }, 30s);
        ASSERT_TRUE(marksShown(*display, shot)) << setup->finish(5s).err;
        std::this_thread::sleep_for(300ms);  // the queue forgets what came before the marks
        const std::vector<double> distances = screen::monitorTargetDistances(2);
        const touch::Point on = row.monitor < 0 ? touch::Point{0.5 + (distances[0] + distances[1]) / 2, 0.5}
                                                : marks[static_cast<std::size_t>(row.monitor)];
        machine.service->controller->send(touchBytes(on, row.orientation));
        const ChildResult result = setup->finish(30s);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        if (row.monitor < 0) {
            EXPECT_THAT(result.err, ::testing::HasSubstr("the touchscreen is not mapped to a monitor"));
            EXPECT_FALSE(std::filesystem::exists(machine.monitorRule()));
            EXPECT_THAT(result.out,
                        ::testing::HasSubstr("next: elo-touch calibrate --device /dev/ttyS1 --output NAME"));
            continue;
        }
        const TestDisplay::Monitor &monitor = display->monitors()[static_cast<std::size_t>(row.monitor)];
        ASSERT_TRUE(std::filesystem::exists(machine.monitorRule())) << result.out << result.err;
        const std::string rule = readText(machine.monitorRule());
        const std::string expected =
            display->kind() == DisplayKind::X11
                ? config::udevCalibrationLine(
                      screen::monitorPlacement(monitor.area, display->width(), display->height()),
                      kTouchscreen)
                : config::udevOutputLine(monitor.name, kTouchscreen);
        EXPECT_THAT(rule, ::testing::HasSubstr(expected));
        EXPECT_THAT(result.out,
                    ::testing::HasSubstr("setup: the touchscreen is the monitor " + monitor.name + "'s"));
        EXPECT_THAT(result.out,
                    ::testing::EndsWith("setup: next: elo-touch calibrate --device /dev/ttyS1 --output " +
                                        monitor.name + "\n"));
        EXPECT_THAT(machine.calls(), ::testing::HasSubstr("udevadm control --reload\nudevadm trigger "
                                                          "--action=change --subsystem-match=input\n"));
        if (display->kind() == DisplayKind::Wayland) {
            EXPECT_THAT(result.out,
                        ::testing::HasSubstr("  sway: input 0:0:EloTouch_Serial_Touchscreen_ttyS1 "
                                             "map_to_output " +
                                             monitor.name + "\n"));
        }
    }
}

TEST_P(SetupMonitorTest, OneMonitorIsMappedWithoutAQuestionADryRunPrintsTheRuleAndRemoveTakesItAway) {
    const DisplayLayout layout = {"one monitor", {{800, 600}}, -1, {"", ""}};
    if (skipped(layout)) {
        GTEST_SKIP();
    }
    Machine machine;
    ASSERT_TRUE(machine.service->ready());
    const std::unique_ptr<TestDisplay> display = startDisplay(layout, machine.dir.file("display"));
    ASSERT_TRUE(display);
    const TestDisplay::Monitor &monitor = display->monitors()[0];
    const std::string expected =
        display->kind() == DisplayKind::X11
            ? config::udevCalibrationLine(
                  screen::monitorPlacement(monitor.area, display->width(), display->height()), kTouchscreen)
            : config::udevOutputLine(monitor.name, kTouchscreen);
    if (display->kind() == DisplayKind::X11) {
        // The only monitor fills the screen: its place is the identity.
        EXPECT_THAT(expected, ::testing::HasSubstr("ENV{LIBINPUT_CALIBRATION_MATRIX}=\"1 0 0 0 1 0\""));
    }

    const ChildResult dry = runChild(kTool, {"setup", "--dry-run", "/dev/ttyS1"}, 30s);
    ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    EXPECT_THAT(dry.out, ::testing::HasSubstr("then, on the display's 1 monitor, write " +
                                              machine.monitorRule() + ":\n# Written by 'elo-touch setup'"));
    EXPECT_THAT(dry.out, ::testing::HasSubstr(expected));
    EXPECT_TRUE(std::filesystem::is_empty(machine.rules));
    EXPECT_EQ(machine.calls(), "");

    const ChildResult result = runChild(kTool, {"setup", "/dev/ttyS1"}, 30s);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("a mark is on each"), std::string::npos) << "no question with one monitor";
    EXPECT_THAT(readText(machine.monitorRule()), ::testing::HasSubstr(expected));
    // The monitor by the name the display server gives it (Xvfb's own for its one monitor).
    const std::string named = "setup: the touchscreen is the monitor ";
    const std::size_t at = result.out.find(named);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::size_t from = at + named.size();
    const std::string name = result.out.substr(from, result.out.find("'s: ", from) - from);
    if (display->kind() == DisplayKind::Wayland) {
        EXPECT_EQ(name, monitor.name);
    }
    EXPECT_THAT(
        result.out,
        ::testing::EndsWith("setup: next: elo-touch calibrate --device /dev/ttyS1 --output " + name + "\n"));

    // Again: the service's rule and the monitor's stand, and nothing is asked, written or run.
    const std::string mapped = readText(machine.monitorRule());
    std::filesystem::remove(machine.dir.file("calls"));
    const ChildResult again = runChild(kTool, {"setup", "/dev/ttyS1"}, 30s);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_THAT(again.out, ::testing::HasSubstr("nothing to change"));
    EXPECT_EQ(again.out.find("the touchscreen is the monitor"), std::string::npos) << again.out;
    EXPECT_EQ(readText(machine.monitorRule()), mapped);
    EXPECT_EQ(machine.calls().find("udevadm"), std::string::npos) << machine.calls();

    // A first run from a console (no display) left the touchscreen unmapped: run again from the
    // desktop, setup leaves the service's rule alone and asks the monitor.
    std::filesystem::remove(machine.monitorRule());
    const ChildResult fromDesktop = runChild(kTool, {"setup", "/dev/ttyS1"}, 30s);
    ASSERT_EQ(fromDesktop.exitCode, 0) << fromDesktop.out << fromDesktop.err;
    EXPECT_THAT(fromDesktop.out, ::testing::HasSubstr("nothing to change"));
    EXPECT_EQ(readText(machine.monitorRule()), mapped);
    EXPECT_THAT(
        fromDesktop.out,
        ::testing::EndsWith("setup: next: elo-touch calibrate --device /dev/ttyS1 --output " + name + "\n"));

    const ChildResult removed = runChild(kTool, {"setup", "--remove", "/dev/ttyS1"}, 30s);
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_FALSE(std::filesystem::exists(machine.monitorRule()));
    EXPECT_TRUE(std::filesystem::is_empty(machine.rules));
}

INSTANTIATE_TEST_SUITE_P(OnEachDisplay, SetupMonitorTest,
                         ::testing::Values(DisplayKind::X11, DisplayKind::Wayland), displayTestName);

}  // namespace
}  // namespace elo::testing
