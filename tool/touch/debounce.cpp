#include "touch/debounce.h"

#include <algorithm>

#include "touch/contact.h"

namespace elo::touch {

void Debounce::take(const TouchSample &sample, SampleSink &next) {
    if (sample.point.touching) {
        if (heldLift_) {  // a bounce: the contact goes on
            heldLift_.reset();
            inContact_ = true;
            contactPoint(sample, next);
        } else if (!inContact_) {
            inContact_ = true;
            if (settings_.minContactMs > 0) {
                startHeld_ = true;
                heldStart_.assign(1, sample);
            } else {
                next.take(sample);
            }
        } else {
            contactPoint(sample, next);
        }
        return;
    }
    if (inContact_) {
        inContact_ = false;
        if (settings_.bounceMs > 0) {
            heldLift_ = sample;
        } else {
            endContact(sample, next);
        }
    } else if (!heldLift_) {
        next.take(sample);
    }
}

std::optional<uint64_t> Debounce::wakeAt() const {
    std::optional<uint64_t> due;
    if (heldLift_) {
        due = heldLift_->micros + millisToMicros(settings_.bounceMs);
    }
    if (startHeld_ && (!heldLift_ || heldLift_->micros >= startEnds())) {
        due = due ? std::min(*due, startEnds()) : startEnds();
    }
    return due;
}

void Debounce::wake(uint64_t micros, SampleSink &next) {
    if (startHeld_ && (heldLift_ ? heldLift_->micros : micros) >= startEnds()) {
        releaseStart(next);  // the contact has lasted long enough, whatever comes
    }
    if (heldLift_ && micros >= heldLift_->micros + millisToMicros(settings_.bounceMs)) {
        const TouchSample lift = *heldLift_;
        heldLift_.reset();
        endContact(lift, next);
    }
}

void Debounce::end(uint64_t /*micros*/, SampleSink &next) {
    if (heldLift_) {
        const TouchSample lift = *heldLift_;
        heldLift_.reset();
        endContact(lift, next);
    } else if (startHeld_) {
        releaseStart(next);
    }
    inContact_ = false;
}

uint64_t Debounce::startEnds() const {
    return heldStart_.front().micros + millisToMicros(settings_.minContactMs);
}

void Debounce::contactPoint(const TouchSample &sample, SampleSink &next) {
    if (startHeld_) {
        heldStart_.push_back(sample);
    } else {
        next.take(sample);
    }
}

void Debounce::releaseStart(SampleSink &next) {
    startHeld_ = false;
    handOnHeld(heldStart_, next);
}

// The lift is final: no bounce can follow it any more.
void Debounce::endContact(const TouchSample &lift, SampleSink &next) {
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
