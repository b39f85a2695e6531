// What the filters promise over any stream of events, checked by running them as the tool
// does (FilterRun): a clock that wakes them at every time they ask for, each event pushed at its own
// time, the end of the stream at a given time. Shared by the seeded property test and the fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter_run.h"
#include "touch/filter_settings.h"

namespace elo::touch::testing {

// One event that left the chain, and the clock's time when it did.
struct Emitted {
    TimedTouch touch;
    uint64_t atMicros = 0;
};

// Runs `input` (times never going back) through a chain with `settings`, ending the stream at
// `endMicros` (not before the last event's time).
std::vector<Emitted> runChain(const FilterSettings &settings, const std::vector<TimedTouch> &input,
                              uint64_t endMicros);

// A touch-down or a lift, at its time. A touch-down judged for a spike may go out at one of the
// contact's next few reports instead (alsoAt): the first ones were spikes.
struct Transition {
    bool down = false;
    uint64_t micros = 0;
    std::vector<uint64_t> alsoAt;
    friend bool operator==(const Transition &, const Transition &) = default;
};

// The touch-downs and lifts the contact rule (touch/debounce.h) lets through, from the
// controller's events: the contacts joined across a bounce (a lift less than the bounce time
// after the contact came down, a touch-down less than the bounce time after it and within the
// bounce radius of the lift's point), then those (ended ones) shorter than the shortest contact
// dropped, and with a spike distance those of one report lifted within the spike hold time. A
// contact still down at the end gets its lift at the end, marked with `endMicros`.
std::vector<Transition> expectedTransitions(const FilterSettings &settings,
                                            const std::vector<TimedTouch> &input, uint64_t endMicros);

// Whether the touch-downs and lifts of a run are the expected ones.
bool sameTransitions(const std::vector<Transition> &got, const std::vector<Transition> &expected);

// Every broken promise, one line each; empty when the run kept them all:
//   - with every filter off, the output is the input, event for event;
//   - the touch-downs and lifts are exactly expectedTransitions, in order, with their times;
//   - every point is within 0..4095 and inside the box of the controller's points of its contact
//     up to the moment it left (for a lift, the contact's lift reports count as well);
//   - no event left later than longestHoldMicros after its own time, but at the end of the
//     stream; times never go back;
//   - after the end, nothing is held and no contact is left down.
std::vector<std::string> checkInvariants(const FilterSettings &settings, const std::vector<TimedTouch> &input,
                                         uint64_t endMicros);

}  // namespace elo::touch::testing
