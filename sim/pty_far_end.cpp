/*
 * Decides, from repeated looks at the host's input queue, when a hang-up may go ahead, and closes
 * the line.
 */
#include "pty_far_end.h"

#include "pseudo_terminal.h"

namespace elo::sim {

bool hostQueueEmpty(int slave) {
    int waiting = 0;
    // A failed look counts as not empty.
    return unreadBytes(slave, &waiting) && waiting == 0;
}

bool QuietWatch::heldFor(bool quiet, FarEndClock::time_point now) {
    if (!quiet) {
        quietSince_.reset();
        return false;
    }
    if (!quietSince_) {
        // The first quiet look starts the clock, so a period above zero needs a later look too.
        quietSince_ = now;
    }
    return now - *quietSince_ >= period_;
}

bool DrainingHangUp::due(int slave, bool nothingToWrite, FarEndClock::time_point now) {
    // Set once: wrote() restarts the quiet period but not this limit.
    if (!drainingSince_) {
        drainingSince_ = now;
    }
    // The host's queue is looked at only once nothing is left to write.
    return drained_.heldFor(nothingToWrite && hostQueueEmpty(slave), now) || now - *drainingSince_ >= limit_;
}

void hangUpLine(int &master, int &watch) {
    closeDescriptor(master);
    closeDescriptor(watch);
}

}  // namespace elo::sim
