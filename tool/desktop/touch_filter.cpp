#include "touch_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace elo::desktop {

// The defaults, from the measurements on the simulator's resistive screen (the README has the
// figures): a bounce there leaves the screen for 18 to 31 ms, so 40 ms joins every one; spikes
// land 600 units or more from the finger while a fast stroke moves about 150 units a report, so
// 300 tells them apart, and a spike waits at most one report (20 ms covers the report interval of
// 10.4 ms with room for the line's pauses); the rest jitter stays within 17 units between two
// reports while the slide before a lift goes 35 units a report for three reports, so a resting
// finger leaving by 20 units is held up to 40 ms (the three reports of the slide and the lift)
// and let go at once beyond 150; and the smoothing's cut-off of 1 Hz with a beta of 0.005 and a
// derivative cut-off of 2 Hz gave the lowest error at rest whose lag along the stroke stays far
// below a report interval (2.8 ms at 14.6 units/ms).
FilterSettings FilterSettings::defaults() {
    FilterSettings settings;
    settings.spike = {.distance = 300, .holdMs = 20};
    settings.lift = {.holdMs = 40, .steadyRadius = 20, .motionDistance = 150};
    settings.debounce = {.bounceMs = 40, .minContactMs = 0};
    settings.smoothing = {.minCutoffHz = 1.0, .beta = 0.005, .derivativeCutoffHz = 2.0};
    return settings;
}

bool FilterSettings::anyOn() const {
    return debounce.bounceMs > 0 || debounce.minContactMs > 0 || spike.distance > 0 || lift.holdMs > 0 ||
           smoothing.minCutoffHz > 0;
}

uint64_t FilterSettings::longestHoldMicros() const {
    uint64_t millis = 0;
    millis += uint64_t{debounce.bounceMs} + debounce.minContactMs;
    if (spike.distance > 0) {
        millis += spike.holdMs;
    }
    millis += lift.holdMs;
    return millis * 1000;
}

// The stage after this one, as a stage sees it.
class Downstream {
public:
    Downstream(FilterChain &chain, std::size_t next) : chain_(chain), next_(next) {}
    void operator()(const TimedTouch &touch) const { chain_.feed(next_, touch); }

private:
    FilterChain &chain_;
    std::size_t next_;
};

class FilterStage {
public:
    virtual ~FilterStage() = default;
    virtual void take(const TimedTouch &touch, const Downstream &next) = 0;
    virtual std::optional<uint64_t> dueAt() const { return std::nullopt; }
    // Lets go of everything that is due at `now`.
    virtual void release(uint64_t now, const Downstream &next) { (void)now, (void)next; }
    // The end of the stream: lets go of everything held.
    virtual void finish(const Downstream &next) { (void)next; }
};

namespace {

uint64_t millisToMicros(uint32_t millis) {
    return uint64_t{millis} * 1000;
}

int64_t squaredDistance(const TouchPoint &a, const TouchPoint &b) {
    const int64_t dx = int64_t{a.x} - b.x;
    const int64_t dy = int64_t{a.y} - b.y;
    return dx * dx + dy * dy;
}

bool fartherThan(const TouchPoint &a, const TouchPoint &b, uint32_t distance) {
    return squaredDistance(a, b) > int64_t{distance} * distance;
}

// The lift as a filter that has moved the contact's points shows it: at the contact's last point
// sent, so the desktop never sees the finger jump away as it leaves.
TimedTouch liftAt(const TimedTouch &lift, const TouchPoint &where) {
    return {lift.micros, {where.x, where.y, false}};
}

// Bounces and short contacts. The rule, exactly:
//   - a lift followed by a touch-down less than bounceMs later is dropped with that touch-down,
//     and the touch-down's point goes on as a point of the contact;
//   - a contact so joined whose lift comes less than minContactMs after its touch-down is dropped
//     whole: touch-down, points and lift;
//   - a contact still down at the end of the stream is kept.
// A lift reported again while the first is held is the same lift and is dropped with it.
class Debounce final : public FilterStage {
public:
    explicit Debounce(const DebounceSettings &settings) : settings_(settings) {}

    void take(const TimedTouch &touch, const Downstream &next) override {
        if (touch.point.touching) {
            if (heldLift_) {  // a bounce: the contact goes on
                heldLift_.reset();
                inContact_ = true;
                contactPoint(touch, next);
            } else if (!inContact_) {
                inContact_ = true;
                if (settings_.minContactMs > 0) {
                    startHeld_ = true;
                    heldStart_.assign(1, touch);
                } else {
                    next(touch);
                }
            } else {
                contactPoint(touch, next);
            }
            return;
        }
        if (inContact_) {
            inContact_ = false;
            if (settings_.bounceMs > 0) {
                heldLift_ = touch;
            } else {
                endContact(touch, next);
            }
        } else if (!heldLift_) {
            next(touch);
        }
    }

