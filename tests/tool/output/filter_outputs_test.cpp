// The filter stage in the touch pipeline, before every output: the lines, the evdev frames and
// calibrate's touches all get the filtered samples; a point the stage holds leaves when the
// pipeline is woken at the time it asked for, with no further event; the end of the stream lifts
// a contact still down in every output.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "evdev/evdev_translation.h"
#include "output/output.h"
#include "output/touch_queue.h"
#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::tool {
namespace {

using touch::TouchPoint;

class FrameRecorder : public evdev::EvdevWriter {
public:
    void write(const evdev::EvdevFrame &frame) override { frames.emplace_back(frame.begin(), frame.end()); }
    std::vector<std::vector<evdev::EvdevEvent>> frames;
};

class KeepingOutput : public touch::SampleSink {
public:
    void take(const touch::TouchSample &sample) override { points.push_back(sample.point); }
    std::vector<TouchPoint> points;
};

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

std::vector<TouchPoint> jsonPoints(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
    }
    std::vector<TouchPoint> points;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        points.push_back({object.at("x").get<int32_t>(), object.at("y").get<int32_t>(),
                          object.at("touching").get<bool>()});
    }
    return points;
}

// The points of the frames that carry them, and whether each frame holds a contact after it.
struct FramePoints {
    std::vector<TouchPoint> points;
    bool touchingAtEnd = false;
};
FramePoints framePoints(const FrameRecorder &recorder) {
    FramePoints seen;
    for (const auto &frame : recorder.frames) {
        TouchPoint point{-1, -1, true};  // only the frames of a contact carry coordinates
        for (const evdev::EvdevEvent &event : frame) {
            if (event.type == EV_ABS && event.code == ABS_X) {
                point.x = event.value;
            } else if (event.type == EV_ABS && event.code == ABS_Y) {
                point.y = event.value;
            } else if (event.type == EV_KEY && event.code == BTN_TOUCH) {
                seen.touchingAtEnd = event.value != 0;
            }
        }
        if (point.x >= 0) {
            seen.points.push_back(point);
        }
    }
    return seen;
}

TEST(FilterOutputs, EveryOutputGetsTheFilteredPointsAndTheEndLiftsTheContact) {
    // A finger resting on (1000, 1000) with a spike among its reports, lifted after a slide, then
    // a second touch still down when the stream ends.
    const std::vector<TouchEvent> events = {
        {6, 52, 1000, 1000, 1}, {6, 52, 1002, 999, 1},  {6, 52, 3900, 200, 1},  {6, 52, 998, 1001, 1},
        {6, 52, 1000, 1000, 1}, {6, 52, 1035, 1000, 1}, {6, 52, 1070, 1000, 1}, {6, 52, 1070, 1000, 0},
        {6, 52, 3000, 3000, 1}, {6, 52, 3001, 3000, 1},
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    // No orientation or calibration, but the filters: the lines show the point they made.
    EventPrinter printer(file.get(), true, LineShows::Point);
    FrameRecorder frames;
    evdev::TouchPublisher evdev(frames);
    tool::TouchQueue calibrate;
    KeepingOutput kept;

    touch::TouchPipeline pipeline;
    touch::addFilterStages(pipeline, touch::FilterSettings::defaults());
    pipeline.addOutput(printer);
    pipeline.addOutput(evdev);
    pipeline.addOutput(calibrate);
    pipeline.addOutput(kept);
    uint64_t micros = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TouchEvent &event = events[i];
        micros += i == 8 ? 300'000 : 10'400;  // the second touch well past the bounce time
        for (auto due = pipeline.nextWake(); due && *due <= micros; due = pipeline.nextWake()) {
            pipeline.wake(*due);
        }
        pipeline.push(event, micros);
    }
    pipeline.end(micros + 5'000);
    calibrate.close();

    const std::vector<TouchPoint> lines = jsonPoints(file.get());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines, kept.points) << "the lines print the filtered point of each sample";
    // The spike never shows; the slide goes out as it came, and the lift lands back at the rest.
    for (const TouchPoint &p : lines) {
        const bool nearFirst = std::abs(p.x - 1000) <= 3 && std::abs(p.y - 1000) <= 3;
        const bool onTheSlide = p.touching && p.x >= 998 && p.x <= 1070 && std::abs(p.y - 1000) <= 3;
        const bool nearSecond = std::abs(p.x - 3000) <= 1 && p.y == 3000;
        EXPECT_TRUE(nearFirst || onTheSlide || nearSecond) << p.x << ", " << p.y;
    }
    std::size_t lifts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1].touching && !lines[i].touching) {
            ++lifts;
        }
    }
    EXPECT_EQ(lifts, 2u) << "the slide's lift and the lift at the end";
    EXPECT_FALSE(lines.back().touching);

    const FramePoints seen = framePoints(frames);
    std::vector<TouchPoint> touchingLines;
    for (const TouchPoint &p : lines) {
        if (p.touching) {
            touchingLines.push_back(p);
        }
    }
    EXPECT_EQ(seen.points, touchingLines);
    EXPECT_FALSE(seen.touchingAtEnd) << "the evdev device lifts the contact at the end";

    const std::optional<calibration::HeldTouch> first = calibrate.take(std::chrono::milliseconds(100));
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->point.x, 1000, 3);
    EXPECT_NEAR(first->point.y, 1000, 3);
}

TEST(FilterOutputs, AHeldPointLeavesWhenThePipelineIsWokenWithNoFurtherEvent) {
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    EventPrinter printer(file.get(), true, LineShows::Point);
    touch::TouchPipeline pipeline;
    touch::addFilterStages(pipeline, touch::FilterSettings::defaults());
    pipeline.addOutput(printer);
    pipeline.push({6, 52, 1000, 1000, 1}, 10'000);  // the touch-down: held for the next report
    EXPECT_EQ(jsonPoints(file.get()).size(), 0u);
    pipeline.push({6, 52, 1002, 1000, 1}, 20'000);
    EXPECT_EQ(jsonPoints(file.get()).size(), 2u);
    pipeline.push({6, 52, 1500, 1000, 1}, 30'000);  // a jump: held for the next report
    EXPECT_EQ(jsonPoints(file.get()).size(), 2u);
    const std::optional<uint64_t> due = pipeline.nextWake();
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, 30'000u + 25'000u) << "the spike hold of the defaults";
    pipeline.wake(*due - 1);
    EXPECT_EQ(jsonPoints(file.get()).size(), 2u);
    pipeline.wake(*due);
    ASSERT_EQ(jsonPoints(file.get()).size(), 3u);
    EXPECT_TRUE(jsonPoints(file.get())[2].touching);
}

TEST(FilterOutputs, WithEveryFilterOffThereIsNoStage) {
    EXPECT_TRUE(touch::filterStages(touch::FilterSettings::off()).empty());
    EXPECT_FALSE(touch::filterStages(touch::FilterSettings::defaults()).empty());
}

}  // namespace
}  // namespace elo::tool
