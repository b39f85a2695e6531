#include "touch/spike_rejection.h"

#include "touch/contact.h"

namespace elo::touch {

void SpikeRejection::take(const TouchSample &sample, SampleSink &next) {
    if (!sample.point.touching) {
        if (inContact_) {
            inContact_ = false;
            held_.reset();
            next.take(liftAt(sample, last_.point));
        } else {
            next.take(sample);
        }
        return;
    }
    if (!inContact_) {
        inContact_ = true;
        send(sample, next);
        return;
    }
    if (held_) {
        // The finger went there if the next point stays near the held one, or goes on past
        // it; a spike is left behind, the next point far from it and back towards the last.
        const bool spike = far(sample, *held_) && squaredDistance(sample.point, last_.point) <
                                                      squaredDistance(sample.point, held_->point);
        const TouchSample judged = *held_;
        held_.reset();
        if (!spike) {
            send(judged, next);
        }
    }
    if (far(sample, last_)) {
        held_ = sample;
    } else {
        send(sample, next);
    }
}

std::optional<uint64_t> SpikeRejection::wakeAt() const {
    if (held_) {
        return held_->micros + millisToMicros(settings_.holdMs);
    }
    return std::nullopt;
}

void SpikeRejection::wake(uint64_t micros, SampleSink &next) {
    if (held_ && micros >= *wakeAt()) {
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
    last_ = sample;
    next.take(sample);
}

void SpikeRejection::letGoOfHeld(SampleSink &next) {
    if (held_) {
        const TouchSample sample = *held_;
        held_.reset();
        send(sample, next);
    }
}

}  // namespace elo::touch
