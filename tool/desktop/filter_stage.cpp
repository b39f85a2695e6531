#include "filter_stage.h"

namespace elo::desktop {

TouchFilterStage::TouchFilterStage(const FilterSettings &settings) : settings_(settings), chain_(settings) {}

void TouchFilterStage::take(const TouchSample &sample, SampleSink &next) {
    lastEvent_ = sample.raw;
    lastController_ = sample.controller;
    taken_.push_back({sample.micros, sample.controller});
    if (taken_.size() > kRememberedEvents) {
        taken_.pop_front();
    }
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
    taken_.clear();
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
        next.take(TouchSample{touch.micros, event, touch.point, controllerEventAt(touch.micros)});
    }
    leaving.clear();
    out_.swap(leaving);  // keeps the storage for the next call
}

TouchEvent TouchFilterStage::controllerEventAt(uint64_t micros) {
    // Every filter keeps the time of the event a touch comes from, and the touches leave in
    // order: the events before that time are done with (the chain dropped them). The events of
    // one read share a time: each touch of that time takes the next of them. A touch the chain
    // makes itself (the lift that ends a stream) takes the controller's latest event.
    while (!taken_.empty() && taken_.front().micros < micros) {
        taken_.pop_front();
    }
    if (taken_.empty() || taken_.front().micros != micros) {
        return lastController_;
    }
    const TouchEvent event = taken_.front().event;
    taken_.pop_front();
    return event;
}

std::unique_ptr<TouchStage> makeFilterStage(const FilterSettings &settings) {
    if (!settings.anyOn()) {
        return nullptr;
    }
    return std::make_unique<TouchFilterStage>(settings);
}

}  // namespace elo::desktop
