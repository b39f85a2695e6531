// What every far end of a pseudo-terminal line (the controller simulator, the
// tests' scripted far end) does the same way: tell when the host has read
// everything sent, and let a hang-up wait for that.
//
// A pseudo-terminal throws away what the host has not read yet when its far
// side closes, so a hang-up waits until the host has drained the line, or a
// limit has passed. The host's reads wake nobody at the far end: the host's
// input queue is looked at, and the host has drained the line once it stayed
// empty for a quiet period (a byte on its way into the queue counted, see
// unreadBytes).
#ifndef ELO_SIM_PTY_FAR_END_H
#define ELO_SIM_PTY_FAR_END_H

#include <chrono>
#include <optional>

namespace elo::sim {

using FarEndClock = std::chrono::steady_clock;

// Whether the host's end of the line, `slave`, holds no byte that it has not
// read, the bytes still on their way into its queue counted.
bool hostQueueEmpty(int slave);

// Whether something has stayed so for a whole period: each look says whether
// it is so now, and the period counts from the first of an unbroken run of
// looks that say it is.
class QuietWatch {
public:
    explicit QuietWatch(FarEndClock::duration period) : period_(period) {}

    bool heldFor(bool quiet, FarEndClock::time_point now);
    // The run is broken (a byte was written).
    void reset() { quietSince_.reset(); }

private:
    FarEndClock::duration period_;
    std::optional<FarEndClock::time_point> quietSince_;
};

// A hang-up waiting for the host to drain the line: due once nothing is left
// to write and the host's queue stayed empty for the quiet period, or once the
// limit has passed since the first look.
class DrainingHangUp {
public:
    DrainingHangUp(FarEndClock::duration quiet, FarEndClock::duration limit)
        : drained_(quiet), limit_(limit) {}

    bool due(int slave, bool nothingToWrite, FarEndClock::time_point now);
    // A byte went out: the quiet period starts again.
    void wrote() { drained_.reset(); }

private:
    QuietWatch drained_;
    FarEndClock::duration limit_;
    std::optional<FarEndClock::time_point> drainingSince_;
};

// Takes the line away: closing the master is what hangs up the host's side;
// the watch on the device goes with it. Both are marked closed.
void hangUpLine(int &master, int &watch);

}  // namespace elo::sim

#endif  // ELO_SIM_PTY_FAR_END_H
