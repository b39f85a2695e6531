#include "calibration/marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_printers.h"

namespace elo::calibration {
namespace {

TEST(CalibrationMarks, StandAnEighthInFromEachEdgeThenTheCentreOnAnySize) {
    struct Row {
        int width, height;
        int left, right, top, bottom, centreX, centreY;
    };
    const Row rows[] = {
        {800, 600, 100, 699, 75, 524, 400, 300},
        {1920, 1080, 240, 1679, 135, 944, 960, 540},
        {1024, 768, 128, 895, 96, 671, 512, 384},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const std::vector<ScreenMark> marks = calibrationMarks(row.width, row.height);
        ASSERT_EQ(marks.size(), 5u);
        const int expected[5][2] = {{row.left, row.top},
                                    {row.right, row.top},
                                    {row.right, row.bottom},
                                    {row.left, row.bottom},
                                    {row.centreX, row.centreY}};
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i].pixelX, expected[i][0]) << marks[i].label;
            EXPECT_EQ(marks[i].pixelY, expected[i][1]) << marks[i].label;
            // The target is the same place in controller units, and leads back to the same pixel.
            const touch::Point pixel = unitsToPixel(marks[i].target, row.width, row.height);
            EXPECT_EQ(pixel, (touch::Point{double(expected[i][0]), double(expected[i][1])}))
                << marks[i].label;
        }
        EXPECT_EQ(marks[0].label, "top-left");
        EXPECT_EQ(marks[4].label, "centre");
        // The marks mirror each other: the corner marks sit as far from the right edge as the
        // left ones from the left edge.
        EXPECT_NEAR(marks[0].target.x + marks[1].target.x, touch::kAxisMax, 1e-9);
        EXPECT_NEAR(marks[0].target.y + marks[3].target.y, touch::kAxisMax, 1e-9);
    }
}

}  // namespace
}  // namespace elo::calibration