    std::optional<uint64_t> dueAt() const override {
        std::optional<uint64_t> due;
        if (heldLift_) {
            due = heldLift_->micros + millisToMicros(settings_.bounceMs);
        }
        if (startHeld_ && (!heldLift_ || heldLift_->micros >= startEnds())) {
            due = due ? std::min(*due, startEnds()) : startEnds();
        }
        return due;
    }

    void release(uint64_t now, const Downstream &next) override {
        if (startHeld_ && (heldLift_ ? heldLift_->micros : now) >= startEnds()) {
            releaseStart(next);  // the contact has lasted long enough, whatever comes
        }
        if (heldLift_ && now >= heldLift_->micros + millisToMicros(settings_.bounceMs)) {
            const TimedTouch lift = *heldLift_;
            heldLift_.reset();
            endContact(lift, next);
        }
    }

    void finish(const Downstream &next) override {
        if (heldLift_) {
            const TimedTouch lift = *heldLift_;
            heldLift_.reset();
            endContact(lift, next);
        } else if (startHeld_) {
            releaseStart(next);
        }
    }

private:
    uint64_t startEnds() const { return heldStart_.front().micros + millisToMicros(settings_.minContactMs); }

    void contactPoint(const TimedTouch &touch, const Downstream &next) {
        if (startHeld_) {
            heldStart_.push_back(touch);
        } else {
            next(touch);
        }
    }

    void releaseStart(const Downstream &next) {
        startHeld_ = false;
        for (const TimedTouch &touch : heldStart_) {
            next(touch);
        }
        heldStart_.clear();
    }

    // The lift is final: no bounce can follow it any more.
    void endContact(const TimedTouch &lift, const Downstream &next) {
        if (startHeld_) {
            if (lift.micros < startEnds()) {
                startHeld_ = false;  // too short to be a touch: none of it goes out
                heldStart_.clear();
                return;
            }
            releaseStart(next);
        }
        next(lift);
    }

    DebounceSettings settings_;
    bool inContact_ = false;
    bool startHeld_ = false;
    std::vector<TimedTouch> heldStart_;  // the touch-down first
    std::optional<TimedTouch> heldLift_;
};

// A point farther than the distance from the last point sent is held until the next report: if
// that one is far from it too and lies back towards the last point, the held point was a spike and
// is dropped. The touch-down is never
// held (nothing comes before it to judge it by), and a point that jumped just before the lift is
// dropped: the pressure going is what throws a resistive screen's point away.
class SpikeRejection final : public FilterStage {
public:
    explicit SpikeRejection(const SpikeSettings &settings) : settings_(settings) {}

    void take(const TimedTouch &touch, const Downstream &next) override {
        if (!touch.point.touching) {
            if (inContact_) {
                inContact_ = false;
                held_.reset();
                next(liftAt(touch, last_.point));
            } else {
                next(touch);
            }
            return;
        }
        if (!inContact_) {
            inContact_ = true;
            send(touch, next);
            return;
        }
        if (held_) {
            // The finger went there if the next point stays near the held one, or goes on past
            // it; a spike is left behind, the next point far from it and back towards the last.
            const bool spike = far(touch, *held_) && squaredDistance(touch.point, last_.point) <
                                                         squaredDistance(touch.point, held_->point);
            if (!spike) {
                send(*held_, next);
            }
            held_.reset();
        }
        if (far(touch, last_)) {
            held_ = touch;
        } else {
            send(touch, next);
        }
    }

    std::optional<uint64_t> dueAt() const override {
        if (held_) {
            return held_->micros + millisToMicros(settings_.holdMs);
        }
        return std::nullopt;
    }

    void release(uint64_t now, const Downstream &next) override {
        if (held_ && now >= *dueAt()) {
            finish(next);
        }
    }

    void finish(const Downstream &next) override {
        if (held_) {
            const TimedTouch touch = *held_;
            held_.reset();
            send(touch, next);
        }
    }

private:
    bool far(const TimedTouch &a, const TimedTouch &b) const {
        return fartherThan(a.point, b.point, settings_.distance);
    }
    void send(const TimedTouch &touch, const Downstream &next) {
        last_ = touch;
        next(touch);
    }

