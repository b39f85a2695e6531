// The filter stages keep the controller's own event beside the point they hand on: whatever the
// filters do with the point (smoothed, a spike dropped, a lift held for the bounce time), the
// sample's controller event is the driver's event it came from, as it came. (That the lines print
// the filtered point is FilterOutputs' to show.)

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::desktop {
namespace {

class KeepingOutput : public SampleSink {
public:
    void take(const TouchSample &sample) override { samples.push_back(sample); }
    std::vector<TouchSample> samples;
};

struct Timed {
    uint64_t micros;
    TouchEvent event;
};

TEST(FilterStage, EachSampleKeepsTheControllersEventOfItsTimeAsItCame) {
    // A stroke to the right that the smoothing lags behind, a spike among its reports, two
    // reports of one read (one time), the lift, and a second contact still down at the end.
    std::vector<Timed> events;
    uint64_t micros = 0;
    for (uint16_t i = 0; i < 12; ++i) {
        micros += 10'000;
        events.push_back({micros, {6, 52, static_cast<uint16_t>(500 + 60 * i), 2000, 1}});
        if (i == 4) {
            events.push_back({micros, {6, 52, static_cast<uint16_t>(530 + 60 * i), 2001, 1}});  // same read
        }
        if (i == 7) {
            micros += 10'000;
            events.push_back({micros, {6, 52, 3900, 300, 1}});  // the spike
        }
    }
    events.push_back({micros += 10'000, {6, 52, 1160, 2000, 0}});
    events.push_back({micros += 300'000, {6, 52, 3000, 1000, 1}});
    events.push_back({micros += 10'000, {6, 52, 3004, 1002, 1}});

    TouchPipeline pipeline;
    addFilterStages(pipeline, FilterSettings::defaults());
    KeepingOutput output;
    pipeline.addOutput(output);
    for (const Timed &timed : events) {
        for (auto due = pipeline.nextWake(); due && *due <= timed.micros; due = pipeline.nextWake()) {
            pipeline.wake(*due);
        }
        pipeline.push(timed.event, timed.micros);
    }
    pipeline.end(micros + 5'000);

    std::map<uint64_t, std::vector<TouchEvent>> byTime;
    for (const Timed &timed : events) {
        byTime[timed.micros].push_back(timed.event);
    }
    std::size_t moved = 0;
    ASSERT_GT(output.samples.size(), 10u);
    for (std::size_t i = 0; i < output.samples.size(); ++i) {
        const TouchSample &sample = output.samples[i];
        SCOPED_TRACE("sample " + std::to_string(i) + " at " + std::to_string(sample.micros));
        EXPECT_NE(sample.controller.x, 3900) << "the spike's event goes with no sample";
        const bool endsTheStream = i + 1 == output.samples.size();
        if (endsTheStream) {
            // The lift the stage makes itself at the end: the last event the controller sent.
            EXPECT_FALSE(sample.point.touching);
            EXPECT_TRUE(sameEvent(sample.controller, events.back().event));
            continue;
        }
        const auto at = byTime.find(sample.micros);
        ASSERT_NE(at, byTime.end()) << "a time no event had";
        // One of the events of that time (a read of two reports gives both one time).
        bool ofThatTime = false;
        for (const TouchEvent &event : at->second) {
            ofThatTime = ofThatTime || sameEvent(sample.controller, event);
        }
        EXPECT_TRUE(ofThatTime) << "controller " << sample.controller.x << "," << sample.controller.y;
        moved += sample.controller.x != sample.point.x ? 1 : 0;
    }
    EXPECT_GT(moved, 3u) << "the smoothing moved the stroke's points, so the two events differ";
}

}  // namespace
}  // namespace elo::desktop
