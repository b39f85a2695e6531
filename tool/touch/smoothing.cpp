#include "touch/smoothing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "touch/contact.h"
#include "touch/transform.h"

namespace elo::touch {

void Smoothing::take(const TouchSample &sample, SampleSink &next) {
    if (!sample.point.touching) {
        if (inContact_) {
            inContact_ = false;
            // The finger leaves where the stages before put it, not behind it: the lift of a
            // moving finger where it was, a resting one's where it rested.
            next.take(sample);
        } else {
            next.take(sample);
        }
        return;
    }
    if (!inContact_) {
        inContact_ = true;
        x_ = Axis{static_cast<double>(sample.point.x), 0};
        y_ = Axis{static_cast<double>(sample.point.y), 0};
        points_ = 1;
        lastMicros_ = sample.micros;
        sent_ = sample.point;
        reported_ = sample.point;
        next.take(sample);
        return;
    }
    // Reports read together (one run of bytes, a loop that woke late) share a time, yet were
    // sent at least a report apart: the step is never taken for shorter than that, or a
    // finger moving in a late run would be smoothed as if it stood still. A clock that
    // stepped back counts as the shortest step too.
    const uint64_t step = sample.micros > lastMicros_ ? sample.micros - lastMicros_ : 0;
    lastMicros_ = std::max(lastMicros_, sample.micros);
    const double seconds = static_cast<double>(std::max<uint64_t>(step, kShortestStepMicros)) / 1e6;
    points_ = std::min(points_ + 1, kEvenPointsMax);
    const double even = 1.0 / static_cast<double>(points_);
    // One cut-off for both axes, from the speed over the screen: a stroke is smoothed alike
    // along either axis, so a circle stays round.
    // A first step longer than a resting finger's jitter ever makes gives the speed as it is:
    // a stroke that starts moving is not taken for a rest while the speed's own filter catches
    // up (and its first points are not kinked).
    const bool firstStep = points_ == 2 && fartherThan(sample.point, sent_, kMovingFirstStep);
    speedStep(x_, sample.point.x, seconds, firstStep);
    speedStep(y_, sample.point.y, seconds, firstStep);
    const double cutoff = settings_.minCutoffHz + settings_.beta * std::hypot(x_.speed, y_.speed);
    const double share = std::max(alpha(cutoff, seconds), even);
    x_.value += share * (sample.point.x - x_.value);
    y_.value += share * (sample.point.y - y_.value);
    // A finger that moved farther since its last report than a resting one's jitter ever goes
    // is followed as it is reported: not at all at kFollowFrom, all the way at
    // kFollowFull: the jitter is lost in so long a step, and a low-pass filter's lag (which
    // keeps growing with the speed, to 1 / (2 pi beta) units) would show as a short step
    // wherever the speed changes (a stroke's start, a circle's kinks). The filter goes on
    // from the point shown, so nothing jumps back when the finger slows down.
    const double moved =
        std::hypot(sample.point.x - reported_.x, sample.point.y - reported_.y) / (seconds * 1000);
    const double follow = std::clamp((moved - kFollowFrom) / (kFollowFull - kFollowFrom), 0.0, 1.0);
    x_.value += follow * (sample.point.x - x_.value);
    y_.value += follow * (sample.point.y - y_.value);
    reported_ = sample.point;
    sent_ = {clampToAxis(x_.value), clampToAxis(y_.value), true};
    next.take({sample.micros, sample.controller, sent_});
}

void Smoothing::end(uint64_t /*micros*/, SampleSink & /*next*/) {
    inContact_ = false;
}

double Smoothing::alpha(double cutoffHz, double seconds) {
    const double tau = 1.0 / (2.0 * std::numbers::pi * cutoffHz);
    return 1.0 / (1.0 + tau / seconds);
}

void Smoothing::speedStep(Axis &axis, int32_t reported, double seconds, bool first) const {
    const double speed = (reported - axis.value) / seconds;
    axis.speed += (first ? 1.0 : alpha(settings_.derivativeCutoffHz, seconds)) * (speed - axis.speed);
}

}  // namespace elo::touch
