// The pipeline's stages in their one order, a stage that holds a sample back
// and is woken for it, and the end of a stream.
#include "touch/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "touch_printers.h"

namespace elo::touch {
namespace {

TouchEvent event(uint16_t x, uint16_t y, bool touching) {
    return TouchEvent{6, 52, x, y, static_cast<uint16_t>(touching ? 1 : 0)};
}

// An output that keeps what it is given, and the order of its calls.
class KeepingOutput : public SampleSink {
public:
    void take(const TouchSample &sample) override {
        samples.push_back(sample);
        calls.push_back("take " + std::to_string(sample.micros));
    }
    void end(uint64_t micros) override { calls.push_back("end " + std::to_string(micros)); }
    std::vector<TouchSample> samples;
    std::vector<std::string> calls;
};

// A filter that moves the point by (dx, dy) and keeps the points it was given.
class ShiftStage : public TouchStage {
public:
    ShiftStage(int32_t dx, int32_t dy, std::vector<TouchPoint> &seen) : dx_(dx), dy_(dy), seen_(seen) {}
    void take(const TouchSample &sample, SampleSink &next) override {
        seen_.push_back(sample.point);
        TouchSample moved = sample;
        moved.point.x += dx_;
        moved.point.y += dy_;
        next.take(moved);
    }

private:
    int32_t dx_;
    int32_t dy_;
    std::vector<TouchPoint> &seen_;
};

// A lift debouncer of the kind the filters will be: a lift is held for
// `holdMicros`; a contact within that time takes it back (a bounce), else it
// is handed on once woken.
class HeldLiftStage : public TouchStage {
public:
    explicit HeldLiftStage(uint64_t holdMicros) : holdMicros_(holdMicros) {}
    void take(const TouchSample &sample, SampleSink &next) override {
        if (!sample.point.touching) {
            held_ = sample;
            return;
        }
        held_.reset();
        next.take(sample);
    }
    std::optional<uint64_t> wakeAt() const override {
        return held_ ? std::optional(held_->micros + holdMicros_) : std::nullopt;
    }
    void wake(uint64_t micros, SampleSink &next) override {
        if (held_ && micros >= held_->micros + holdMicros_) {
            next.take(*held_);
            held_.reset();
        }
    }
    void end(uint64_t /*micros*/, SampleSink &next) override {
        if (held_) {
            next.take(*held_);
            held_.reset();
        }
    }

private:
    uint64_t holdMicros_;
    std::optional<TouchSample> held_;
};

TEST(TouchPipeline, OrientationThenCalibrationThenEachFilterInTurnThenTheOutputs) {
    // swap-xy, then x + 100 from the calibration; the filters then add 1 to x
    // and 2 to y in the order they were added.
    TouchPipeline pipeline({{true, false, false}, AffineMatrix{{1, 0, 100, 0, 1, 0}}});
    std::vector<TouchPoint> firstSaw;
    std::vector<TouchPoint> secondSaw;
    pipeline.addStage(std::make_unique<ShiftStage>(1, 0, firstSaw));
    pipeline.addStage(std::make_unique<ShiftStage>(0, 2, secondSaw));
    KeepingOutput one;
    KeepingOutput two;
    pipeline.addOutput(one);
    pipeline.addOutput(two);

    const TouchEvent touch = event(10, 20, true);
    pipeline.push(touch, 1234);

    EXPECT_EQ(firstSaw, (std::vector<TouchPoint>{{120, 10, true}})) << "after the swap and the calibration";
    EXPECT_EQ(secondSaw, (std::vector<TouchPoint>{{121, 10, true}})) << "after the first filter";
    const std::vector<TouchSample> expected = {{1234, touch, {121, 12, true}}};
    EXPECT_EQ(one.samples, expected) << "the controller's event and its time ride along";
    EXPECT_EQ(two.samples, expected) << "every output sees the same sample";
}

TEST(TouchPipeline, WithoutStagesTheSampleIsTheTransformedEvent) {
    const TouchTransform transform{{false, true, false}, AffineMatrix{{1, 0, 0, 0, 1, -50}}};
    TouchPipeline pipeline(transform);
    KeepingOutput output;
    pipeline.addOutput(output);
    const TouchEvent touch = event(95, 30, true);
    pipeline.push(touch, 7);
    ASSERT_EQ(output.samples.size(), 1u);
    EXPECT_EQ(output.samples[0], TouchPipeline::sample(transform, touch, 7));
    EXPECT_EQ(output.samples[0].point, (TouchPoint{4000, 0, true})) << "clamped into the axis";
    EXPECT_FALSE(pipeline.nextWake()) << "nothing is held, so nothing asks to be woken";
}

TEST(TouchPipeline, AHeldSampleIsHandedOnWhenItsWakeUpComesAndNotBefore) {
    TouchPipeline pipeline;
    pipeline.addStage(std::make_unique<HeldLiftStage>(30'000));
    KeepingOutput output;
    pipeline.addOutput(output);

    pipeline.push(event(100, 200, true), 1'000);
    pipeline.push(event(100, 200, false), 2'000);
    EXPECT_EQ(output.samples.size(), 1u) << "the lift is held";
    ASSERT_EQ(pipeline.nextWake(), std::optional<uint64_t>(32'000));

    pipeline.wake(31'999);
    EXPECT_EQ(output.samples.size(), 1u) << "woken too early, it still holds the lift";
    pipeline.wake(32'000);
    ASSERT_EQ(output.samples.size(), 2u);
    EXPECT_FALSE(output.samples[1].point.touching);
    EXPECT_EQ(output.samples[1].micros, 2'000u) << "the lift keeps the time it came at";
    EXPECT_FALSE(pipeline.nextWake()) << "nothing held any more";

    // A bounce: the contact comes back before the lift is due, and the lift is gone.
    pipeline.push(event(100, 200, false), 40'000);
    pipeline.push(event(101, 200, true), 45'000);
    EXPECT_FALSE(pipeline.nextWake());
    EXPECT_EQ(output.samples.size(), 3u);
    EXPECT_TRUE(output.samples[2].point.touching);
}

TEST(TouchPipeline, WakeReachesTheStagesThatAreDueFirstToLast) {
    TouchPipeline pipeline;
    pipeline.addStage(std::make_unique<HeldLiftStage>(50'000));
    pipeline.addStage(std::make_unique<HeldLiftStage>(10'000));
    KeepingOutput output;
    pipeline.addOutput(output);
    pipeline.push(event(1, 1, false), 0);
    EXPECT_EQ(pipeline.nextWake(), std::optional<uint64_t>(50'000)) << "only the first stage holds it yet";
    pipeline.wake(49'999);
    EXPECT_TRUE(output.samples.empty());
    // The first hands the lift on; the second, woken after it in the same
    // round, finds it due already (it came at 0) and hands it on too.
    pipeline.wake(50'000);
    EXPECT_EQ(output.samples.size(), 1u);
    EXPECT_FALSE(pipeline.nextWake());
}

// Passes every sample on and asks to be woken once, at a given time.
class AlarmStage : public TouchStage {
public:
    AlarmStage(uint64_t at, int &woken) : at_(at), woken_(woken) {}
    void take(const TouchSample &sample, SampleSink &next) override { next.take(sample); }
    std::optional<uint64_t> wakeAt() const override { return at_; }
    void wake(uint64_t /*micros*/, SampleSink & /*next*/) override {
        ++woken_;
        at_.reset();
    }

private:
    std::optional<uint64_t> at_;
    int &woken_;
};

TEST(TouchPipeline, NextWakeIsTheEarliestTimeAnyStageNamesAndOnlyThatStageIsWoken) {
    TouchPipeline pipeline;
    int lateWoken = 0;
    int earlyWoken = 0;
    pipeline.addStage(std::make_unique<AlarmStage>(50'000, lateWoken));
    pipeline.addStage(std::make_unique<AlarmStage>(20'000, earlyWoken));
    EXPECT_EQ(pipeline.nextWake(), std::optional<uint64_t>(20'000));
    pipeline.wake(20'000);
    EXPECT_EQ(earlyWoken, 1);
    EXPECT_EQ(lateWoken, 0) << "not due yet";
    EXPECT_EQ(pipeline.nextWake(), std::optional<uint64_t>(50'000));
    pipeline.wake(60'000);
    EXPECT_EQ(lateWoken, 1);
    EXPECT_EQ(earlyWoken, 1) << "woken once, as it asked";
    EXPECT_FALSE(pipeline.nextWake());
}

TEST(TouchPipeline, TheEndHandsOnWhatIsHeldBeforeTheOutputsEnd) {
    TouchPipeline pipeline;
    pipeline.addStage(std::make_unique<HeldLiftStage>(30'000));
    KeepingOutput output;
    pipeline.addOutput(output);
    pipeline.push(event(5, 5, true), 100);
    pipeline.push(event(5, 5, false), 200);
    pipeline.end(300);
    EXPECT_EQ(output.calls, (std::vector<std::string>{"take 100", "take 200", "end 300"}));
    EXPECT_FALSE(pipeline.nextWake());
}

}  // namespace
}  // namespace elo::touch
