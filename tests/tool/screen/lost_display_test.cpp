// A display that dies under the window, on X (Xvfb killed) and on Wayland (weston killed): view and
// calibrate end with the tool's one line and exit 3, never a crash, never Xlib's own line and
// exit, never a wait without end; and where the stream held the line, the line is let go through
// the driver first (the port's close puts back the settings the line had).
//
// The display dies at three moments: at the window's making, before its renderer is made (on X
// once the window is on the server, on Wayland once the client has asked for its toplevel, as
// libwayland's own trace says); once the first frame is on the screen; and while the stream runs,
// a touch already taken. The first is run many times: there the tool is in the middle of SDL's
// set-up of the window.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/test_display.h"
#include "simulator.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTool = ELO_TOOL_PATH;
const std::string kLostLine = "elo-touch: lost the display (";

enum class Moment { WindowMade, FirstFrame, Streaming };

// The kernel's settings of a new terminal (canonical, echo on), which a line keeps after the tool
// has let it go through the driver; left raw, it was not let go.
bool setCooked(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    const bool set = fd >= 0 && ::tcgetattr(fd, &settings) == 0 &&
                     (settings.c_lflag |= ICANON | ECHO | ISIG, ::tcsetattr(fd, TCSANOW, &settings) == 0);
    if (fd >= 0) {
        ::close(fd);
    }
    return set;
}

bool isCooked(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return read && (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// The tool's standard error without libwayland's trace (its lines begin with the time in brackets).
std::vector<std::string> toolLines(const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &line : splitLines(err)) {
        if (!line.empty() && line.front() != '[') {
            lines.push_back(line);
        }
    }
    return lines;
}

using LostDisplayTest = DisplayTest;

TEST_P(LostDisplayTest, EndsInTheToolsLineAndExit3AndLetsTheLineGo) {
    struct Row {
        const char *name;
        Moment moment;
        std::vector<std::string> args;  // the line's path follows for Streaming
        int runs;
    };
    const Row rows[] = {
        {"view, at the window's making",
         Moment::WindowMade,
         {"view", "--simulate", "--gesture", "stroke"},
         8},
        {"calibrate, at the window's making", Moment::WindowMade, {"calibrate", "--simulate"}, 8},
        {"view, at the first frame", Moment::FirstFrame, {"view", "--simulate", "--gesture", "stroke"}, 2},
        {"calibrate, at the first frame", Moment::FirstFrame, {"calibrate", "--simulate"}, 2},
        {"view, while streaming", Moment::Streaming, {"view", "--device"}, 2},
        {"calibrate, while streaming", Moment::Streaming, {"calibrate", "--device"}, 2},
    };
    const DisplayLayout layout{"one monitor, 800x600", {{800, 600}}, -1, {"", ""}};
    if (skipped(layout)) {
        return;
    }
    const bool wayland = GetParam() == DisplayKind::Wayland;
    for (const Row &row : rows) {
        for (int run = 0; run < row.runs; ++run) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run + 1));
            const TempDir dir;
            const std::unique_ptr<TestDisplay> display = startDisplay(layout, dir.file("display"));
            ASSERT_TRUE(display);
            std::vector<std::string> args = row.args;
            // The controller on a pseudo-terminal of this process, which stays after the tool has
            // gone, for its settings to be read; its touches only when the test cues them.
            std::unique_ptr<sim::Simulator> line;
            if (row.moment == Moment::Streaming) {
                sim::Options options;
                options.gesture = sim::Gesture::Calibration;
                options.touchesOnCue = true;
                std::string problem;
                line = sim::Simulator::start(options, &problem);
                ASSERT_TRUE(line) << problem;
                ASSERT_TRUE(setCooked(line->devicePath()));
                args.push_back(line->devicePath());
            }
            // On Wayland libwayland's trace says when the window's toplevel is asked for.
            const bool traced = wayland && row.moment == Moment::WindowMade;
            if (traced) {
                ::setenv("WAYLAND_DEBUG", "1", 1);
            }
            const Feed terminal(dir.file("terminal"));  // never written
            std::unique_ptr<Child> tool = Child::spawn(kTool, args, terminal.path());
            ::unsetenv("WAYLAND_DEBUG");
            std::string err;
            switch (row.moment) {
                case Moment::WindowMade:
                    if (traced) {
                        ASSERT_TRUE(tool->waitFor(errHas(err, "get_toplevel(new id xdg_toplevel"), 20s))
                            << err;
                    } else {
                        ASSERT_TRUE(display->awaitClientWindow(20s));
                    }
                    break;
                case Moment::FirstFrame:
                    ASSERT_EQ(
                        display->await([](const Screenshot &s) { return s.at(400, 300) == kBackground; })
                            .at(400, 300),
                        kBackground);
                    break;
                case Moment::Streaming:
                    if (row.args[0] == "view") {
                        display->await([](const Screenshot &s) { return s.at(400, 300) == kBackground; });
                        // The whole touch, up to its lift.
                        line->cueTouch();
                        ASSERT_GT(countColour(display->await([](const Screenshot &s) {
                                      return countColour(s, kLifted) > 0;
                                  }),
                                              kLifted),
                                  0);
                    } else {
                        ASSERT_TRUE(tool->waitFor(errHas(err, "Point 1 of 5"), 20s)) << err;
                        line->cueTouch();
                        ASSERT_TRUE(tool->waitFor(errHas(err, "  raw "), 20s)) << err;
                    }
                    break;
            }
            display->kill();
            const ChildResult result = tool->finish(20s);
            EXPECT_FALSE(result.timedOut) << "the tool did not end: " << result.err;
            EXPECT_EQ(result.termSignal, 0) << "the tool crashed: " << result.err;
            EXPECT_EQ(result.exitCode, 3) << result.err;
            const std::vector<std::string> lines = toolLines(result.err);
            ASSERT_FALSE(lines.empty()) << result.err;
            EXPECT_THAT(lines.back(), ::testing::StartsWith(kLostLine));
            EXPECT_THAT(lines.back(),
                        ::testing::HasSubstr(wayland ? "the Wayland compositor " : "the X server "));
            EXPECT_EQ(countOf(result.err, kLostLine), 1u) << result.err;
            EXPECT_EQ(result.err.find("XIO"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("X connection to"), std::string::npos) << result.err;
            if (line) {
                EXPECT_TRUE(isCooked(line->devicePath()))
                    << "the line was not let go through the driver: " << result.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachDisplay, LostDisplayTest,
                         ::testing::Values(DisplayKind::X11, DisplayKind::Wayland), displayTestName);

}  // namespace
}  // namespace elo::testing
