// The simulator's resistive screen, without a terminal: the reports against the finger's true
// path they are drawn from, each kind of fault of such a screen where it belongs, the same seed
// giving the same reports, and the line plan carrying them with their pauses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "line_plan.h"
#include "simulator.h"
#include "wire.h"

namespace elo::testing {
namespace {

using sim::Gesture;
using sim::ReportKind;
using sim::TrueReport;

// The host's Y runs opposite to the raw Y of a report: a rawY of 1000 stands for 3096 in the
// host's frame.
constexpr int kYTurnOver = 4096;

double reportedY(const sim::Report &report) {
    return kYTurnOver - report.rawY;
}

// The gesture's finger points, in the host's frame, contact by contact.
std::vector<std::vector<std::pair<double, double>>> fingerPaths(Gesture gesture) {
    // One inner list per contact. A report without contact adds no point and only ends the current
    // list, so the next touching report opens a new one. That first touching report always runs
    // emplace_back before back() is used.
    std::vector<std::vector<std::pair<double, double>>> paths;
    bool inContact = false;
    for (const sim::Report &report : sim::gestureReports(gesture)) {
        const bool touching = (report.status & elo::kNoContactBit) == 0;
        if (touching && !inContact) {
            paths.emplace_back();
        }
        if (touching) {
            paths.back().push_back({report.x, reportedY(report)});
        }
        inContact = touching;
    }
    return paths;
}

struct ScreenCase {
    Gesture gesture;
    uint32_t seed;
};

class ResistiveScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// Replays the reports through a small state machine: walk the contact's path, rest at its last
// point, slide, lift, then on to the next contact. Each report kind is checked against the state
// it may appear in, and then moves that state on.
TEST_P(ResistiveScreenTest, FollowsTheGesturesPathWithEachFaultWhereItBelongs) {
    const sim::ResistiveScreen screen;
    const std::vector<TrueReport> reports =
        sim::resistiveReports(GetParam().gesture, screen, GetParam().seed);
    const auto paths = fingerPaths(GetParam().gesture);

    std::size_t contact = 0;
    std::size_t along = 0;  // the next point of the contact's path
    // Stays at -1 while the path is still being walked, so 0 can only mean that the rest is over.
    // With restReports at 2 it goes 2, 1, 0, and only then may a slide or the lift come.
    int restLeft = -1;      // reports at the last point once the path is walked
    int fading = 0;         // slide and spike reports since the rest ended
    bool touchDownNext = true;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const TrueReport &r = reports[i];
        SCOPED_TRACE("report " + std::to_string(i));
        // Guards the index below. After the last lift contact equals paths.size(), so a surplus
        // report stops the test here.
        ASSERT_LT(contact, paths.size());
        const auto &path = paths[contact];
        const double dx = r.report.x - r.trueX;
        const double dy = reportedY(r.report) - r.trueY;
        const bool afterBounce = i > 0 && reports[i - 1].kind == ReportKind::BounceLift;
        const bool afterContact = i > 0 && reports[i - 1].kind == ReportKind::Lift;
        // A pause stands exactly before the report that brings the finger back after a bounce or a
        // lift. The very first report has no predecessor and so must have none.
        EXPECT_EQ(r.pauseBefore.count() != 0, touchDownNext && (afterBounce || afterContact));
        if (afterContact) {
            EXPECT_GE(r.pauseBefore, std::chrono::milliseconds(screen.contactPauseMs));
        }
        switch (r.kind) {
            case ReportKind::Touch:
                EXPECT_LE(std::abs(dx), screen.jitter);
                EXPECT_LE(std::abs(dy), screen.jitter);
                // After a bounce the contact comes back as going on: only a contact's first report
                // is a touch-down.
                EXPECT_EQ(r.report.status,
                          touchDownNext && !afterBounce ? elo::kTouchDownBit : elo::kStreamBit);
                touchDownNext = false;
                if (along < path.size()) {
                    // Exact equality, without tolerance: the true position has to be the gesture's
                    // own point, and jitter may show only in the reported one.
                    EXPECT_EQ(r.trueX, path[along].first);
                    EXPECT_EQ(r.trueY, path[along].second);
                    // A bounce touches the first point twice.
                    if (!(along == 0 && i + 1 < reports.size() &&
                          reports[i + 1].kind == ReportKind::BounceLift)) {
                        ++along;
                    }
                    if (along == path.size()) {
                        restLeft = screen.restReports;
                    }
                } else {
                    // Fails when there are more touches than restReports at the last point, and
                    // also when a touch comes after the slide has begun, as restLeft is 0 by then.
                    ASSERT_GT(restLeft, 0);
                    --restLeft;
                    EXPECT_EQ(r.trueX, path.back().first);
                }
                break;
            case ReportKind::Spike:
                EXPECT_GE(std::hypot(dx, dy), screen.spikeDistance);
                EXPECT_EQ(r.report.status, elo::kStreamBit);
                // A spike during the walk or the rest is extra and leaves the counts alone. Once
                // the rest is over it takes the place of a slide report, so it must count towards
                // slideReports.
                if (restLeft == 0) {
                    ++fading;
                }
                break;
            case ReportKind::Slide:
                ASSERT_EQ(restLeft, 0) << "a slide only once the finger rests at its last point";
                ++fading;
                EXPECT_EQ(r.trueX, path.back().first);
                // fading is raised first, so the first slide must already be one step away. With a
                // slideStep of 100 and a jitter of 5, the third must be at least 290 away. Jitter
                // on both axes together shifts a point by at most about 1.41 times its size, which
                // the allowance of 2 covers.
                EXPECT_GE(std::hypot(dx, dy), screen.slideStep * fading - 2 * screen.jitter);
                break;
            case ReportKind::BounceLift:
                EXPECT_EQ(along, 0u);
                // The finger is truly still down although the report says there is no contact,
                // which is what tells a bounce from a lift.
                EXPECT_TRUE(r.fingerDown);
                EXPECT_NE(r.report.status & elo::kNoContactBit, 0);
                touchDownNext = true;
                break;
            case ReportKind::Lift:
                // A lift is accepted only after the complete rest and the full number of fading
                // reports. The true position is still the path's last point, however far the slide
                // has carried the reported one.
                EXPECT_EQ(restLeft, 0);
                EXPECT_EQ(fading, screen.slideReports);
                EXPECT_FALSE(r.fingerDown);
                EXPECT_EQ(r.report.status, elo::kNoContactBit);
                EXPECT_EQ(r.trueX, path.back().first);
                EXPECT_EQ(r.trueY, path.back().second);
                ++contact;
                along = 0;
                restLeft = -1;
                fading = 0;
                touchDownNext = true;
                break;
        }
    }
    // Catches reports that stop early: contact is raised only by a lift, so a missing contact or
    // one without its lift leaves the count short.
    EXPECT_EQ(contact, paths.size());
}

INSTANTIATE_TEST_SUITE_P(GesturesAndSeeds, ResistiveScreenTest,
                         ::testing::Values(ScreenCase{Gesture::Tap, 1}, ScreenCase{Gesture::Tap, 2},
                                           ScreenCase{Gesture::Tap, 3}, ScreenCase{Gesture::Stroke, 1},
                                           ScreenCase{Gesture::Stroke, 7}, ScreenCase{Gesture::Circle, 1},
                                           ScreenCase{Gesture::Circle, 99},
                                           ScreenCase{Gesture::Calibration, 1},
                                           ScreenCase{Gesture::Calibration, 5}));

bool sameReports(const std::vector<TrueReport> &a, const std::vector<TrueReport> &b) {
    // With both end iterators given, lists of different length compare as unequal instead of being
    // read past the end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TrueReport &x, const TrueReport &y) {
        return x.report.status == y.report.status && x.report.x == y.report.x &&
               x.report.rawY == y.report.rawY && x.kind == y.kind && x.pauseBefore == y.pauseBefore;
    });
}

