// What the view keeps of the touches, with no window: the raw point it shows is the controller's
// own, whatever the filters made of the point, and its trail stays within its bound however long
// the view runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screen/view_screen.h"
#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::screen {
namespace {

using testing::HasSubstr;
using testing::Not;

class KeepingOutput : public touch::SampleSink {
public:
    void take(const touch::TouchSample &sample) override { samples.push_back(sample); }
    std::vector<touch::TouchSample> samples;
};

TEST(TouchViewModel, TheRawColumnIsTheControllersPointNotTheFilteredOne) {
    touch::TouchPipeline pipeline(touch::TouchTransform{{true, false, false}, {}});  // axes swapped
    touch::addFilterStages(pipeline, touch::FilterSettings::defaults());
    TouchView view(pipeline.transform());
    KeepingOutput kept;
    pipeline.addOutput(view);
    pipeline.addOutput(kept);
    // A quick stroke: the smoothing lags behind it.
    for (uint16_t i = 0; i < 20; ++i) {
        const TouchEvent event{6, 52, static_cast<uint16_t>(400 + 120 * i), 1500, 1};
        pipeline.push(event, 10'000u * (i + 1u));
    }
    ASSERT_FALSE(kept.samples.empty());
    const touch::TouchSample &last = kept.samples.back();
    ASSERT_NE(last.point.x, last.controller.x)
        << "the filters moved the point, so the test can tell them apart";
    EXPECT_EQ(view.lines().front(), "touching   raw " + std::to_string(last.controller.x) + ", " +
                                        std::to_string(last.controller.y) + "   shown " +
                                        std::to_string(last.point.x) + ", " + std::to_string(last.point.y));
    EXPECT_EQ(last.controller.y, 1500) << "raw as the controller sent it: not swapped";
}

// One contact of `count` points along y = `row`, x counting up from `from`, and its lift.
void contact(touch::TouchPipeline &pipeline, int32_t row, std::size_t from, std::size_t count,
             uint64_t &micros) {
    for (std::size_t i = 0; i < count; ++i) {
        const TouchEvent event{6, 52, static_cast<uint16_t>((from + i) % 4096), static_cast<uint16_t>(row),
                               1};
        pipeline.push(event, micros += 1'000);
    }
    pipeline.push(TouchEvent{6, 52, 0, static_cast<uint16_t>(row), 0}, micros += 1'000);
}

// A long session: the trail keeps its last kTrailPoints points, the oldest contacts leaving first,
// while the count of contacts goes on.
TEST(TouchViewModel, TheTrailKeepsItsLastPointsAndDropsTheOldest) {
    constexpr std::size_t kBound = TouchView::kTrailPoints;
    touch::TouchPipeline pipeline;  // no filters: every point reaches the view
    TouchView view(pipeline.transform());
    pipeline.addOutput(view);
    uint64_t micros = 0;

    contact(pipeline, 100, 0, kBound / 2, micros);
    contact(pipeline, 200, 0, kBound / 2, micros);
    EXPECT_EQ(view.trail().size(), 2u) << "within the bound nothing is dropped";
    contact(pipeline, 300, 0, kBound / 4, micros);
    std::vector<std::vector<touch::TouchPoint>> trail = view.trail();
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[0].size(), kBound / 4) << "the first contact lost its oldest points";
    EXPECT_EQ(trail[0].front().x, static_cast<int32_t>(kBound / 4));
    EXPECT_EQ(trail[0].front().y, 100);
    EXPECT_EQ(trail[1].size(), kBound / 2);
    EXPECT_EQ(trail[2].size(), kBound / 4);
    EXPECT_EQ(trail[0].size() + trail[1].size() + trail[2].size(), kBound);

    // A contact longer than the whole bound: only its own last points remain.
    contact(pipeline, 400, 0, 3 * kBound, micros);
    trail = view.trail();
    ASSERT_EQ(trail.size(), 1u);
    ASSERT_EQ(trail[0].size(), kBound);
    EXPECT_EQ(trail[0].front().x, static_cast<int32_t>((2 * kBound) % 4096));
    EXPECT_EQ(trail[0].back().x, static_cast<int32_t>((3 * kBound - 1) % 4096));
    EXPECT_EQ(trail[0].back().y, 400);
    EXPECT_EQ(view.lines().back(), "contacts: 4.   Esc or q closes.") << "every contact counted";
}

// The error field: an arrow at each cell's centre along the correction's shift there, drawn out by
// a whole factor that lets the longest fill most of a cell, and its colour by the shift's size.
TEST(ErrorFieldModel, EachArrowFollowsTheShiftAtItsCellDrawnOutByOneFactor) {
    struct Row {
        const char *name;
        touch::Correction correction;
        int width, height;
        double largestPercent;
    };
    touch::Correction right;  // 40.95 units (1 %) to the right everywhere
    right.x[0][0] = 40.95;
    touch::Correction bow;  // y bowed by up to 0.5 % at the left and right edges, none in the middle
    bow.y[0][2] = 20.475;
    touch::Correction tiny;  // a shift of a hundredth of a unit: drawn out as far as a cell allows
    tiny.x[0][1] = 0.01;
    const Row rows[] = {
        {"a shift to the right, 1 %", right, 800, 600, 1.0},
        {"a bow of 0.5 % at the edges", bow, 1920, 1080, 0.5 * 14 * 14 / (15.0 * 15)},
        {"a tiny shift", tiny, 1024, 768, 0.01 * 14 / 15 / 4095 * 100},
        {"none", touch::Correction{}, 800, 600, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ErrorField field = errorField(row.correction, row.width, row.height);
        ASSERT_EQ(field.arrows.size(), static_cast<std::size_t>(kFieldSide * kFieldSide));
        EXPECT_NEAR(field.largestPercent, row.largestPercent, 1e-9);
        const double cell = std::min(row.width, row.height) / static_cast<double>(kFieldSide);
        double longest = 0;
        for (std::size_t i = 0; i < field.arrows.size(); ++i) {
            const FieldArrow &arrow = field.arrows[i];
            const double column = static_cast<double>(i % kFieldSide),
                         line = static_cast<double>(i / kFieldSide);
            EXPECT_DOUBLE_EQ(arrow.from.x, (column + 0.5) / kFieldSide * row.width);
            EXPECT_DOUBLE_EQ(arrow.from.y, (line + 0.5) / kFieldSide * row.height);
            const touch::Point shift = row.correction.shift(
                {arrow.from.x / row.width * touch::kAxisMax, arrow.from.y / row.height * touch::kAxisMax});
            EXPECT_NEAR(arrow.to.x - arrow.from.x,
                        field.magnification * shift.x / touch::kAxisMax * row.width, 1e-9);
            EXPECT_NEAR(arrow.to.y - arrow.from.y,
                        field.magnification * shift.y / touch::kAxisMax * row.height, 1e-9);
            longest = std::max(longest, std::hypot(arrow.to.x - arrow.from.x, arrow.to.y - arrow.from.y));
        }
        EXPECT_GE(field.magnification, 1);
        if (row.largestPercent > 0) {
            // Most of a cell, never past it: one more would overreach.
            EXPECT_LE(longest, 0.8 * cell + 1e-9);
            EXPECT_GT(longest * (field.magnification + 1) / field.magnification, 0.8 * cell);
        } else {
            EXPECT_EQ(field.magnification, 1);
            EXPECT_EQ(longest, 0);
        }
    }
}

TEST(ErrorFieldModel, ColoursGoFromGreenThroughYellowToRedAtOnePercent) {
    const struct {
        double percent;
        Colour colour;
    } rows[] = {
        {0, {0, 220, 60}},      {0.25, {128, 220, 60}}, {0.5, {255, 220, 60}},
        {0.75, {255, 110, 60}}, {1, {255, 0, 60}},      {3, {255, 0, 60}},
    };
    for (const auto &row : rows) {
        const Colour colour = fieldColour(row.percent);
        EXPECT_EQ(colour.r, row.colour.r) << row.percent;
        EXPECT_EQ(colour.g, row.colour.g) << row.percent;
        EXPECT_EQ(colour.b, row.colour.b) << row.percent;
    }
}

// The view says what the field shows, or why there is none.
TEST(ErrorFieldModel, TheViewsLinesSayWhatTheFieldShows) {
    auto correction = std::make_shared<touch::Correction>();
    correction->x[0][0] = 40.95;
    const auto joined = [](TouchView &view) {
        std::string text;
        for (const std::string &line : view.lines()) {
            text += line + "\n";
        }
        return text;
    };
    TouchView corrected(touch::TouchTransform{{}, {{1.01, 0, -5, 0, 1, 3}}, correction}, true);
    EXPECT_THAT(joined(corrected), HasSubstr("calibration: 1.01 0 -5 0 1 3   and its correction\n"));
    EXPECT_THAT(joined(corrected),
                HasSubstr("error field: the correction's shift, up to 1.00 % of the axis; arrows drawn "));
    TouchView affine(touch::TouchTransform{{}, {{1.01, 0, -5, 0, 1, 3}}}, true);
    EXPECT_THAT(joined(affine), HasSubstr("calibration: 1.01 0 -5 0 1 3\n"));
    EXPECT_THAT(joined(affine),
                HasSubstr("error field: none drawn, the calibration in force corrects no non-linearity"));
    TouchView unasked(touch::TouchTransform{{}, {{1.01, 0, -5, 0, 1, 3}}, correction}, false);
    EXPECT_THAT(joined(unasked), Not(HasSubstr("error field")));
}

}  // namespace
}  // namespace elo::screen
