// The resistive screen: the gesture's contacts as such a screen reports them, with the finger's
// true path beside each report.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "draw.h"
#include "name_table.h"
#include "simulator.h"
#include "wire.h"

namespace elo::sim {
namespace {

constexpr std::array<std::pair<const char *, Screen>, 4> kScreenNames = {{
    {"ideal", Screen::Ideal},
    {"resistive", Screen::Resistive},
    {"nonlinear", Screen::NonLinear},
    {"nonlinear-resistive", Screen::NonLinearResistive},
}};

// The host's frame and the raw report: x as it is, y turned over (kYTurnOver).
// Directions a fading point slides in, and a spike's tries to land far enough away.
constexpr std::array<std::pair<double, double>, 8> kSlideDirections = {{{1, 0},
                                                                        {0.7071, 0.7071},
                                                                        {0, 1},
                                                                        {-0.7071, 0.7071},
                                                                        {-1, 0},
                                                                        {-0.7071, -0.7071},
                                                                        {0, -1},
                                                                        {0.7071, -0.7071}}};
constexpr int kSpikeTries = 64;

struct Finger {
    double x;
    double y;
};

int onAxis(double value) {
    return std::clamp(static_cast<int>(std::lround(value)), 0, kAxisMax);
}

Report reportAt(uint8_t status, int x, int y) {
    return Report{status, static_cast<uint16_t>(x), static_cast<uint16_t>(kYTurnOver - y)};
}

// The gesture's contacts, each as the finger's points in the host's frame.
std::vector<std::vector<Finger>> contactsOf(Gesture gesture, const GestureSetting &setting) {
    // A report without contact ends the current contact and its position is dropped, since
    // ScreenDraw makes its own lift. A contact is added together with its first point, so none is
    // empty, which ScreenDraw::contact relies on.
    std::vector<std::vector<Finger>> contacts;
    bool inContact = false;
    for (const Report &report : gestureReports(gesture, setting)) {
        const bool touching = (report.status & kNoContactBit) == 0;
        if (touching) {
            if (!inContact) {
                contacts.emplace_back();
            }
            contacts.back().push_back(
                {static_cast<double>(report.x), static_cast<double>(kYTurnOver - report.rawY)});
        }
        inContact = touching;
    }
    return contacts;
}

// Turns finger paths into reports, taking every random choice from the one draw_. Adding, removing
// or reordering a draw therefore changes what the later ones get for the same seed.
class ScreenDraw {
public:
    ScreenDraw(const ResistiveScreen &screen, uint32_t seed) : screen_(screen), draw_(seed) {}

    // Appends one contact to out: a ghost now and then, the arrival with or without a bounce, the
    // rest of the path, and then either a moving lift or the rest, slide and lift. The points must
    // not be empty, as front() and back() are taken unchecked.
    void contact(const std::vector<Finger> &points, std::vector<TrueReport> &out, bool liftsMoving = false) {
        const Finger first = points.front();
        // The finger comes down a third of the pause between contacts after a ghost.
        const bool ghosted = screen_.ghostPercent > 0 && draw_.percent(screen_.ghostPercent);
        if (ghosted) {
            ghost(first, out);
        }
        // An index rather than a reference, because the reports pushed below may move the vector's
        // storage.
        const std::size_t down = out.size();
        if (draw_.percent(screen_.bouncePercent)) {
            arrive(kTouchDownBit, first, out);
            // The screen loses the contact here but the finger stays down, so the true side still
            // says it touches.
            out.push_back(TrueReport{reportAt(kNoContactBit, jittered(first.x), jittered(first.y)),
                                     ReportKind::BounceLift, first.x, first.y, true});
            const auto pause =
                std::chrono::milliseconds(draw_.between(static_cast<uint32_t>(screen_.bouncePauseMinMs),
                                                        static_cast<uint32_t>(screen_.bouncePauseMaxMs)));
            // The contact comes back: the controller reports it as going on, not as a new touch.
            const std::size_t back = out.size();
            arrive(kStreamBit, first, out);
            // The return may begin with a spike; the pause belongs before whichever report came
            // first.
            out[back].pauseBefore = pause;
        } else {
            arrive(kTouchDownBit, first, out);
        }
        if (ghosted) {
            // This comes on top of the pause the caller puts before the ghost. The division is
            // whole: a contactPauseMs of 100 gives 33 ms.
            out[down].pauseBefore += std::chrono::milliseconds(screen_.contactPauseMs / 3);
        }
        // The arrival has already reported point 0, so the path goes on from 1.
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (draw_.percent(screen_.spikePercent)) {
                spike(points[i], out);
                if (screen_.spikePairPercent > 0 && draw_.percent(screen_.spikePairPercent)) {
                    spike(points[i], out);
                }
            }
            // Spikes come in addition to the point's own report and do not replace it.
            touch(kStreamBit, points[i], out);
        }
        const Finger last = points.back();
        // A finger lifted while moving leaves no rest and no slide; the lift is reported around
        // its last point.
        if (liftsMoving) {
            out.push_back(TrueReport{reportAt(kNoContactBit, jittered(last.x), jittered(last.y)),
                                     ReportKind::Lift, last.x, last.y, false});
            return;
        }
        for (int i = 0; i < screen_.restReports; ++i) {
            touch(kStreamBit, last, out);
        }
        // One direction serves the whole slide. The reported point drifts away while the true
        // position stays at the last point.
        const auto [dx, dy] = kSlideDirections[draw_.below(kSlideDirections.size())];
        // One of the slide's reports is replaced by a spike, so their number stays the same. With
        // slideReports 4 and spikeAt 2, the reports lie 1 and 2 steps away, then comes the spike,
        // then one 4 steps away. Without a slide, -1 matches no index.
        const int spikeAt = screen_.slideReports > 0
                                ? static_cast<int>(draw_.below(static_cast<uint32_t>(screen_.slideReports)))
                                : -1;
        // These keep the last slid position for the lift below. A spike leaves them alone, so the
        // lift is not reported at the spike's place; without a slide the lift takes these first
        // values.
        int x = jittered(last.x);
        int y = jittered(last.y);
        for (int i = 0; i < screen_.slideReports; ++i) {
            if (i == spikeAt) {
                spike(last, out);
                continue;
            }
            const double slid = screen_.slideStep * (i + 1);
            x = jittered(last.x + dx * slid);
            y = jittered(last.y + dy * slid);
            out.push_back(TrueReport{reportAt(kStreamBit, x, y), ReportKind::Slide, last.x, last.y, true});
        }
        out.push_back(TrueReport{reportAt(kNoContactBit, x, y), ReportKind::Lift, last.x, last.y, false});
    }

private:
    int jittered(double value) {
        // A sigma above zero selects the normal spread, and screen_.jitter is then not used.
        if (screen_.jitterSigma > 0) {
            return onAxis(value + draw_.normal(screen_.jitterSigma));
        }
        return onAxis(value + draw_.within(screen_.jitter));
    }

