// What the view keeps of the touches, with no window: the raw point it shows is the controller's
// own, whatever the filters made of the point, and its trail stays within its bound however long
// the view runs.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/view_screen.h"
#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::screen {
namespace {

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

}  // namespace
}  // namespace elo::screen
