// Every output of the tool takes the pipeline's samples as they stand: the
// text lines, the JSON lines, the evdev frames, calibrate's touches and a
// window's seat all show the one point the stages made, in their one order.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evdev/evdev_translation.h"
#include "output/output.h"
#include "output/touch_queue.h"
#include "touch/pipeline.h"

namespace elo::tool {
namespace {

using touch::TouchPoint;
using touch::TouchSample;

// A filter in the filters' seat: moves x by 7, so an output that skipped it,
// or saw the point before the calibration, shows another point.
class NudgeStage : public touch::TouchStage {
public:
    void take(const TouchSample &sample, touch::SampleSink &next) override {
        TouchSample moved = sample;
        moved.point.x += 7;
        next.take(moved);
    }
};

class KeepingOutput : public touch::SampleSink {
public:
    void take(const TouchSample &sample) override { points.push_back(sample.point); }
    std::vector<TouchPoint> points;
};

class FrameRecorder : public evdev::EvdevWriter {
public:
    void write(const evdev::EvdevFrame &frame) override { frames.emplace_back(frame.begin(), frame.end()); }
    std::vector<std::vector<evdev::EvdevEvent>> frames;
};

// What a FILE written by an EventPrinter holds.
std::string contentOf(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
    }
    return text;
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

TEST(TouchOutputs, EveryOutputShowsThePointOfThePipelinesStagesInTheirOrder) {
    // swap-xy, invert-x, then the calibration doubles x and lowers y by 100;
    // the filter adds 7 to x after all that.
    const touch::TouchTransform transform{{true, true, false}, touch::AffineMatrix{{2, 0, 0, 0, 1, -100}}};
    const std::vector<TouchEvent> events = {
        {6, 52, 1000, 300, 1},
        {6, 52, 1000, 300, 1},
        {6, 52, 1000, 300, 0},
    };
    // By hand: (1000, 300) -swap-> (300, 1000) -invert-x-> (3795, 1000)
    // -calibration-> (7590 clamped to 4095, 900) -filter-> (4102, 900).
    const TouchPoint touching{4095 + 7, 900, true};
    const TouchPoint lifted{4095 + 7, 900, false};

    std::unique_ptr<std::FILE, FileCloser> textFile(std::tmpfile());
    std::unique_ptr<std::FILE, FileCloser> jsonFile(std::tmpfile());
    ASSERT_TRUE(textFile && jsonFile);
    EventPrinter text(textFile.get(), false, LineShows::Point);
    EventPrinter json(jsonFile.get(), true, LineShows::Point);
    FrameRecorder frames;
    evdev::TouchPublisher evdev(frames);
    tool::TouchQueue calibrate;
    KeepingOutput window;

    touch::TouchPipeline pipeline(transform);
    pipeline.addStage(std::make_unique<NudgeStage>());
    pipeline.addOutput(text);
    pipeline.addOutput(json);
    pipeline.addOutput(evdev);
    pipeline.addOutput(calibrate);
    pipeline.addOutput(window);
    uint64_t micros = 0;
    for (const TouchEvent &event : events) {
        pipeline.push(event, micros += 1000);
    }
    pipeline.end(micros);

    const struct {
        const char *output;
        std::function<std::vector<TouchPoint>()> shown;
        std::vector<TouchPoint> expected;
    } cases[] = {
        {"text lines",
         [&] {
             std::vector<TouchPoint> points;
             const std::string out = contentOf(textFile.get());
             const std::regex line("x= *([0-9]+)  y= *([0-9]+)  (touching|released)");
             for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
                  ++it) {
                 points.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3] == "touching"});
             }
             return points;
         },
         {touching, touching, lifted}},
        {"JSON lines",
         [&] {
             std::vector<TouchPoint> points;
             std::istringstream lines(contentOf(jsonFile.get()));
             for (std::string line; std::getline(lines, line);) {
                 const nlohmann::json object = nlohmann::json::parse(line);
                 points.push_back({object.at("x").get<int32_t>(), object.at("y").get<int32_t>(),
                                   object.at("touching").get<bool>()});
             }
             return points;
         },
         {touching, touching, lifted}},
        {"evdev frames",
         [&] {
             // The coordinates of each frame that carries them, with the contact held.
             std::vector<TouchPoint> points;
             for (const auto &frame : frames.frames) {
                 TouchPoint point{-1, -1, true};
                 for (const evdev::EvdevEvent &event : frame) {
                     if (event.type == EV_ABS && event.code == ABS_X) {
                         point.x = event.value;
                     } else if (event.type == EV_ABS && event.code == ABS_Y) {
                         point.y = event.value;
                     } else if (event.type == EV_KEY && event.code == BTN_TOUCH && event.value == 0) {
                         point = {-1, -1, false};
                     }
                 }
                 points.push_back(point);
             }
             return points;
         },
         {touching, touching, TouchPoint{-1, -1, false}}},
        {"calibrate's touches",
         [&] {
             std::vector<TouchPoint> points;
             while (const std::optional<calibration::HeldTouch> touch =
                        calibrate.take(std::chrono::milliseconds(0))) {
                 points.push_back(
                     {static_cast<int32_t>(touch->point.x), static_cast<int32_t>(touch->point.y), true});
             }
             return points;
         },
         {touching}},
        {"a window", [&] { return window.points; }, {touching, touching, lifted}},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(row.shown(), row.expected) << row.output;
    }
}

TEST(TouchOutputs, WithoutATransformTheLinesShowTheDriversEventAsItStands) {
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    EventPrinter text(file.get(), false, LineShows::ControllerEvent);
    touch::TouchPipeline pipeline;
    pipeline.addOutput(text);
    // A y past the axis (a turned-over negative y) is clamped in the point,
    // but the untransformed line shows the driver's value.
    pipeline.push(TouchEvent{6, 52, 4200, 65000, 1}, 12480);
    EXPECT_EQ(contentOf(file.get()), "t=       12.480 ms  x= 4200  y=65000  touching\n");
}

TEST(TouchOutputs, ALineThatCannotBeWrittenThrowsTheOutputsError) {
    std::unique_ptr<std::FILE, FileCloser> full(std::fopen("/dev/full", "w"));
    if (!full) {
        GTEST_SKIP() << "/dev/full is not there";
    }
    EventPrinter text(full.get(), false, LineShows::ControllerEvent);
    try {
        text.take(TouchSample{1, TouchEvent{6, 52, 1, 2, 1}, {1, 2, true}});
        ADD_FAILURE() << "a full device took the line";
    } catch (const OutputError &error) {
        EXPECT_EQ(error.errorNumber(), ENOSPC);
        EXPECT_STREQ(error.what(), "standard output: No space left on device");
    }
}

}  // namespace
}  // namespace elo::tool
