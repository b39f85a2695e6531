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

class ScreenDraw {
public:
    ScreenDraw(const ResistiveScreen &screen, uint32_t seed) : screen_(screen), draw_(seed) {}

    void contact(const std::vector<Finger> &points, std::vector<TrueReport> &out) {
        const Finger first = points.front();
        if (draw_.percent(screen_.bouncePercent)) {
            touch(kTouchDownBit, first, out);
            out.push_back(TrueReport{reportAt(kNoContactBit, jittered(first.x), jittered(first.y)),
                                     ReportKind::BounceLift, first.x, first.y, true});
            const auto pause =
                std::chrono::milliseconds(draw_.between(static_cast<uint32_t>(screen_.bouncePauseMinMs),
                                                        static_cast<uint32_t>(screen_.bouncePauseMaxMs)));
            // The contact comes back: the controller reports it as going on, not as a new touch.
            touch(kStreamBit, first, out);
            out.back().pauseBefore = pause;
        } else {
            touch(kTouchDownBit, first, out);
        }
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (draw_.percent(screen_.spikePercent)) {
                spike(points[i], out);
            }
            touch(kStreamBit, points[i], out);
        }
        const Finger last = points.back();
        for (int i = 0; i < screen_.restReports; ++i) {
            touch(kStreamBit, last, out);
        }
        const auto [dx, dy] = kSlideDirections[draw_.below(kSlideDirections.size())];
        const int spikeAt = screen_.slideReports > 0
                                ? static_cast<int>(draw_.below(static_cast<uint32_t>(screen_.slideReports)))
                                : -1;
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
    int jittered(double value) { return onAxis(value + draw_.within(screen_.jitter)); }

    void touch(uint8_t status, Finger at, std::vector<TrueReport> &out) {
        out.push_back(TrueReport{reportAt(status, jittered(at.x), jittered(at.y)), ReportKind::Touch, at.x,
                                 at.y, true});
    }

    // A report thrown far from the finger, which stays where it is.
    void spike(Finger at, std::vector<TrueReport> &out) {
        int x = 0;
        int y = 0;
        for (int tries = 0; tries < kSpikeTries; ++tries) {
            x = static_cast<int>(draw_.below(kAxisMax + 1));
            y = static_cast<int>(draw_.below(kAxisMax + 1));
            if (std::hypot(x - at.x, y - at.y) >= screen_.spikeDistance) {
                break;
            }
        }
        out.push_back(TrueReport{reportAt(kStreamBit, x, y), ReportKind::Spike, at.x, at.y, true});
    }

    ResistiveScreen screen_;
    Draw draw_;
};

}  // namespace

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
        if (first > 0) {
            reports[first].pauseBefore += std::chrono::milliseconds(screen.contactPauseMs);
        }
    }
    return reports;
}

}  // namespace elo::sim
