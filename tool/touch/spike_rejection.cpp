#include "touch/spike_rejection.h"

#include <algorithm>

#include "touch/contact.h"

namespace elo::touch {

namespace {
constexpr std::size_t kMostHeld = 2;  // two spikes in a row; a third far point is motion
}

void SpikeRejection::take(const TouchSample &sample, SampleSink &next) {
    if (!sample.point.touching) {
        if (inContact_) {
            inContact_ = false;
            held_.clear();
            next.take(liftAt(sample, last_.point));
        } else {
            next.take(sample);
        }
        return;
    }
    if (!inContact_) {
        inContact_ = true;
        contactSent_ = false;
        send(sample, next);
        return;
    }
    if (!held_.empty()) {
        if (!far(sample, last_)) {
            held_.clear();  // back where the finger was: the held points were spikes
            send(sample, next);
            return;
        }
        // Near a point held alone, it may be a second spike beside the first: both wait for one
        // more report. Near one of two held, the finger went there: it goes out, the other was
        // a spike (or went the same way, and goes too).
        if (held_.size() > 1) {
            for (std::size_t k = held_.size(); k-- > 0;) {
                if (!far(sample, held_[k])) {
                    std::vector<TouchSample> went;
                    for (const TouchSample &h : held_) {
                        if (!far(h, held_[k])) {
                            went.push_back(h);
                        }
                    }
                    held_.clear();
                    for (const TouchSample &w : went) {
                        send(w, next);
                    }
                    send(sample, next);
                    return;
                }
            }
        }
        held_.push_back(sample);
        if (held_.size() > kMostHeld) {
            letGoOfHeld(next);
        }
        return;
    }
    if (far(sample, last_) && !continuesTheStep(sample)) {
        held_.assign(1, sample);
    } else {
        send(sample, next);
    }
}

// A fast stroke's next point lies about one step on from the last: within the distance of
// where the last step, taken once more, leads. A spike lands anywhere.
bool SpikeRejection::continuesTheStep(const TouchSample &sample) const {
    if (!stepKnown_) {
        return false;
    }
    const TouchPoint ahead{std::clamp(2 * last_.point.x - before_.x, kAxisMin, kAxisMax),
                           std::clamp(2 * last_.point.y - before_.y, kAxisMin, kAxisMax), true};
    return !fartherThan(sample.point, ahead, settings_.distance);
}

std::optional<uint64_t> SpikeRejection::wakeAt() const {
    if (!held_.empty()) {
        return held_.front().micros + millisToMicros(settings_.holdMs);
    }
    return std::nullopt;
}

void SpikeRejection::wake(uint64_t micros, SampleSink &next) {
    if (!held_.empty() && micros >= *wakeAt()) {
        letGoOfHeld(next);
    }
}

void SpikeRejection::end(uint64_t /*micros*/, SampleSink &next) {
    letGoOfHeld(next);
    inContact_ = false;
}

bool SpikeRejection::far(const TouchSample &a, const TouchSample &b) const {
    return fartherThan(a.point, b.point, settings_.distance);
}

void SpikeRejection::send(const TouchSample &sample, SampleSink &next) {
    stepKnown_ = contactSent_;
    contactSent_ = true;
    before_ = last_.point;
    last_ = sample;
    next.take(sample);
}

void SpikeRejection::letGoOfHeld(SampleSink &next) {
    std::vector<TouchSample> leaving;
    leaving.swap(held_);
    for (const TouchSample &sample : leaving) {
        send(sample, next);
    }
}

}  // namespace elo::touch
