// The simulator's non-linear screen: its stated linearity error, its shape (compressed towards
// the edges, never folded), the seed that draws it, and the calibration gestures on its grid of
// marks reported where the panel reads them, with and without the resistive noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "line_plan.h"
#include "simulator.h"
#include "wire.h"

namespace elo::testing {
namespace {

using sim::Gesture;
using sim::ScreenPoint;

constexpr double kAxis = 4095;

// The largest error of each axis over a grid of the screen, in percent of the axis.
std::pair<double, double> largestErrorPercent(const sim::PanelDistortion &panel) {
    double ex = 0, ey = 0;
    for (int i = 0; i <= 40; ++i) {
        for (int j = 0; j <= 40; ++j) {
            const ScreenPoint p{kAxis * i / 40, kAxis * j / 40};
            const ScreenPoint read = sim::panelReading(panel, p);
            ex = std::max(ex, std::abs(read.x - p.x));
            ey = std::max(ey, std::abs(read.y - p.y));
        }
    }
    return {ex * 100 / kAxis, ey * 100 / kAxis};
}

TEST(PanelTest, EachAxisIsOffByTheStatedLinearityErrorAtMost) {
    const struct {
        uint32_t seed;
        double percent;
    } rows[] = {{1, 1.5}, {2, 1.5}, {77, 1.0}, {4000000000u, 3.0}};
    for (const auto &row : rows) {
        const auto [ex, ey] = largestErrorPercent(sim::panelDistortion(row.seed, row.percent));
        EXPECT_NEAR(ex, row.percent, 0.02 * row.percent) << "seed " << row.seed;
        EXPECT_NEAR(ey, row.percent, 0.02 * row.percent) << "seed " << row.seed;
    }
}

// A finger moving right (or down) is always read further right (or down): the panel bends, it
// never folds. And its edges are compressed: the readings move slower there than at the centre.
TEST(PanelTest, ReadingsAreMonotonicAndCrowdTowardsTheEdges) {
    for (const uint32_t seed : {1u, 5u, 9u, 123u}) {
        const sim::PanelDistortion panel = sim::panelDistortion(seed);
        for (int line = 0; line <= 16; ++line) {
            const double across = kAxis * line / 16;
            ScreenPoint lastX = sim::panelReading(panel, {0, across});
            ScreenPoint lastY = sim::panelReading(panel, {across, 0});
            for (int step = 1; step <= 256; ++step) {
                const double along = kAxis * step / 256;
                const ScreenPoint nextX = sim::panelReading(panel, {along, across});
                const ScreenPoint nextY = sim::panelReading(panel, {across, along});
                ASSERT_GT(nextX.x, lastX.x) << "seed " << seed << " line " << line << " step " << step;
                ASSERT_GT(nextY.y, lastY.y) << "seed " << seed << " line " << line << " step " << step;
                lastX = nextX;
                lastY = nextY;
            }
        }
        const double middle = kAxis / 2;
        const double edgeSpeed =
            sim::panelReading(panel, {20, middle}).x - sim::panelReading(panel, {0, middle}).x;
        const double centreSpeed = sim::panelReading(panel, {middle + 10, middle}).x -
                                   sim::panelReading(panel, {middle - 10, middle}).x;
        EXPECT_LT(edgeSpeed, centreSpeed) << "seed " << seed;
    }
}

TEST(PanelTest, TheSeedDrawsThePanel) {
    const ScreenPoint corner{100, 200};
    const ScreenPoint a = sim::panelReading(sim::panelDistortion(42), corner);
    const ScreenPoint b = sim::panelReading(sim::panelDistortion(42), corner);
    const ScreenPoint c = sim::panelReading(sim::panelDistortion(43), corner);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_TRUE(a.x != c.x || a.y != c.y);
}

// The grid of marks: row by row from the top-left, the outer ones 1/32 of the axis in from the
// edges, evenly spaced; the check points stand between them, on no mark.
TEST(PanelTest, GridMarksReachCloseToTheEdgesAndCheckPointsLieBetweenThem) {
    for (const int count : {9, 16, 25}) {
        const std::vector<ScreenPoint> marks = sim::calibrationMarks(count);
        ASSERT_EQ(marks.size(), static_cast<std::size_t>(count));
        const int side = static_cast<int>(std::lround(std::sqrt(count)));
        EXPECT_DOUBLE_EQ(marks.front().x, kAxis / 32);
        EXPECT_DOUBLE_EQ(marks.front().y, kAxis / 32);
        EXPECT_DOUBLE_EQ(marks.back().x, kAxis - kAxis / 32);
        EXPECT_DOUBLE_EQ(marks[static_cast<std::size_t>(side - 1)].y, marks.front().y) << "first row";
        const std::vector<ScreenPoint> checks = sim::checkPoints(count);
        EXPECT_EQ(checks.size(), static_cast<std::size_t>((side - 1) * (side - 1)));
        for (const ScreenPoint &check : checks) {
            for (const ScreenPoint &mark : marks) {
                EXPECT_GT(std::hypot(check.x - mark.x, check.y - mark.y), kAxis / 16) << count;
            }
        }
    }
}

// Each touch of the calibration on the non-linear screen lands within the jitter of where the
// panel reads the skewed mark, and well away from where a linear screen reports it; with the
// resistive noise on top, the touches' true points are the panel's readings still.
TEST(PanelTest, CalibrationTouchesLandWhereThePanelReadsEachMark) {
    sim::Options options;
    options.gesture = Gesture::Calibration;
    options.screen = sim::Screen::NonLinear;
    options.calibrationMarks = 25;
    options.seed = 7;
    const sim::GestureSetting setting = sim::gestureSetting(options);
    ASSERT_TRUE(setting.panel.has_value());
    const std::vector<ScreenPoint> marks = sim::calibrationMarks(25);
    std::size_t mark = 0;
    double furthestFromLinear = 0;
    for (const sim::Report &report : sim::gestureReports(Gesture::Calibration, setting)) {
        if ((report.status & kNoContactBit) != 0) {
            ++mark;
            continue;
        }
        ASSERT_LT(mark, marks.size());
        const ScreenPoint read = sim::screenReading(setting, marks[mark]);
        const ScreenPoint linear = sim::skewedPoint(sim::kGridSkew, marks[mark]);
        EXPECT_NEAR(report.x, read.x, 3.0) << mark;
        EXPECT_NEAR(4096.0 - report.rawY, read.y, 3.0) << mark;
        furthestFromLinear = std::max(furthestFromLinear, std::hypot(read.x - linear.x, read.y - linear.y));
    }
    EXPECT_EQ(mark, marks.size());
    EXPECT_GT(furthestFromLinear, 0.01 * kAxis) << "the panel bends the marks";

    options.screen = sim::Screen::NonLinearResistive;
    std::size_t touches = 0;
    for (const sim::TrueReport &each :
         sim::resistiveReports(Gesture::Calibration, options.resistive, options.seed, setting)) {
        if (each.kind == sim::ReportKind::Lift) {
            ++touches;
        }
        if (each.kind == sim::ReportKind::Touch) {
            const ScreenPoint read = sim::screenReading(setting, marks[touches]);
            EXPECT_NEAR(each.trueX, read.x, 3.0) << touches;
            EXPECT_NEAR(each.trueY, read.y, 3.0) << touches;
        }
    }
    EXPECT_EQ(touches, marks.size());
    EXPECT_FALSE(sim::planGesture(options).empty());
}

TEST(PanelTest, ScreenNamesIncludeTheNonLinearOnes) {
    EXPECT_EQ(sim::screenFromName("nonlinear"), sim::Screen::NonLinear);
    EXPECT_EQ(sim::screenFromName("nonlinear-resistive"), sim::Screen::NonLinearResistive);
    EXPECT_FALSE(sim::screenFromName("non-linear").has_value());
}

}  // namespace
}  // namespace elo::testing
