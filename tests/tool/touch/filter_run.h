// The filters as the tool runs them, for streams written as points and times: the stages of
// filterStages() in a pipeline of their own, and what leaves them gathered in order. Shared by
// the filters' tests, the property test, the fuzzer and the benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::touch::testing {

// A point and its time: what a test's stream is written in, and what it reads back.
struct TimedTouch {
    uint64_t micros = 0;  // the controller's time of the event, on the stream's clock
    TouchPoint point;
    friend bool operator==(const TimedTouch &, const TimedTouch &) = default;
};

class FilterRun {
public:
    explicit FilterRun(const FilterSettings &settings) : empty_(!settings.anyOn()) {
        addFilterStages(pipeline_, settings);
        pipeline_.addOutput(gathered_);
    }
    FilterRun(const FilterRun &) = delete;
    FilterRun &operator=(const FilterRun &) = delete;

    // A point at its time, as a sample of the controller's event with that point. Whatever fell
    // due by its time leaves first.
    void push(const TimedTouch &touch, std::vector<TimedTouch> &out) {
        gathered_.out = &out;
        const TouchEvent event{0, 0, static_cast<uint16_t>(touch.point.x),
                               static_cast<uint16_t>(touch.point.y),
                               static_cast<uint16_t>(touch.point.touching ? 1 : 0)};
        pipeline_.pushSample({touch.micros, event, touch.point});
    }
    // The earliest time at which something held must leave, if anything is held.
    std::optional<uint64_t> wakeAt() const { return pipeline_.nextWake(); }
    // Lets go of what is due at `now`.
    void wake(uint64_t now, std::vector<TimedTouch> &out) {
        gathered_.out = &out;
        pipeline_.wake(now);
    }
    // The end of the stream at `now`.
    void finish(uint64_t now, std::vector<TimedTouch> &out) {
        gathered_.out = &out;
        pipeline_.end(now);
    }
    // Every filter off: no stage at all.
    bool empty() const { return empty_; }

private:
    struct Gathered : SampleSink {
        void take(const TouchSample &sample) override { out->push_back({sample.micros, sample.point}); }
        std::vector<TimedTouch> *out = nullptr;
    };
    bool empty_;
    TouchPipeline pipeline_;
    Gathered gathered_;
};

}  // namespace elo::touch::testing
