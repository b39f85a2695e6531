/*
 * Replays a stream of touches through the filter chain on a simulated clock and holds the result
 * against touch-downs and lifts worked out directly from the same input. One side, runAll, records
 * what leaves the chain, when, and after how many pushes; the other, contactsOf and
 * expectedTransitions, sees the whole stream at once and so needs no clock and holds nothing back.
 * checkInvariants brings the two together and turns each mismatch into a line of text. Input times
 * must not go back, because the differences between them are unsigned and would wrap.
 */
#include "filter_invariants.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <sstream>

namespace elo::touch::testing {
namespace {

// One unbroken stretch of touching reports, or several once expectedTransitions has joined them.
// Without a lift the input ended while still touching, and liftPoint is then just a default value.
struct Contact {
    uint64_t down = 0;
    std::optional<uint64_t> lift;
    uint64_t cameDown = 0;           // the touch-down, or the last coming back after a bounce
    std::vector<uint64_t> firstFew;  // the times of its first touching reports, up to four
    std::size_t touches = 0;         // its touching reports
    TouchPoint first;                // its first point
    TouchPoint liftPoint;            // the lift's own point
};

constexpr std::size_t kTouchDownCandidates = 4;  // the touch-down and up to three after it

// Cuts the input wherever the touching flag changes. A lifted report outside a contact changes
// nothing, so of several lifts in a row the first one's time and point count.
std::vector<Contact> contactsOf(const std::vector<TimedTouch> &input) {
    std::vector<Contact> contacts;
    bool inContact = false;
    for (const TimedTouch &touch : input) {
        if (touch.point.touching && !inContact) {
            // The count starts at 0 and the list of times empty because the block below adds this
            // same report to both.
            contacts.push_back({touch.micros, std::nullopt, touch.micros, {}, 0, touch.point, {}});
        } else if (!touch.point.touching && inContact) {
            contacts.back().lift = touch.micros;
            contacts.back().liftPoint = touch.point;
        }
        if (touch.point.touching) {
            Contact &c = contacts.back();
            ++c.touches;
            if (c.firstFew.size() < kTouchDownCandidates) {
                c.firstFew.push_back(touch.micros);
            }
        }
        inContact = touch.point.touching;
    }
    return contacts;
}

std::string describe(const TimedTouch &touch) {
    std::ostringstream text;
    text << "t=" << touch.micros << " (" << touch.point.x << ", " << touch.point.y << ", "
         << (touch.point.touching ? "touching" : "lifted") << ")";
    return text.str();
}

// The run, with for each event that left how many input events had been pushed by then.
struct Run {
    std::vector<Emitted> emitted;
    std::vector<std::size_t> pushedBefore;
    bool heldAfterEnd = false;
    bool stuck = false;
};

// For each event the chain is first woken for everything due up to and including that event's
// time, then given the event. Each output is stamped with the clock's time at which it left, which
// may be later than its own time.
Run runAll(const FilterSettings &settings, const std::vector<TimedTouch> &input, uint64_t endMicros) {
    FilterRun chain(settings);
    Run run;
    std::vector<TimedTouch> out;
    std::size_t pushed = 0;
    const auto take = [&](uint64_t at) {
        for (const TimedTouch &touch : out) {
            run.emitted.push_back({touch, at});
            run.pushedBefore.push_back(pushed);
        }
        out.clear();
    };
    const auto wakeUntil = [&](uint64_t now) {
        // As the tool's loop does: woken at each time the chain asks for, before the next event.
        for (std::optional<uint64_t> due = chain.wakeAt(); due && *due <= now; due = chain.wakeAt()) {
            chain.wake(*due, out);
            take(*due);
            const std::optional<uint64_t> after = chain.wakeAt();
            // Without progress this loop would never end. The return leaves only the lambda: the
            // rest of the input is still pushed, and the flag stays set for checkInvariants.
            if (after && *after <= *due) {
                run.stuck = true;  // woken when it asked, it still asks for that time
                return;
            }
        }
    };
    for (const TimedTouch &touch : input) {
        wakeUntil(touch.micros);
        chain.push(touch, out);
        // Counted before the outputs are taken, so an output caused by this event may be explained
        // by it, while those released by the wakes just before may not.
        ++pushed;
        take(touch.micros);
    }
    // What falls due by the end leaves under its own due time first, so finish only has to release
    // what may still be held then.
    wakeUntil(endMicros);
    chain.finish(endMicros, out);
    take(endMicros);
    run.heldAfterEnd = chain.wakeAt().has_value();
    return run;
}

}  // namespace

std::vector<Emitted> runChain(const FilterSettings &settings, const std::vector<TimedTouch> &input,
                              uint64_t endMicros) {
    return runAll(settings, input, endMicros).emitted;
}

std::vector<Transition> expectedTransitions(const FilterSettings &settings,
                                            const std::vector<TimedTouch> &input, uint64_t endMicros) {
    const uint64_t bounce = uint64_t{settings.debounce.bounceMs} * 1000;
    // Signed and 64 bits wide, like dx and dy, which can be negative and are squared below.
    const int64_t radius = settings.debounce.bounceRadius;
    std::vector<Contact> joined;
    for (const Contact &contact : contactsOf(input)) {
        if (!joined.empty() && joined.back().lift) {
            Contact &before = joined.back();
            const int64_t dx = int64_t{contact.first.x} - before.liftPoint.x;
            const int64_t dy = int64_t{contact.first.y} - before.liftPoint.y;
            // Both times are strict and the radius is inclusive. With a radius of 50, a return 30
            // across and 40 down gives 900 + 1600 = 2500 and still joins. A bounce time of 0 joins
            // nothing, since no unsigned difference is below 0.
            if (*before.lift - before.cameDown < bounce && contact.down - *before.lift < bounce &&
                dx * dx + dy * dy <= radius * radius) {
                before.lift = contact.lift;
                before.liftPoint = contact.liftPoint;
                // Only cameDown moves on; `down` keeps the first touch-down, from which the
                // shortest contact is measured. With a bounce time of 30 ms, a contact down at 0,
                // lifted at 10, back at 20 and lifted at 60 cannot join a touch-down at 70, as 60
                // - 20 is not below 30.
                before.cameDown = contact.down;
                before.touches += contact.touches;
                for (const uint64_t t : contact.firstFew) {
                    if (before.firstFew.size() < kTouchDownCandidates) {
                        before.firstFew.push_back(t);
                    }
                }
                continue;
            }
        }
        joined.push_back(contact);
    }
    std::vector<Transition> transitions;
    const uint64_t shortest = uint64_t{settings.debounce.minContactMs} * 1000;
    const uint64_t judged = uint64_t{settings.spike.holdMs} * 1000;
    const bool judging = settings.spike.distance > 0;
    for (const Contact &contact : joined) {
        // Measured after joining, so the pieces of a bouncing contact are not dropped one by one.
        // A contact without a lift is kept however short it is.
        if (contact.lift && *contact.lift - contact.down < shortest) {
            continue;
        }
        // One report alone, lifted before it was judged: a spike.
        if (judging && contact.lift && contact.touches == 1 && *contact.lift < contact.down + judged) {
            continue;
        }
        Transition down{true, contact.down, {}};
        if (judging) {  // the touch-down is one of its first reports, judged for a spike
            // firstFew is never empty, as contactsOf records the report that opened the contact;
            // that one is `down` itself and is left out here.
            down.alsoAt.assign(contact.firstFew.begin() + 1, contact.firstFew.end());
        }
        transitions.push_back(down);
        if (contact.lift) {
            transitions.push_back({false, *contact.lift, {}});
        } else if (settings.anyOn()) {
            transitions.push_back({false, endMicros, {}});
        }
    }
    return transitions;
}

// The two arguments are not interchangeable: alternative times are read from `expected` alone,
// which is why the equality of Transition would not do.
bool sameTransitions(const std::vector<Transition> &got, const std::vector<Transition> &expected) {
    if (got.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Transition &e = expected[i];
        const bool timeFits = got[i].micros == e.micros ||
                              std::find(e.alsoAt.begin(), e.alsoAt.end(), got[i].micros) != e.alsoAt.end();
        if (got[i].down != e.down || !timeFits) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> checkInvariants(const FilterSettings &settings, const std::vector<TimedTouch> &input,
                                         uint64_t endMicros) {
    const Run run = runAll(settings, input, endMicros);
    std::vector<std::string> failures;

    if (!settings.anyOn()) {
        std::vector<TimedTouch> output;
        for (const Emitted &emitted : run.emitted) {
            output.push_back(emitted.touch);
        }
        if (output != input) {
            failures.push_back("with every filter off the output differs from the input");
        }
    }

    std::vector<Transition> transitions;
    bool inContact = false;
    uint64_t contactFrom = 0;
    uint64_t lastMicros = 0;
    const uint64_t longest = settings.longestHoldMicros();
    for (std::size_t i = 0; i < run.emitted.size(); ++i) {
        const TimedTouch &touch = run.emitted[i].touch;
        const uint64_t at = run.emitted[i].atMicros;
        // Must be worked out before inContact is updated below, or a lift that ends a contact
        // would look like a stray one.
        const bool endsContact = !touch.point.touching && inContact;
        if (touch.point.touching != inContact) {
            transitions.push_back({touch.point.touching, touch.micros, {}});
            inContact = touch.point.touching;
            if (inContact) {
                contactFrom = touch.micros;
            }
        }
        if (touch.micros < lastMicros) {
            failures.push_back("time went back at " + describe(touch));
        }
        // Keeps the latest time seen, so after 100 and 80 a following 90 is reported as well.
        lastMicros = std::max(lastMicros, touch.micros);
        if (at < endMicros && at - touch.micros > longest) {
            failures.push_back("held " + std::to_string(at - touch.micros) + " us (at most " +
                               std::to_string(longest) + "): " + describe(touch));
        }
        const TouchPoint &p = touch.point;
        if (p.x < kAxisMin || p.x > kAxisMax || p.y < kAxisMin || p.y > kAxisMax) {
            failures.push_back("off the screen: " + describe(touch));
        }
        // The box of what the controller reported for this contact so far. A lift that ends no
        // contact is passed on as it came and must be one of the controller's events.
        if (!touch.point.touching && !endsContact) {
            if (std::find(input.begin(), input.end(), touch) == input.end()) {
                failures.push_back("a lift outside a contact that the controller never sent: " +
                                   describe(touch));
            }
            continue;
        }
        bool boxed = false;
        int32_t minX = kAxisMax, maxX = kAxisMin, minY = kAxisMax, maxY = kAxisMin;
        // Limited to the events pushed by the time this output left, so a point cannot be
        // justified by a report that came later.
        for (std::size_t j = 0; j < run.pushedBefore[i]; ++j) {
            const TimedTouch &reported = input[j];
            // contactFrom is the time of the touch-down that was let out, so reports before it,
            // such as spikes skipped at the start, do not widen the box.
            if (reported.micros < contactFrom || (touch.point.touching && !reported.point.touching)) {
                continue;
            }
            boxed = true;
            minX = std::min(minX, reported.point.x);
            maxX = std::max(maxX, reported.point.x);
            minY = std::min(minY, reported.point.y);
            maxY = std::max(maxY, reported.point.y);
        }
        // Without a single matching report the box is still inside out, and the point fails on
        // that alone.
        if (!boxed || p.x < minX || p.x > maxX || p.y < minY || p.y > maxY) {
            failures.push_back("a point the contact never came near: " + describe(touch));
        }
    }

    const std::vector<Transition> expected = expectedTransitions(settings, input, endMicros);
    if (!sameTransitions(transitions, expected)) {
        std::ostringstream text;
        text << "touch-downs and lifts differ: expected";
        for (const Transition &t : expected) {
            text << (t.down ? " down@" : " lift@") << t.micros;
            for (const uint64_t also : t.alsoAt) {
                text << "|" << also;
            }
        }
        text << ", got";
        for (const Transition &t : transitions) {
            text << (t.down ? " down@" : " lift@") << t.micros;
        }
        failures.push_back(text.str());
    }
    if (run.stuck) {
        failures.push_back("woken at the time it asked for, the chain kept holding what was due");
    }
    if (run.heldAfterEnd) {
        failures.push_back("something is still held after the end of the stream");
    }
    if (settings.anyOn() && inContact) {
        failures.push_back("a contact is left down after the end of the stream");
    }
    return failures;
}

}  // namespace elo::touch::testing
