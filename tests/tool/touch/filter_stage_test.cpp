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

namespace elo::touch {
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

// Two reports of one read share a time. When the filters drop one of them (a spike, the lift of
// a bounce, a contact too short) the other still goes out with its own controller's event, not
// with the first event of that time. The stages here never move a touching point (no smoothing),
// so each touching sample's point is its controller's x and y.
TEST(FilterStage, ASampleKeepsItsOwnEventWhenAnotherOfItsReadIsDropped) {
    struct Row {
        const char *name;
        FilterSettings settings;
        std::vector<Timed> events;
        uint64_t droppedAt;  // the time of the read one of whose reports is dropped
    };
    FilterSettings spikeOnly;
    spikeOnly.spike = {.distance = 300, .holdMs = 20};
    FilterSettings bounceOnly;
    bounceOnly.debounce = {.bounceMs = 40, .minContactMs = 0, .bounceRadius = 50};
    FilterSettings shortContacts;
    shortContacts.debounce = {.bounceMs = 0, .minContactMs = 50};
    const Row rows[] = {
        {"a spike read with the report after it",
         spikeOnly,
         {{10'000, {6, 52, 1000, 1000, 1}},
          {20'000, {6, 52, 1005, 1000, 1}},
          {30'000, {6, 52, 3900, 300, 1}},
          {30'000, {6, 52, 1010, 1000, 1}},
          {40'000, {6, 52, 1010, 1000, 0}}},
         30'000},
        {"a bounce's lift read with the touch-down that joins it",
         bounceOnly,
         {{0, {6, 52, 500, 500, 1}},
          {10'000, {6, 52, 505, 500, 1}},
          {20'000, {6, 52, 505, 500, 0}},
          {20'000, {6, 52, 520, 500, 1}},
          {30'000, {6, 52, 525, 500, 1}},
          {40'000, {6, 52, 525, 500, 0}}},
         20'000},
        {"a contact too short whose lift is read with the next touch-down",
         shortContacts,
         {{0, {6, 52, 100, 100, 1}},
          {10'000, {6, 52, 100, 100, 0}},
          {10'000, {6, 52, 700, 700, 1}},
          {20'000, {6, 52, 702, 700, 1}},
          {200'000, {6, 52, 702, 700, 0}}},
         10'000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TouchPipeline pipeline;
        addFilterStages(pipeline, row.settings);
        KeepingOutput output;
        pipeline.addOutput(output);
        for (const Timed &timed : row.events) {
            for (auto due = pipeline.nextWake(); due && *due <= timed.micros; due = pipeline.nextWake()) {
                pipeline.wake(*due);
            }
            pipeline.push(timed.event, timed.micros);
        }
        pipeline.end(row.events.back().micros + 100'000);

        std::size_t touchingIn = 0;
        for (const Timed &timed : row.events) {
            touchingIn += timed.event.touching != 0 ? 1 : 0;
        }
        std::size_t touchingOut = 0;
        bool sawTheRead = false;
        for (const TouchSample &sample : output.samples) {
            if (!sample.point.touching) {
                continue;
            }
            ++touchingOut;
            sawTheRead = sawTheRead || sample.micros == row.droppedAt;
            EXPECT_EQ(sample.controller.touching, 1) << "at " << sample.micros;
            EXPECT_EQ(sample.point.x, sample.controller.x) << "at " << sample.micros;
            EXPECT_EQ(sample.point.y, sample.controller.y) << "at " << sample.micros;
        }
        EXPECT_TRUE(sawTheRead) << "the kept report of that read went out";
        if (row.settings.spike.distance > 0) {
            EXPECT_LT(touchingOut, touchingIn) << "the spike was dropped";
        }
    }
}

}  // namespace
}  // namespace elo::touch