    SpikeSettings settings_;
    bool inContact_ = false;
    TimedTouch last_;
    std::optional<TimedTouch> held_;
};

// A resistive screen's point slides as the finger's pressure fades, just before the lift. While
// the contact rests, a point that leaves the resting place is held back up to the hold time: a
// lift within it shows the points were the fading, and they never go out; otherwise they go out
// late, as the start of the motion they were. A point farther from the resting place than a fade
// slides (motionDistance) is motion at once and lets the held ones go with it. A contact that is
// already moving is not held, so a stroke is delayed, if at all, at its start only. The lift goes
// out at the last point sent.
class LiftHandling final : public FilterStage {
public:
    explicit LiftHandling(const LiftSettings &settings) : settings_(settings) {}

    void take(const TimedTouch &touch, const Downstream &next) override {
        if (!touch.point.touching) {
            if (inContact_) {
                inContact_ = false;
                held_.clear();  // the fading pressure, not motion
                next(liftAt(touch, anchor_.point));
            } else {
                next(touch);
            }
            return;
        }
        if (!inContact_) {
            inContact_ = true;
            atRest_ = true;
            anchor_ = touch;
            next(touch);
            return;
        }
        if (!held_.empty()) {
            held_.push_back(touch);
            if (settings_.motionDistance > 0 &&
                fartherThan(touch.point, anchor_.point, settings_.motionDistance)) {
                finish(next);  // farther than pressure fading slides: the finger moves
            }
            return;
        }
        const bool left = fartherThan(touch.point, anchor_.point, settings_.steadyRadius);
        const bool moves =
            settings_.motionDistance > 0 && fartherThan(touch.point, anchor_.point, settings_.motionDistance);
        if (atRest_ && left && !moves) {
            held_.assign(1, touch);
            return;
        }
        atRest_ = !left;
        anchor_ = touch;
        next(touch);
    }

    std::optional<uint64_t> dueAt() const override {
        if (!held_.empty()) {
            return held_.front().micros + millisToMicros(settings_.holdMs);
        }
        return std::nullopt;
    }

    void release(uint64_t now, const Downstream &next) override {
        if (!held_.empty() && now >= *dueAt()) {
            finish(next);
        }
    }

    void finish(const Downstream &next) override {
        if (held_.empty()) {
            return;
        }
        for (const TimedTouch &touch : held_) {
            next(touch);
        }
        anchor_ = held_.back();
        atRest_ = false;
        held_.clear();
    }

private:
    LiftSettings settings_;
    bool inContact_ = false;
    bool atRest_ = false;
    TimedTouch anchor_;  // the last point sent
    std::vector<TimedTouch> held_;
};

// The One Euro filter (Casiez, Roussel and Vogel, 2012) on each axis. A first-order low-pass
// filter whose smoothing factor for a step of te seconds at cut-off fc is
//   alpha = 1 / (1 + tau / te),  tau = 1 / (2 pi fc).
// The speed is the step from the last smoothed value over te, itself low-passed at the derivative
// cut-off; the cut-off for the value is minCutoff + beta * |speed|: a finger at rest is smoothed
// hard, a fast one hardly at all, so the lag stays small where it would be felt. Each contact
// starts afresh at its touch-down, which goes out as it came. The first reports of a contact are
// averaged evenly (the factor is at least 1/n for the n-th point of the contact): with the
// factor alone a resting finger would stay on its touch-down's own jitter for a long time, since
// a short tap hardly lasts the filter's time constant.
class Smoothing final : public FilterStage {
public:
    explicit Smoothing(const SmoothingSettings &settings) : settings_(settings) {}

    void take(const TimedTouch &touch, const Downstream &next) override {
        if (!touch.point.touching) {
            if (inContact_) {
                inContact_ = false;
                next(liftAt(touch, sent_));
            } else {
                next(touch);
            }
            return;
        }
        if (!inContact_) {
            inContact_ = true;
            x_ = Axis{static_cast<double>(touch.point.x), 0};
            y_ = Axis{static_cast<double>(touch.point.y), 0};
            points_ = 1;
            lastMicros_ = touch.micros;
            sent_ = touch.point;
            next(touch);
            return;
        }
        // Reports read together (one run of bytes, a loop that woke late) share a time, yet were
        // sent at least a report apart: the step is never taken for shorter than that, or a
        // finger moving in a late run would be smoothed as if it stood still. A clock that
        // stepped back counts as the shortest step too.
        const uint64_t step = touch.micros > lastMicros_ ? touch.micros - lastMicros_ : 0;
        lastMicros_ = std::max(lastMicros_, touch.micros);
        const double seconds = static_cast<double>(std::max<uint64_t>(step, kShortestStepMicros)) / 1e6;
        points_ = std::min(points_ + 1, kEvenPointsMax);
        const double even = 1.0 / static_cast<double>(points_);
        smooth(x_, touch.point.x, seconds, even);
        smooth(y_, touch.point.y, seconds, even);
        sent_ = {clampToAxis(x_.value), clampToAxis(y_.value), true};
        next({touch.micros, sent_});
    }

private:
    // A report is 10 bytes of 10 bits (8N1) on the controller's 9600-baud line.
    static constexpr uint64_t kShortestStepMicros = 10 * 10 * 1'000'000 / 9600;
    // Past this many points the even share is below any factor worth having.
    static constexpr uint32_t kEvenPointsMax = 1u << 20;