TEST(ResistiveScreen, TheSameSeedGivesTheSameReportsAndAnotherSeedOthers) {
    const sim::ResistiveScreen screen;
    const auto first = sim::resistiveReports(Gesture::Circle, screen, 42);
    EXPECT_TRUE(sameReports(first, sim::resistiveReports(Gesture::Circle, screen, 42)));
    // A generator that ignored its seed would pass the check above but fail here.
    EXPECT_FALSE(sameReports(first, sim::resistiveReports(Gesture::Circle, screen, 43)));
}

TEST(ResistiveScreen, OverManySeedsEveryFaultShowsAndBouncesPauseWithinTheirRange) {
    const sim::ResistiveScreen screen;
    int bounces = 0;
    int spikesInContact = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const auto reports = sim::resistiveReports(Gesture::Stroke, screen, seed);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].kind == ReportKind::BounceLift) {
                ++bounces;
                // A bounce must be followed by another report, and the pause is read from that one
                // because pauseBefore belongs to the report it precedes.
                ASSERT_LT(i + 1, reports.size());
                EXPECT_GE(reports[i + 1].pauseBefore, std::chrono::milliseconds(screen.bouncePauseMinMs));
                EXPECT_LE(reports[i + 1].pauseBefore, std::chrono::milliseconds(screen.bouncePauseMaxMs));
            }
            // A touch after the spike proves that it fell in the walk or the rest, since no touch
            // follows once the fading has begun.
            if (reports[i].kind == ReportKind::Spike && i + 1 < reports.size() &&
                reports[i + 1].kind == ReportKind::Touch) {
                ++spikesInContact;
            }
        }
    }
    // The seeds are fixed, so the counts repeat from run to run. A bounce in every one of the 40
    // runs would give at least 40 and fail the upper bound, just as too few fail the lower.
    EXPECT_GT(bounces, 5);
    EXPECT_LT(bounces, 35);
    EXPECT_GT(spikesInContact, 10);
}

TEST(ResistiveScreen, TheLinePlanSendsEachReportAfterItsPause) {
    sim::Options options;
    options.gesture = Gesture::Tap;
    options.screen = sim::Screen::Resistive;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        options.seed = seed;
        // Drawn separately from the plan, with the same gesture, screen settings and seed; the
        // comparison works only because equal seeds give equal reports.
        const auto reports = sim::resistiveReports(options.gesture, options.resistive, seed);
        const auto plan = sim::planGesture(options);
        ASSERT_EQ(plan.size(), reports.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].bytes, sim::encodeReport(reports[i].report)) << i;
            EXPECT_EQ(plan[i].pauseBefore, reports[i].pauseBefore) << i;
        }
    }
}

TEST(ResistiveScreen, NamesMapBothWays) {
    for (const std::string &name : sim::screenNames()) {
        ASSERT_TRUE(sim::screenFromName(name)) << name;
    }
    EXPECT_EQ(sim::screenFromName("resistive"), sim::Screen::Resistive);
    EXPECT_EQ(sim::screenFromName("ideal"), sim::Screen::Ideal);
    // Names are matched with their case, and an unknown or empty name yields no screen.
    EXPECT_FALSE(sim::screenFromName("Resistive"));
    EXPECT_FALSE(sim::screenFromName(""));
}

}  // namespace
}  // namespace elo::testing
