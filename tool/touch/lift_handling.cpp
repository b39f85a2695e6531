#include "touch/lift_handling.h"

#include "touch/contact.h"

namespace elo::touch {

void LiftHandling::take(const TouchSample &sample, SampleSink &next) {
    if (!sample.point.touching) {
        if (inContact_) {
            inContact_ = false;
            held_.clear();  // the fading pressure, not motion
            next.take(liftAt(sample, anchor_.point));
        } else {
            next.take(sample);
        }
        return;
    }
    if (!inContact_) {
        inContact_ = true;
        atRest_ = true;
        anchor_ = sample;
        next.take(sample);
        return;
    }
    if (!held_.empty()) {
        held_.push_back(sample);
        if (settings_.motionDistance > 0 &&
            fartherThan(sample.point, anchor_.point, settings_.motionDistance)) {
            letGoOfHeld(next);  // farther than pressure fading slides: the finger moves
        }
        return;
    }
    const bool left = fartherThan(sample.point, anchor_.point, settings_.steadyRadius);
    const bool moves =
        settings_.motionDistance > 0 && fartherThan(sample.point, anchor_.point, settings_.motionDistance);
    if (atRest_ && left && !moves) {
        held_.assign(1, sample);
        return;
    }
    atRest_ = !left;
    anchor_ = sample;
    next.take(sample);
}

std::optional<uint64_t> LiftHandling::wakeAt() const {
    if (!held_.empty()) {
        return held_.front().micros + millisToMicros(settings_.holdMs);
    }
    return std::nullopt;
}

void LiftHandling::wake(uint64_t micros, SampleSink &next) {
    if (!held_.empty() && micros >= *wakeAt()) {
        letGoOfHeld(next);
    }
}

void LiftHandling::end(uint64_t /*micros*/, SampleSink &next) {
    letGoOfHeld(next);
    inContact_ = false;
    atRest_ = false;
}

void LiftHandling::letGoOfHeld(SampleSink &next) {
    if (held_.empty()) {
        return;
    }
    anchor_ = held_.back();
    atRest_ = false;
    handOnHeld(held_, next);
}

}  // namespace elo::touch
