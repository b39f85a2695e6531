// What the view keeps of the touches, with no window: the raw point it shows is the controller's
// own, whatever the filters made of the point, and its trail stays within its bound however long
// the view runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_stage.h"
#include "touch_pipeline.h"
#include "view_screen.h"

namespace elo::screen {
namespace {

class KeepingOutput : public desktop::SampleSink {
public:
    void take(const desktop::TouchSample &sample) override { samples.push_back(sample); }
    std::vector<desktop::TouchSample> samples;
};

TEST(TouchViewModel, TheRawColumnIsTheControllersPointNotTheFilteredOne) {
    desktop::TouchPipeline pipeline(desktop::TouchTransform{{true, false, false}, {}});  // axes swapped
    pipeline.addStage(desktop::makeFilterStage(desktop::FilterSettings::defaults()));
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
    const desktop::TouchSample &last = kept.samples.back();
    ASSERT_NE(last.raw.x, last.controller.x)
        << "the filters moved the point, so the test can tell them apart";
    EXPECT_EQ(view.lines().front(), "touching   raw " + std::to_string(last.controller.x) + ", " +
                                        std::to_string(last.controller.y) + "   shown " +
                                        std::to_string(last.point.x) + ", " + std::to_string(last.point.y));
    EXPECT_EQ(last.controller.y, 1500) << "raw as the controller sent it: not swapped";
}

}  // namespace
}  // namespace elo::screen