    // The first report of a touch-down or a return: a spike now and then, then the finger.
    void arrive(uint8_t status, Finger at, std::vector<TrueReport> &out) {
        // Testing for zero first means that a screen without such spikes takes no draw here.
        if (screen_.downSpikePercent > 0 && draw_.percent(screen_.downSpikePercent)) {
            spike(at, out, status);
            // The spike has taken the arrival's status, so the finger's own report goes on as a
            // stream and a touch-down is not announced twice.
            status = kStreamBit;
        }
        touch(status, at, out);
    }

    // A contact of one spike and its lift, the finger not on the screen.
    void ghost(Finger near, std::vector<TrueReport> &out) {
        spike(near, out, kTouchDownBit);
        // spike() marks the finger as down, which is wrong for a ghost, so the mark is taken back.
        out.back().fingerDown = false;
        // This refers into out, so it must not be used after the push below, which may move the
        // storage. The lift repeats the spike's raw place, with y already turned over.
        const Report &thrown = out.back().report;
        out.push_back(TrueReport{Report{kNoContactBit, thrown.x, thrown.rawY}, ReportKind::Lift,
                                 out.back().trueX, out.back().trueY, false});
    }

    // The jitter goes into the report alone; the true position is kept exact beside it.
    void touch(uint8_t status, Finger at, std::vector<TrueReport> &out) {
        out.push_back(TrueReport{reportAt(status, jittered(at.x), jittered(at.y)), ReportKind::Touch, at.x,
                                 at.y, true});
    }

    // A report thrown far from the finger, which stays where it is.
    void spike(Finger at, std::vector<TrueReport> &out, uint8_t status = kStreamBit) {
        int x = 0;
        int y = 0;
        for (int tries = 0; tries < kSpikeTries; ++tries) {
            x = static_cast<int>(draw_.below(kAxisMax + 1));
            y = static_cast<int>(draw_.below(kAxisMax + 1));
            // The distance is a straight line in axis units. With the finger at (100, 100) and a
            // spikeDistance of 500, a try at (400, 500) is exactly 500 away and is taken. If no
            // try is far enough, the last one stands, so the loop ends for any distance.
            if (std::hypot(x - at.x, y - at.y) >= screen_.spikeDistance) {
                break;
            }
        }
        out.push_back(TrueReport{reportAt(status, x, y), ReportKind::Spike, at.x, at.y, true});
    }

    ResistiveScreen screen_;
    Draw draw_;
};

}  // namespace

std::vector<TrueReport> resistiveContactReports(const std::vector<ResistiveContact> &contacts,
                                                const ResistiveScreen &screen, uint32_t seed) {
    // One ScreenDraw serves all the contacts, so each goes on from the draws of the one before.
    // Making it anew inside the loop would restart the seed for every contact.
    ScreenDraw draw(screen, seed);
    std::vector<TrueReport> reports;
    for (const ResistiveContact &contact : contacts) {
        std::vector<Finger> points;
        for (const auto &[x, y] : contact.path) {
            points.push_back({x, y});
        }
        const std::size_t first = reports.size();
        draw.contact(points, reports, contact.liftsMoving);
        if (first < reports.size()) {
            // Each contact brings its own pause, the first one included. It goes before the
            // contact's first report, which is the ghost's spike when there is a ghost.
            reports[first].pauseBefore += std::chrono::milliseconds(contact.pauseBeforeMs);
        }
    }
    return reports;
}

std::optional<Screen> screenFromName(std::string_view name) {
    return valueOfName(kScreenNames, name);
}

std::vector<std::string> screenNames() {
    return namesOf(kScreenNames);
}

std::vector<TrueReport> resistiveReports(Gesture gesture, const ResistiveScreen &screen, uint32_t seed,
                                         const GestureSetting &setting) {
    ScreenDraw draw(screen, seed);
    std::vector<TrueReport> reports;
    for (const std::vector<Finger> &points : contactsOf(gesture, setting)) {
        const std::size_t first = reports.size();
        draw.contact(points, reports);
        // The screen's pause lies between contacts, so the first contact gets none.
        if (first > 0) {
            reports[first].pauseBefore += std::chrono::milliseconds(screen.contactPauseMs);
        }
    }
    return reports;
}

}  // namespace elo::sim
