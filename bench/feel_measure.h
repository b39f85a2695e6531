// What a user feels of the touch filters, measured against the finger's true path: the seeded
// gestures on the simulator's resistive screen (taps, presses, slow drags, drags, flicks,
// circles, double taps, two quick taps far apart; on clean, jittery, spiky, sliding and bouncing
// screens), and the figures of what came out of a run over them. The same cases and the same
// figures serve the pure chain (filter_bench) and the running tool on a pty (feel_probe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"
#include "touch/sample.h"

namespace elo::bench::feel {

// A report is 10 bytes of 10 bits at 9600 baud.
inline constexpr double kReportMicros = 10.0 * 10.0 * 1e6 / 9600.0;

// One report of a case: what the screen sent, when (on the case's clock, its first report at 0),
// the point the tool makes of it, and which of the case's true contacts it belongs to (-1: a
// ghost, no finger on the screen).
struct CaseReport {
    sim::TrueReport truth;
    uint64_t micros = 0;
    touch::TouchPoint point;
    int contact = -1;
    bool moving = false;       // the finger is elsewhere than at the contact's report before
    uint64_t stillSince = 0;   // since when the finger has been still where it is
    bool downSpike = false;    // a spike as the first report of a touch-down or a return
    bool pairedSpike = false;  // a spike next to another
};

struct Case {
    std::string gesture;
    std::string screen;
    uint32_t seed = 0;
    std::vector<CaseReport> reports;
    int trueContacts = 0;
    uint64_t secondGapMicros = 0;  // of the two-contact gestures: the pause between them
    uint64_t durationMicros = 0;   // the last report's time
};

// Every gesture on every screen, `seeds` seeds each.
std::vector<Case> makeCases(uint32_t seeds);

// One event that left the filters (or the tool): its point, the time of the report it came from
// on the case's clock (sourceMicros; a lift the chain made at the end of a stream has no report),
// and when it left, on the same clock.
struct Output {
    uint64_t sourceMicros = 0;
    uint64_t atMicros = 0;
    touch::TouchPoint point;
};

struct Figures {
    double contactsTrue = 0, contactsLost = 0, contactsInvented = 0, contactsSplit = 0, contactsMerged = 0;
    double downLatencyMedianMs = 0, downLatencyP95Ms = 0;
    // Of the touch-downs whose next report is the finger again (no spike first, no bounce's lift
    // next: those wait for the report that tells them apart), and their share of all.
    double downPlainLatencyP95Ms = 0, downPlainShare = 0;
    // The share of touch-downs out more than a report late, and of all touch-downs those that
    // need more than the next report to be judged, by why: the next report a bounce's lift, the
    // first report a spike, the next report a spike.
    double downLateShare = 0, downBounceShare = 0, downSpikeFirstShare = 0, downSpikeNextShare = 0;
    double liftLatencyMedianMs = 0, liftLatencyP95Ms = 0;
    double strokeLatencyP95Ms = 0, strokeLateShare = 0;  // share of moving points over 9 ms late
    double longestPauseMedianMs = 0;
    double restHeldShareSigma4 = 0, restHeldShareSigma8 = 0;  // rest points out more than 5 ms late
    double slowDragLagMs = 0, slowDragLagUnits = 0, flickLagMs = 0;
    double farTapsMerged = 0, farTaps = 0;
    // By the gap from the first tap's lift to the second's touch-down: 10-20, 20-40, 40-70 ms.
    double farTapsByGap[3] = {0, 0, 0}, farTapsMergedByGap[3] = {0, 0, 0};
    double spikesAtDown = 0, spikesPaired = 0, spikesSingle = 0, spikesGhost = 0;
    double liftErrorMoving = 0;
    double restRmsSigma4 = 0, restRmsSigma8 = 0;
    double circleStepMin = 0, circleStepMax = 0;  // clean screen, units between successive points
    // The slide before a lift: its points shown, of all; the lifts whose slide shows at all, of
    // all lifts with a slide.
    double slidesPassed = 0, slidePoints = 0, slidesShown = 0, slides = 0;
};

// The figures of a run: outputs[i] is what left for cases[i].
Figures measure(const std::vector<Case> &cases, const std::vector<std::vector<Output>> &outputs);

// The figures as name value lines, one a figure, for the README's table.
std::vector<std::pair<std::string, double>> figureRows(const Figures &figures);

}  // namespace elo::bench::feel
