#include "filter_stage.h"

namespace elo::desktop {

TouchFilterStage::TouchFilterStage(const FilterSettings &settings) : settings_(settings), chain_(settings) {}

void TouchFilterStage::take(const TouchSample &sample, SampleSink &next) {
    lastEvent_ = sample.raw;
    chain_.push({sample.micros, sample.point}, out_);
    handOn(next);
}

void TouchFilterStage::wake(uint64_t micros, SampleSink &next) {
    chain_.wake(micros, out_);
    handOn(next);
}

void TouchFilterStage::end(uint64_t micros, SampleSink &next) {
    chain_.finish(micros, out_);
    handOn(next);
    chain_ = FilterChain(settings_);
}

void TouchFilterStage::handOn(SampleSink &next) {
    // Taken out first: an output that throws must not leave samples behind to go out twice.
    std::vector<TimedTouch> leaving;
    leaving.swap(out_);
    for (const TimedTouch &touch : leaving) {
        TouchEvent event = lastEvent_;
        event.x = static_cast<uint16_t>(touch.point.x);
        event.y = static_cast<uint16_t>(touch.point.y);
        event.touching = touch.point.touching ? 1 : 0;
        next.take(TouchSample{touch.micros, event, touch.point});
    }
    leaving.clear();
    out_.swap(leaving);  // keeps the storage for the next call
}

std::unique_ptr<TouchStage> makeFilterStage(const FilterSettings &settings) {
    if (!settings.anyOn()) {
        return nullptr;
    }
    return std::make_unique<TouchFilterStage>(settings);
}

}  // namespace elo::desktop
