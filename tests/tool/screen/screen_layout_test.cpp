#include "screen/screen_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_printers.h"

namespace elo::screen {
namespace {

using testing::HasSubstr;

TEST(ChooseMonitor, TakesTheNamedOrTheOnlyOneAndAsksWhenThereAreSeveral) {
    const Monitor left{"DP-1", {0, 0, 1280, 1024}};
    const Monitor right{"HDMI-1", {1280, 0, 1920, 1080}};
    const std::vector<Monitor> none;
    const std::vector<Monitor> one = {left};
    const std::vector<Monitor> two = {left, right};
    struct Row {
        const char *name;
        const std::vector<Monitor> *monitors;
        const char *wanted;
        std::optional<Monitor> chosen;
        std::vector<std::string> problemWords;
    };
    const Row rows[] = {
        {"no monitor", &none, "", std::nullopt, {"no monitor"}},
        {"the only one", &one, "", left, {}},
        {"the only one, named", &one, "DP-1", left, {}},
        {"two, none named: asks",
         &two,
         "",
         std::nullopt,
         {"2 monitors", "--output NAME", "DP-1  1280x1024 at 0,0", "HDMI-1  1920x1080 at 1280,0"}},
        {"two, one named", &two, "HDMI-1", right, {}},
        {"a name that is not there", &two, "VGA-1", std::nullopt, {"no monitor is named 'VGA-1'", "HDMI-1"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MonitorChoice choice = chooseMonitor(*row.monitors, row.wanted);
        EXPECT_EQ(choice.monitor, row.chosen);
        EXPECT_EQ(choice.problem.empty(), row.chosen.has_value()) << choice.problem;
        for (const std::string &word : row.problemWords) {
            EXPECT_THAT(choice.problem, HasSubstr(word));
        }
    }
}

// A touch that the fit puts on a monitor pixel must land, through the X matrix, on that pixel of
// the whole X screen: the monitor's offset and size are in the matrix.
TEST(MonitorPlacement, TheXMatrixPutsTheMonitorsPixelsAtTheirPlaceInTheScreen) {
    const touch::AffineMatrix fit{{1.05, 0.02, -40, -0.01, 0.97, 30}};
    struct Row {
        PixelRect monitor;
        int screenWidth, screenHeight;
    };
    const Row rows[] = {
        {{0, 0, 800, 600}, 800, 600},     // one monitor: the placement is the identity
        {{640, 0, 800, 600}, 1440, 600},  // the right one of two side by side
        {{0, 120, 640, 480}, 1440, 600},  // the left one, lower than the screen's top
        {{1920, 1080, 1280, 1024}, 3200, 2104},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(describeMonitors(std::vector<Monitor>{{"M", row.monitor}}));
        const config::NormalisedMatrix x = config::toNormalised(
            compose(monitorPlacement(row.monitor, row.screenWidth, row.screenHeight), fit));
        for (const touch::Point raw :
             {touch::Point{300, 200}, touch::Point{3800, 3900}, touch::Point{2048, 1000}}) {
            // Where the fit puts the touch on the monitor, in the monitor's pixels.
            const touch::Point onMonitor = fit.apply(raw);
            const double monitorX = onMonitor.x / touch::kAxisMax * row.monitor.width;
            const double monitorY = onMonitor.y / touch::kAxisMax * row.monitor.height;
            // Where the X server puts it: the X matrix on the normalised raw point, across the screen.
            const double nx = raw.x / touch::kAxisMax;
            const double ny = raw.y / touch::kAxisMax;
            const double screenX = (x[0] * nx + x[1] * ny + x[2]) * row.screenWidth;
            const double screenY = (x[3] * nx + x[4] * ny + x[5]) * row.screenHeight;
            EXPECT_NEAR(screenX, row.monitor.x + monitorX, 1e-6);
            EXPECT_NEAR(screenY, row.monitor.y + monitorY, 1e-6);
        }
    }
    const std::string snippet = xorgCalibrationSnippetForMonitor(touch::AffineMatrix::identity(),
                                                                 {640, 0, 800, 600}, 1440, 600, "Elo");
    EXPECT_THAT(
        snippet,
        HasSubstr("\"TransformationMatrix\" \"0.5555555555555556 0 0.4444444444444444 0 1 0 0 0 1\""));
}

}  // namespace
}  // namespace elo::screen