    struct Axis {
        double value;
        double speed;
    };

    static double alpha(double cutoffHz, double seconds) {
        const double tau = 1.0 / (2.0 * std::numbers::pi * cutoffHz);
        return 1.0 / (1.0 + tau / seconds);
    }

    void smooth(Axis &axis, int32_t raw, double seconds, double even) const {
        const double speed = (raw - axis.value) / seconds;
        axis.speed += alpha(settings_.derivativeCutoffHz, seconds) * (speed - axis.speed);
        const double cutoff = settings_.minCutoffHz + settings_.beta * std::abs(axis.speed);
        axis.value += std::max(alpha(cutoff, seconds), even) * (raw - axis.value);
    }

    SmoothingSettings settings_;
    bool inContact_ = false;
    Axis x_{0, 0};
    Axis y_{0, 0};
    uint64_t lastMicros_ = 0;
    uint32_t points_ = 0;  // of the contact so far
    TouchPoint sent_;
};

}  // namespace

FilterChain::FilterChain(const FilterSettings &settings) {
    if (settings.spike.distance > 0) {
        stages_.push_back(std::make_unique<SpikeRejection>(settings.spike));
    }
    if (settings.lift.holdMs > 0) {
        stages_.push_back(std::make_unique<LiftHandling>(settings.lift));
    }
    if (settings.debounce.bounceMs > 0 || settings.debounce.minContactMs > 0) {
        stages_.push_back(std::make_unique<Debounce>(settings.debounce));
    }
    if (settings.smoothing.minCutoffHz > 0) {
        stages_.push_back(std::make_unique<Smoothing>(settings.smoothing));
    }
}

FilterChain::~FilterChain() = default;
FilterChain::FilterChain(FilterChain &&) noexcept = default;
FilterChain &FilterChain::operator=(FilterChain &&) noexcept = default;

void FilterChain::feed(std::size_t stage, const TimedTouch &touch) {
    if (stage < stages_.size()) {
        stages_[stage]->take(touch, Downstream(*this, stage + 1));
        return;
    }
    out_->push_back(touch);
    contactOut_ = touch.point.touching;
    lastOut_ = touch;
}

void FilterChain::releaseDue(uint64_t now) {
    // In order: what one stage lets go of may fall due at once in the next.
    for (std::size_t stage = 0; stage < stages_.size(); ++stage) {
        const std::optional<uint64_t> due = stages_[stage]->dueAt();
        if (due && *due <= now) {
            stages_[stage]->release(now, Downstream(*this, stage + 1));
        }
    }
}

void FilterChain::push(const TimedTouch &touch, std::vector<TimedTouch> &out) {
    out_ = &out;
    releaseDue(touch.micros);
    feed(0, touch);
    releaseDue(touch.micros);
}

std::optional<uint64_t> FilterChain::wakeAt() const {
    std::optional<uint64_t> earliest;
    for (const auto &stage : stages_) {
        const std::optional<uint64_t> due = stage->dueAt();
        if (due && (!earliest || *due < *earliest)) {
            earliest = due;
        }
    }
    return earliest;
}

void FilterChain::wake(uint64_t now, std::vector<TimedTouch> &out) {
    out_ = &out;
    releaseDue(now);
}

void FilterChain::finish(uint64_t now, std::vector<TimedTouch> &out) {
    out_ = &out;
    for (std::size_t stage = 0; stage < stages_.size(); ++stage) {
        stages_[stage]->finish(Downstream(*this, stage + 1));
    }
    if (!stages_.empty() && contactOut_) {
        feed(stages_.size(), liftAt({std::max(now, lastOut_.micros), {}}, lastOut_.point));
    }
}

}  // namespace elo::desktop
