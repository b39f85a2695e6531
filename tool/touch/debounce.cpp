#include "touch/debounce.h"

#include <algorithm>

#include "touch/contact.h"

namespace elo::touch {

namespace {
constexpr std::size_t kMostCandidates = 3;  // the touch-down and two spikes after it
}  // namespace

void Debounce::take(const TouchSample &sample, SampleSink &next) {
    if (sample.point.touching) {
        if (heldLift_) {
            if (bounceBack(sample)) {  // the contact goes on
                heldLift_.reset();
                inContact_ = true;
                comeDownMicros_ = sample.micros;
                contactPoint(sample, next);
                return;
            }
            finishHeldLift(next);
        }
        if (!inContact_) {
            start(sample, next);
        } else {
            contactPoint(sample, next);
        }
        return;
    }
    if (!inContact_) {
        if (!heldLift_) {
            next.take(sample);
        }
        return;
    }
    inContact_ = false;
    if (settings_.bounceMs > 0 && sample.micros - comeDownMicros_ < millisToMicros(settings_.bounceMs)) {
        heldLift_ = sample;
    } else {
        finish(sample, next);
    }
}

bool Debounce::bounceBack(const TouchSample &touchDown) const {
    return touchDown.micros - heldLift_->micros < millisToMicros(settings_.bounceMs) &&
           !fartherThan(touchDown.point, heldLift_->point, settings_.bounceRadius);
}

void Debounce::start(const TouchSample &sample, SampleSink &next) {
    inContact_ = true;
    out_ = false;
    touches_ = 1;
    firstMicros_ = sample.micros;
    comeDownMicros_ = sample.micros;
    if (spike_.distance > 0) {
        candidates_.assign(1, sample);
    } else {
        confirm(sample, next);
    }
}

void Debounce::contactPoint(const TouchSample &sample, SampleSink &next) {
    ++touches_;
    if (!out_) {
        judge(sample, next);
    } else {
        send(sample, next);
    }
}

// The latest candidate this report lies near was the finger; with none, the report is one more
// candidate (a touch-down may be followed by two spikes in a row), and a fourth far from all
// goes out whatever it is.
void Debounce::judge(const TouchSample &sample, SampleSink &next) {
    for (auto candidate = candidates_.rbegin(); candidate != candidates_.rend(); ++candidate) {
        if (!fartherThan(sample.point, candidate->point, spike_.distance)) {
            confirm(*candidate, next);
            send(sample, next);
            return;
        }
    }
    candidates_.push_back(sample);
    if (candidates_.size() == kMostCandidates + 1) {
        confirm(candidates_.back(), next);
    }
}

void Debounce::confirm(const TouchSample &touchDown, SampleSink &next) {
    const TouchSample down = touchDown;
    candidates_.clear();
    out_ = true;
    if (settings_.minContactMs > 0) {
        startHeld_ = true;
        heldStart_.clear();
    }
    send(down, next);
}

void Debounce::send(const TouchSample &sample, SampleSink &next) {
    if (startHeld_) {
        heldStart_.push_back(sample);
    } else {
        next.take(sample);
    }
}

std::optional<uint64_t> Debounce::wakeAt() const {
    std::optional<uint64_t> due;
    const auto sooner = [&due](uint64_t at) { due = due ? std::min(*due, at) : at; };
    if (heldLift_) {
        sooner(heldLift_->micros + millisToMicros(settings_.bounceMs));
    } else if (inContact_ && !out_) {
        sooner(candidates_.back().micros + millisToMicros(spike_.holdMs));
    }
    if (startHeld_ && (!heldLift_ || heldLift_->micros >= startEnds())) {
        sooner(startEnds());
    }
    return due;
}

void Debounce::wake(uint64_t micros, SampleSink &next) {
    if (inContact_ && !out_ && !heldLift_ &&
        micros >= candidates_.back().micros + millisToMicros(spike_.holdMs)) {
        confirm(candidates_.back(), next);  // no report came to judge it by
    }
    if (startHeld_ && (heldLift_ ? heldLift_->micros : micros) >= startEnds()) {
        releaseStart(next);  // the contact has lasted long enough, whatever comes
    }
    if (heldLift_ && micros >= heldLift_->micros + millisToMicros(settings_.bounceMs)) {
        finishHeldLift(next);
    }
}

void Debounce::end(uint64_t /*micros*/, SampleSink &next) {
    if (heldLift_) {
        finishHeldLift(next);
    } else if (inContact_) {
        if (!out_) {
            confirm(candidates_.back(), next);
        }
        if (startHeld_) {
            releaseStart(next);
        }
    }
    inContact_ = false;
}

uint64_t Debounce::startEnds() const {
    return firstMicros_ + millisToMicros(settings_.minContactMs);
}

void Debounce::releaseStart(SampleSink &next) {
    startHeld_ = false;
    handOnHeld(heldStart_, next);
}

void Debounce::finishHeldLift(SampleSink &next) {
    const TouchSample lift = *heldLift_;
    heldLift_.reset();
    finish(lift, next);
}

// The lift is final: no bounce can follow it any more.
void Debounce::finish(const TouchSample &lift, SampleSink &next) {
    if (!out_) {
        if (touches_ == 1) {
            candidates_.clear();  // one report alone: a spike, not a touch
            return;
        }
        confirm(candidates_.back(), next);
    }
    if (startHeld_) {
        if (lift.micros < startEnds()) {
            startHeld_ = false;  // too short to be a touch: none of it goes out
            heldStart_.clear();
            return;
        }
        releaseStart(next);
    }
    next.take(lift);
}

}  // namespace elo::touch
