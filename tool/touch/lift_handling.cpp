/*
 * Tracks each contact's resting place as a running mean and rewrites only the lift's position,
 * sending every sample on within the same call. A contact begins as a rest at its first point,
 * then moves between resting, just left and moving.
 */
#include "touch/lift_handling.h"

#include "touch/contact.h"

namespace elo::touch {

namespace {
// Past this many points a rest's mean moves no more for one more point.
constexpr int64_t kRestPointsMax = 1 << 16;
}  // namespace

void LiftHandling::take(const TouchSample &sample, SampleSink &next) {
    if (!sample.point.touching) {
        if (!inContact_) {
            next.take(sample);
            return;
        }
        inContact_ = false;
        // With holdMs 50, a lift 49 ms after leaving still lands at the mean; one at 50 ms lands
        // at the last point.
        const bool slid = leftAt_ && sample.micros - *leftAt_ < millisToMicros(settings_.holdMs);
        const bool rests = restPoints_ > 0 && (!leftAt_ || slid);
        next.take(liftAt(sample, rests ? restMean() : last_));
        return;
    }
    const TouchPoint &p = sample.point;
    if (!inContact_) {
        inContact_ = true;
        restPoints_ = 0;
        leftAt_.reset();
        restAt(p);
    } else if (restPoints_ == 0) {
        // After motion, two successive points this close start a new rest, and both count in its
        // mean.
        if (!fartherThan(p, last_, settings_.steadyRadius)) {
            restAt(last_);  // come to rest
            restAt(p);
        }
    } else if (!fartherThan(p, restMean(), settings_.steadyRadius)) {
        leftAt_.reset();
        restAt(p);
    } else if (settings_.motionDistance == 0 || !fartherThan(p, restMean(), settings_.motionDistance)) {
        // Only the first departure sets the time, so a continuing slide cannot extend the hold
        // window.
        if (!leftAt_) {
            leftAt_ = sample.micros;
        }
    } else {
        restPoints_ = 0;  // moving
        leftAt_.reset();
    }
    last_ = p;
    next.take(sample);
}

void LiftHandling::end(uint64_t /*micros*/, SampleSink & /*next*/) {
    inContact_ = false;
}

void LiftHandling::restAt(const TouchPoint &point) {
    if (restPoints_ == 0) {
        restX_ = 0;
        restY_ = 0;
    }
    if (restPoints_ < kRestPointsMax) {
        restX_ += point.x;
        restY_ += point.y;
        ++restPoints_;
    }
}

TouchPoint LiftHandling::restMean() const {
    // Adding half the count rounds a non-negative sum to the nearest unit: 10 over 4 points gives
    // 12 / 4 = 3. Callers check that restPoints_ is not 0, which would divide by zero.
    const auto mean = [this](int64_t sum) {
        return static_cast<int32_t>((sum + restPoints_ / 2) / restPoints_);
    };
    return {mean(restX_), mean(restY_), true};
}

}  // namespace elo::touch
