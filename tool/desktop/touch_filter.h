// The filters between the turned and calibrated points and every output: pure code over timed
// touches, no clock and no I/O of its own.
//
//   touch --spike rejection--> lift --> debounce --> smoothing (One Euro) --> output
//
// Spike rejection comes first so that no other stage ever sees a spike. The lift handling comes
// before the debounce, which holds each lift back for the bounce time: the lift must reach it
// while the points of the fading pressure are still held. The debounce then decides what a
// contact is (a bounce joins two contacts into one), and the smoothing comes last so that it
// smooths only the points that will be shown, one contact at a time.
//
// A contact is a run of touching events; its first event is the touch-down and the non-touching
// event that ends it is the lift. A non-touching event outside a contact ends nothing and passes
// as it is. Every filter keeps the controller's time of each event, so a point held back goes out
// with the time it was touched. A stage that holds something says when it must be let go
// (wakeAt); the caller wakes the chain then, even when no further byte comes. The end of a stream
// lets go of everything held and, when a contact is still down, ends it with a lift at its last
// point.
//
// With every filter off the chain is empty and hands each event on unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "transform.h"

namespace elo::desktop {

struct TimedTouch {
    uint64_t micros = 0;  // the controller's time of the event, on the stream's clock
    TouchPoint point;
    friend bool operator==(const TimedTouch &, const TimedTouch &) = default;
};

// What a contact's lift or a bounce does; 0 turns each rule off.
struct DebounceSettings {
    // A lift followed by a touch-down less than this later is a bounce: the lift and that
    // touch-down are dropped and the contact goes on. Holds each lift back this long.
    uint32_t bounceMs = 0;
    // A contact (after bounces are joined) whose lift comes less than this after its touch-down
    // is dropped whole. Holds each touch-down back this long (and the bounce time on top when a
    // lift inside that time is waiting to be judged).
    uint32_t minContactMs = 0;
    friend bool operator==(const DebounceSettings &, const DebounceSettings &) = default;
};

struct SpikeSettings {
    // A point farther than this (controller units) from both the point before it and the point
    // after it, the point after it lying back towards the one before, is dropped. 0: off.
    uint32_t distance = 0;
    // A point that jumped is held until the next report, or this long at most.
    uint32_t holdMs = 0;
    friend bool operator==(const SpikeSettings &, const SpikeSettings &) = default;
};

struct LiftSettings {
    // While the contact rests, a point that leaves it by more than steadyRadius is held up to
    // holdMs: a lift within that time shows it was the pressure fading, and the held points are
    // dropped; otherwise they go out as the motion they were. 0: off.
    uint32_t holdMs = 0;
    uint32_t steadyRadius = 0;
    // A held point farther than this from the resting place is motion, not fading: it and the
    // points held before it go out at once. 0: held points wait for the hold time.
    uint32_t motionDistance = 0;
    friend bool operator==(const LiftSettings &, const LiftSettings &) = default;
};

// The One Euro filter: a low-pass filter whose cut-off rises with the speed,
//   cutoff = minCutoffHz + beta * |speed in units per second|,
// the speed itself taken through a low-pass filter at derivativeCutoffHz.
struct SmoothingSettings {
    double minCutoffHz = 0;  // 0: off
    double beta = 0;
    double derivativeCutoffHz = 1.0;
    friend bool operator==(const SmoothingSettings &, const SmoothingSettings &) = default;
};

struct FilterSettings {
    DebounceSettings debounce;
    SpikeSettings spike;
    LiftSettings lift;
    SmoothingSettings smoothing;

    // Every filter off: the events go out exactly as they came.
    static FilterSettings off() { return {}; }
    // The defaults of elo-touch (the README gives the measurements behind them).
    static FilterSettings defaults();
    bool anyOn() const;
    // The longest any event is held back from its own time, with these settings.
    uint64_t longestHoldMicros() const;
    friend bool operator==(const FilterSettings &, const FilterSettings &) = default;
};

class FilterStage;

// The stages in their order, run as one. Every call appends what leaves the chain to `out`, in
// order.
class FilterChain {
public:
    explicit FilterChain(const FilterSettings &settings);
    ~FilterChain();
    FilterChain(FilterChain &&) noexcept;
    FilterChain &operator=(FilterChain &&) noexcept;

    // An event from the controller. Whatever fell due by its time leaves first.
    void push(const TimedTouch &touch, std::vector<TimedTouch> &out);
    // The earliest time at which something held must leave, if anything is held.
    std::optional<uint64_t> wakeAt() const;
    // Lets go of what is due at `now`.
    void wake(uint64_t now, std::vector<TimedTouch> &out);
    // The end of the stream at `now`: everything held leaves, and a contact still down is ended
    // with a lift at its last point, at `now` or the time of that point, whichever is later.
    void finish(uint64_t now, std::vector<TimedTouch> &out);

    bool empty() const { return stages_.empty(); }

private:
    friend class Downstream;
    void feed(std::size_t stage, const TimedTouch &touch);
    void releaseDue(uint64_t now);

    std::vector<std::unique_ptr<FilterStage>> stages_;
    std::vector<TimedTouch> *out_ = nullptr;
    bool contactOut_ = false;  // the last event that left was touching
    TimedTouch lastOut_;
};

}  // namespace elo::desktop
