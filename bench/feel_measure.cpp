/*
 * Builds simulated touch gestures on disturbed screens and scores how faithfully a processed
 * stream of touches reproduces them. makeCases expands each screen, gesture and seed into a Case,
 * whose reports carry both what the screen sent and what the finger truly did. The caller turns
 * those reports into Outputs, one list per case in the same order, and hands both to measure.
 * There measureCase links each Output to its report through sourceMicros, groups outputs into
 * contacts and adds counts to Figures and raw samples to Gathered. Once all cases are in, measure
 * reduces the samples to percentiles, means and shares, and figureRows gives them names.
 */
#include "feel_measure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "touch/transform.h"

namespace elo::bench::feel {
namespace {

using sim::ReportKind;
using sim::ResistiveContact;
using sim::ResistiveScreen;
using Path = std::vector<std::pair<double, double>>;

// The middle of an axis of 4096 units, on which the moving gestures and the far taps are centred.
constexpr double kCentre = 2048;
// Unit vectors 45 degrees apart, so a step along any of them covers its full length, diagonals
// included.
constexpr double kDirections[8][2] = {{1, 0},  {0.7071, 0.7071},   {0, 1},  {-0.7071, 0.7071},
                                      {-1, 0}, {-0.7071, -0.7071}, {0, -1}, {0.7071, -0.7071}};

// The gestures' own draws (where, which way): plain modulo over the standard engine, the same
// everywhere.
class Where {
public:
    // The seed alone fixes the stream of draws. Each draw advances the engine, so adding, removing
    // or reordering one changes every later draw of that gesture.
    explicit Where(uint32_t seed) : engine_(seed * 7919u + 17u) {}
    // Both ends are included for whole-number bounds: within(-20, 20) picks one of 41 values from
    // -20 to 20. The remainder is unsigned and becomes a double before low is added, so a negative
    // low works; high must not be below low.
    double within(double low, double high) {
        return low + static_cast<double>(engine_() % static_cast<uint32_t>(high - low + 1));
    }
    const double *direction() { return kDirections[engine_() % 8]; }

private:
    std::mt19937 engine_;
};

// The parentheses pick the vector's count-and-value constructor: the same point repeated once per
// report.
Path still(double x, double y, int reports) {
    return Path(static_cast<std::size_t>(reports), {x, y});
}

// A straight path of `reports` points, `step(i)` units from point i to i + 1, centred on the
// screen's centre give or take `spread`.
template <typename Step>
Path line(Where &where, int reports, Step step, double spread) {
    // The total length has to be known before the first point is placed, as the path starts half
    // of it back from its middle. N points make N - 1 steps: the flick's ten points take nine
    // steps from 40 to 280 units, 1440 in all, so it starts 720 units before its middle.
    const double *d = where.direction();
    double length = 0;
    for (int i = 0; i + 1 < reports; ++i) {
        length += step(i);
    }
    double x = kCentre + where.within(-spread, spread) - d[0] * length / 2;
    double y = kCentre + where.within(-spread, spread) - d[1] * length / 2;
    Path path;
    // The step taken after the last point is computed but reaches no point, so it does not count
    // towards the length above.
    for (int i = 0; i < reports; ++i) {
        path.push_back({x, y});
        x += d[0] * step(i);
        y += d[1] * step(i);
    }
    return path;
}

// What the finger does in one case. secondGapMicros is the time from the first contact's lift to
// the second's first report, and stays 0 for gestures of a single contact.
struct Gesture {
    std::vector<ResistiveContact> contacts;
    uint64_t secondGapMicros = 0;
};

// x and y are drawn before the name is looked at, so each gesture's further draws come after these
// two even where it does not use them. A name that matches none of the branches gets the far taps.
Gesture gestureOf(const std::string &name, uint32_t seed) {
    Where where(seed);
    const double x = where.within(600, 3500);
    const double y = where.within(600, 3500);
    if (name == "tap") {
        return {{{still(x, y, 5)}}};
    }
    if (name == "press") {
        return {{{still(x, y, 60)}}};
    }
    if (name == "slow-drag") {  // 10 units a report: about 1 unit/ms
        return {{{line(
            where, 60, [](int) { return 10.0; }, 800)}}};
    }
    if (name == "drag") {  // 100 units a report
        return {{{line(
            where, 24, [](int) { return 100.0; }, 500)}}};
    }
    if (name == "flick") {  // from 40 to 310 units a report, the finger leaving as it moves
        return {{{line(
                      where, 10, [](int i) { return 40.0 + 30.0 * i; }, 500),
                  0, true}}};
    }
    // The 49th point falls on the first again, closing the circle. Neighbouring points are 2 *
    // 1536 * sin(pi / 48), about 201 units, apart, which is the even step the circle figures can
    // be held against.
    if (name == "circle") {  // 48 steps of 200 units round the centre, leaving as it moves
        Path path;
        const double start = where.within(0, 47);
        for (int i = 0; i <= 48; ++i) {
            const double angle = 2 * 3.14159265358979 * (start + i) / 48;
            path.push_back({kCentre + 1536 * std::cos(angle), kCentre + 1536 * std::sin(angle)});
        }
        return {{{path, 0, true}}};
    }
    if (name == "double-tap") {  // the second 60 to 150 ms after the first, within 20 units of it
        // The pause is in milliseconds and comes on top of the one report interval that passes
        // anyway, so the gap recorded for the case is the sum of the two.
        const int pause = static_cast<int>(where.within(50, 140));
        return {{{still(x, y, 5)}, {still(x + where.within(-20, 20), y + where.within(-20, 20), 5), pause}},
                static_cast<uint64_t>((pause + kReportMicros / 1000) * 1000)};
    }
    // far-taps: two taps 1200 units apart, the second 10 to 70 ms after the first's lift (a
    // bounce's pause and far beyond it), the first of them 2 to 5 reports long: young enough to
    // be a bounce's candidate.
    const int pause = static_cast<int>((seed * 13u) % 61u);  // every seed a gap of its own
    // The far taps' pause above is computed from the seed, not drawn: 13 and 61 share no factor,
    // so 61 seeds in a row cover each pause from 0 to 60 ms once. Seed 1 gives 13 ms, seed 5 gives
    // 65 % 61 = 4 ms.
    const int first = static_cast<int>(where.within(2, 5));
    const double *d = where.direction();
    // The taps sit 600 units either side of the centre along the drawn direction, which keeps both
    // on the screen whichever direction it is.
    const double fx = kCentre - d[0] * 600;
    const double fy = kCentre - d[1] * 600;
    return {{{still(fx, fy, first)}, {still(fx + d[0] * 1200, fy + d[1] * 1200, 5), pause}},
            static_cast<uint64_t>((pause + kReportMicros / 1000) * 1000)};
}

const char *const kGestures[] = {"tap",   "press",  "slow-drag",  "drag",
                                 "flick", "circle", "double-tap", "far-taps"};

// Bounces, spikes, rests and slides are switched off first and each name turns on its own
// disturbance, so a bad figure points to one cause. Apart from "clean", the screens keep some
// jitter: the simulator's default, or the sigma set here.
ResistiveScreen screenOf(const std::string &name) {
    ResistiveScreen s;
    s.bouncePercent = 0;
    s.spikePercent = 0;
    s.restReports = 0;
    s.slideReports = 0;
    if (name == "clean") {
        s.jitter = 0;
    } else if (name == "sigma4") {
        s.jitterSigma = 4;
    } else if (name == "sigma8") {
        s.jitterSigma = 8;
    } else if (name == "spiky") {
        s.spikePercent = 8;
        s.downSpikePercent = 25;
        s.spikePairPercent = 30;
        s.ghostPercent = 10;
    } else if (name == "sliding") {
        s.restReports = 5;
        s.slideReports = 3;
    } else if (name == "bouncing") {
        s.bouncePercent = 50;
    }
    return s;
}

const char *const kScreens[] = {"clean", "sigma4", "sigma8", "spiky", "sliding", "bouncing"};

// A ghost is a spike reported while no finger is down, together with the lift that directly
// follows it. The lift has to be included: caseOf would otherwise take it for the start of a new
// true contact, and the count of contacts would be one too high.
bool isGhost(const std::vector<sim::TrueReport> &reports, std::size_t i) {
    const auto ghostSpike = [&](std::size_t k) {
        return reports[k].kind == ReportKind::Spike && !reports[k].fingerDown;
    };
    return ghostSpike(i) || (reports[i].kind == ReportKind::Lift && i > 0 && ghostSpike(i - 1));
}

// Replays the simulator's reports on a clock and notes for each what the finger was really doing.
// The result depends on nothing but the three arguments, so a case can be made again from its
// names and seed.
Case caseOf(const std::string &gesture, const std::string &screen, uint32_t seed) {
    const Gesture made = gestureOf(gesture, seed);
    const std::vector<sim::TrueReport> truth =
        sim::resistiveContactReports(made.contacts, screenOf(screen), seed);
    Case c{gesture, screen, seed, {}, 0, made.secondGapMicros, 0};
    // One interval before zero, so that a first report without a pause lands at time 0.
    double micros = -kReportMicros;
    int contact = -1;
    bool lifted = true;
    int previous = -1;  // the contact's report before
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const sim::TrueReport &t = truth[i];
        // Each report comes one interval after the one before it, plus any pause the gesture put
        // there.
        micros += kReportMicros + static_cast<double>(t.pauseBefore.count());
        // The raw y axis runs the other way, so it is mirrored here: a rawY of 1000 becomes 3096.
        // The last field is 1 while status bit 0x04 is clear and 0 once it is set.
        const TouchEvent event = {6, 52, t.report.x, static_cast<uint16_t>(4096 - t.report.rawY),
                                  static_cast<uint16_t>((t.report.status & 0x04) == 0 ? 1 : 0)};
        CaseReport r{t, static_cast<uint64_t>(std::lround(micros)), touch::TouchTransform{}.apply(event)};
        const bool ghost = isGhost(truth, i);
        if (!ghost) {
            // A contact opens with the first report after a Lift. A BounceLift does not set
            // lifted, so a touch that bounces stays one true contact, and an output that breaks it
            // in two is counted as a split.
            if (lifted) {
                ++contact;
                previous = -1;
            }
            lifted = t.kind == ReportKind::Lift;
            r.contact = contact;
            // Points into c.reports, which the push_back at the end of the loop may move, so it is
            // looked up afresh from the index for each report.
            const CaseReport *before =
                previous >= 0 ? &c.reports[static_cast<std::size_t>(previous)] : nullptr;
            // Judged by the finger's true position, so jitter alone does not count as movement.
            // The first report of a contact has nothing to compare with and counts as still.
            r.moving = before && (before->truth.trueX != t.trueX || before->truth.trueY != t.trueY);
            // A still report inherits the time from the one before it, so a whole rest shares the
            // time it began; a moving report starts again at its own time.
            r.stillSince = before && !r.moving ? before->stillSince : r.micros;
            const bool arrival = !before || before->truth.kind == ReportKind::BounceLift;
            r.downSpike = t.kind == ReportKind::Spike && arrival;
            r.pairedSpike = t.kind == ReportKind::Spike && before && before->truth.kind == ReportKind::Spike;
            // The first spike of a pair cannot know that a second follows, so it is marked from
            // here, one report later.
            if (r.pairedSpike) {
                c.reports[static_cast<std::size_t>(previous)].pairedSpike = true;
            }
            // The index this report is about to take, which is why it is set before the push_back.
            previous = static_cast<int>(c.reports.size());
        }
        c.reports.push_back(r);
    }
    c.trueContacts = contact + 1;
    c.durationMicros = c.reports.back().micros;
    return c;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

double mean(const std::vector<double> &values) {
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Where the finger of `contact` is at `micros`, and its speed (units per ms) and direction.
struct FingerNow {
    double x, y, vx, vy;
};
// Takes the true position as a straight line between reports, leaving spikes out. With reports at
// 0 ms, x = 1000, and at 10 ms, x = 1100, the finger at 4 ms is at 1040 with a speed of 10 units
// per ms. The contact must have at least one report that is not a spike; the caller passes the
// contact of a Touch report, which ensures it.
FingerNow fingerAt(const Case &c, int contact, uint64_t micros) {
    const std::vector<CaseReport> &r = c.reports;
    std::size_t i = 0;
    std::size_t first = r.size();
    for (std::size_t k = 0; k < r.size(); ++k) {
        if (r[k].contact != contact || r[k].truth.kind == ReportKind::Spike) {
            continue;
        }
        first = std::min(first, k);
        // Keeps the latest report at or before the time asked for. The second condition falls back
        // to the contact's first report when the time lies before it.
        if (r[k].micros <= micros || k == first) {
            i = k;
        }
    }
    std::size_t next = i + 1;
    while (next < r.size() && r[next].contact == contact && r[next].truth.kind == ReportKind::Spike) {
        ++next;
    }
    std::size_t from = i;
    std::size_t to = next;
    if (to >= r.size() || r[to].contact != contact) {  // the last: its speed from the one before
        to = i;
        from = i;
        // Walks back from the report before i down to the contact's first. If none is found, from
        // and to stay equal, dt is 0 and the speed comes out as 0 rather than a division by zero.
        for (std::size_t k = i; k-- > first;) {
            if (r[k].contact == contact && r[k].truth.kind != ReportKind::Spike) {
                from = k;
                break;
            }
        }
    }
    const double dt = static_cast<double>(r[to].micros) - static_cast<double>(r[from].micros);
    const double vx = dt > 0 ? (r[to].truth.trueX - r[from].truth.trueX) / (dt / 1000) : 0;
    const double vy = dt > 0 ? (r[to].truth.trueY - r[from].truth.trueY) / (dt / 1000) : 0;
    double x = r[i].truth.trueX;
    double y = r[i].truth.trueY;
    // Past the contact's last report the finger stays where it was, though it keeps its last
    // speed. Between two reports the time is capped at dt, so the position never runs beyond the
    // next report.
    if (to != i && micros > r[i].micros) {
        const double ms = std::min(static_cast<double>(micros - r[i].micros), dt) / 1000;
        x += vx * ms;
        y += vy * ms;
    }
    return {x, y, vx, vy};
}

// One contact as the output shows it, from a touching output to the lift that ends it. The set is
// ordered, so its first and last entries are the earliest and latest true contacts this one
// covers.
struct OutContact {
    std::vector<std::size_t> events;  // indices into the case's outputs
    std::set<int> trueContacts;
    bool lifted = false;
};

// Samples and counters pooled over all cases. Percentiles and shares are taken from the pool at
// the end, as those of single cases could not be averaged into the same figures.
struct Gathered {
    std::vector<double> down, downPlain, lift, stroke, pauses, slowLagMs, slowLagUnits, flickLagMs, liftErr,
        steps;
    double downLate = 0, downBounce = 0, downSpikeFirst = 0, downSpikeNext = 0;
    double strokeLate = 0, restHeld4 = 0, rest4 = 0, restHeld8 = 0, rest8 = 0;
    double sq4 = 0, n4 = 0, sq8 = 0, n8 = 0;
};

bool movingGesture(const std::string &g) {
    return g == "slow-drag" || g == "drag" || g == "flick" || g == "circle";
}

// Adds one case to f and g. The outputs have to be in time order, and none may be sent before its
// own source time, as the delays are unsigned differences.
void measureCase(const Case &c, const std::vector<Output> &out, Figures &f, Gathered &g) {
    std::map<uint64_t, std::size_t> at;
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
        at[c.reports[i].micros] = i;
    }
    // Gives null for an output whose source time matches no report; the uses below check for it.
    const auto sourceOf = [&](const Output &o) -> const CaseReport * {
        const auto found = at.find(o.sourceMicros);
        return found == at.end() ? nullptr : &c.reports[found->second];
    };
    std::vector<OutContact> contacts;
    std::set<int> slideShown;  // the true contacts whose slide shows
    bool in = false;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const Output &o = out[k];
        // Lifts that arrive while no contact is open are dropped, so contacts.back() below has a
        // contact to refer to.
        if (!o.point.touching && !in) {
            continue;
        }
        if (o.point.touching && !in) {
            contacts.emplace_back();
        }
        in = o.point.touching;
        OutContact &oc = contacts.back();
        oc.events.push_back(k);
        oc.lifted = !in;
        const CaseReport *src = sourceOf(o);
        // Spikes do not tie an output contact to a finger. One that holds nothing but spikes
        // therefore keeps an empty set and counts as invented.
        if (o.point.touching && src && src->contact >= 0 && src->truth.kind != ReportKind::Spike) {
            oc.trueContacts.insert(src->contact);
        }
        if (o.point.touching && src && src->truth.kind == ReportKind::Spike) {
            // The four conditions exclude each other, so each spike let through is counted once.
            // One at a touch-down counts there even if it is also part of a pair.
            f.spikesGhost += src->contact < 0 ? 1 : 0;
            f.spikesAtDown += src->contact >= 0 && src->downSpike ? 1 : 0;
            f.spikesPaired += src->contact >= 0 && !src->downSpike && src->pairedSpike ? 1 : 0;
            f.spikesSingle += src->contact >= 0 && !src->downSpike && !src->pairedSpike ? 1 : 0;
        }
        if (o.point.touching && src && src->truth.kind == ReportKind::Slide) {
            ++f.slidesPassed;
            slideShown.insert(src->contact);
        }
    }
    // How many output contacts show each true contact: 0 means lost, 1 means kept whole, and n
    // above 1 adds n - 1 splits.
    std::vector<int> seen(static_cast<std::size_t>(c.trueContacts), 0);
    bool merged = false;
    for (const OutContact &oc : contacts) {
        if (oc.trueContacts.empty()) {
            ++f.contactsInvented;
            continue;
        }
        if (oc.trueContacts.size() > 1) {
            f.contactsMerged += static_cast<double>(oc.trueContacts.size() - 1);
            merged = true;
        }
        for (const int id : oc.trueContacts) {
            ++seen[static_cast<std::size_t>(id)];
        }
        const int first = *oc.trueContacts.begin();
        const int last = *oc.trueContacts.rbegin();
        // Only the first output contact that shows a true contact is timed. The later pieces of a
        // split would otherwise pass for very late touch-downs.
        if (seen[static_cast<std::size_t>(first)] == 1) {
            for (const CaseReport &r : c.reports) {
                if (r.contact == first) {
                    // Measured from the contact's first report, even if that was a spike, to the
                    // moment the first output was sent. Each time is made a double before
                    // subtracting, so the difference cannot wrap.
                    const double late = static_cast<double>(out[oc.events.front()].atMicros) / 1000 -
                                        static_cast<double>(r.micros) / 1000;
                    g.down.push_back(late);
                    // A touch-down the next report confirms: the finger's first report, then
                    // the finger again (not a spike, not a bounce's lift).
                    const std::size_t i = static_cast<std::size_t>(&r - c.reports.data());
                    const bool plain = r.truth.kind == ReportKind::Touch && i + 1 < c.reports.size() &&
                                       c.reports[i + 1].truth.kind == ReportKind::Touch;
                    if (plain) {
                        g.downPlain.push_back(late);
                    }
                    // The counters below sort touch-downs by what disturbed them: a bounce after
                    // the first report, a spike as the first, or a spike as the second. A
                    // touch-down falls into one of these at most.
                    const ReportKind next =
                        i + 1 < c.reports.size() ? c.reports[i + 1].truth.kind : ReportKind::Lift;
                    g.downLate += late > kReportMicros / 1000 + 0.5 ? 1 : 0;
                    g.downBounce +=
                        r.truth.kind == ReportKind::Touch && next == ReportKind::BounceLift ? 1 : 0;
                    g.downSpikeFirst += r.truth.kind == ReportKind::Spike ? 1 : 0;
                    g.downSpikeNext += r.truth.kind == ReportKind::Touch && next == ReportKind::Spike ? 1 : 0;
                    break;
                }
            }
        }
        if (oc.lifted) {
            const Output &lift = out[oc.events.back()];
            for (const CaseReport &r : c.reports) {
                if (r.contact == last && r.truth.kind == ReportKind::Lift) {
                    // A split's earlier piece can lift before the finger does. Such a lift is no
                    // latency, and the unsigned difference would wrap to a huge number.
                    if (lift.atMicros >= r.micros) {
                        g.lift.push_back(static_cast<double>(lift.atMicros - r.micros) / 1000);
                    }
                    // These two gestures leave the screen while moving, so the place of the lift
                    // shows how far the output trails. A lift made from an earlier report is left
                    // out.
                    if ((c.gesture == "flick" || c.gesture == "circle") && lift.sourceMicros >= r.micros) {
                        g.liftErr.push_back(
                            std::hypot(lift.point.x - r.truth.trueX, lift.point.y - r.truth.trueY));
                    }
                }
            }
        }
        // Pauses while moving, and the points along the stroke.
        uint64_t firstMoving = UINT64_MAX;
        // With no moving report the two bounds stay crossed, so no gap matches and no pause is
        // recorded.
        uint64_t lastMoving = 0;
        for (const CaseReport &r : c.reports) {
            if (r.contact == last && r.moving) {
                firstMoving = std::min(firstMoving, r.micros);
                lastMoving = std::max(lastMoving, r.micros);
            }
        }
        double longest = 0;
        for (std::size_t e = 0; e + 1 < oc.events.size(); ++e) {
            const uint64_t t0 = out[oc.events[e]].atMicros;
            const uint64_t t1 = out[oc.events[e + 1]].atMicros;
            // A gap counts in full as soon as it overlaps the movement: with movement from 10 to
            // 90 ms, outputs at 0 and 15 ms give a pause of 15 ms.
            if (t1 > firstMoving && t0 < lastMoving) {
                longest = std::max(longest, static_cast<double>(t1 - t0) / 1000);
            }
        }
        if (movingGesture(c.gesture) && firstMoving < lastMoving) {
            g.pauses.push_back(longest);
        }
        std::vector<touch::TouchPoint> points;
        // Starts at the second output, as the first is the touch-down and has its own latency
        // above.
        for (std::size_t e = 1; e < oc.events.size(); ++e) {
            const Output &o = out[oc.events[e]];
            const CaseReport *src = sourceOf(o);
            if (!o.point.touching || !src || src->contact < 0) {
                continue;
            }
            points.push_back(o.point);
            const double late = static_cast<double>(o.atMicros - o.sourceMicros) / 1000;
            if (src->moving && src->truth.kind == ReportKind::Touch) {
                g.stroke.push_back(late);
                g.strokeLate += late > 9 ? 1 : 0;
                // The finger is taken at the time the output was sent, not at its source time, so
                // the lag includes the delay as well as any smoothing.
                const FingerNow fn = fingerAt(c, src->contact, o.atMicros);
                const double speed = std::hypot(fn.vx, fn.vy);
                const bool clearScreen = c.screen == "clean" || c.screen == "sigma4" || c.screen == "sigma8";
                if (speed > 0 && clearScreen) {
                    // The distance projected on the direction of movement: positive when the touch
                    // trails, negative when it runs ahead, with sideways error left out. A finger
                    // at x = 1040 moving at 10 units per ms and a touch at 1000 give 40 units, or
                    // 4 ms once divided by the speed.
                    const double behind = ((fn.x - o.point.x) * fn.vx + (fn.y - o.point.y) * fn.vy) / speed;
                    if (c.gesture == "slow-drag") {
                        g.slowLagMs.push_back(behind / speed);
                        g.slowLagUnits.push_back(behind);
                    } else if (c.gesture == "flick") {
                        g.flickLagMs.push_back(behind / speed);
                    }
                }
            }
            if (c.gesture == "press" && !src->moving && src->truth.kind == ReportKind::Touch) {
                // On a screen that is neither of the two, the choices below fall to the second
                // counter but add 0 to it, so nothing is recorded.
                const bool four = c.screen == "sigma4";
                const bool eight = c.screen == "sigma8";
                const double held = late > 5 ? 1 : 0;
                (four ? g.restHeld4 : g.restHeld8) += (four || eight) ? held : 0;
                (four ? g.rest4 : g.rest8) += (four || eight) ? 1 : 0;
                // The error at rest leaves out the first 50 ms of stillness, so the settling after
                // the touch-down does not weigh on it.
                if ((four || eight) && src->micros - src->stillSince >= 50'000) {
                    const double e2 = (o.point.x - src->truth.trueX) * (o.point.x - src->truth.trueX) +
                                      (o.point.y - src->truth.trueY) * (o.point.y - src->truth.trueY);
                    (four ? g.sq4 : g.sq8) += e2;
                    (four ? g.n4 : g.n8) += 1;
                }
            }
        }
        // Restricted to the screen without jitter, where uneven steps come from the processing and
        // not from noise.
        if (c.gesture == "circle" && c.screen == "clean") {
            for (std::size_t p = 1; p < points.size(); ++p) {
                g.steps.push_back(std::hypot(points[p].x - points[p - 1].x, points[p].y - points[p - 1].y));
            }
        }
    }
    for (const int n : seen) {
        f.contactsLost += n == 0 ? 1 : 0;
        f.contactsSplit += n > 1 ? n - 1 : 0;
    }
    f.contactsTrue += c.trueContacts;
    std::set<int> slid;
    for (const CaseReport &r : c.reports) {
        // Counts the slide both ways: each report of it, and each contact that had one. The same
        // pair exists for the output, in slidesPassed and slidesShown.
        if (r.truth.kind == ReportKind::Slide) {
            ++f.slidePoints;
            slid.insert(r.contact);
        }
    }
    f.slides += static_cast<double>(slid.size());
    f.slidesShown += static_cast<double>(slideShown.size());
    if (c.gesture == "far-taps") {
        ++f.farTaps;
        f.farTapsMerged += merged ? 1 : 0;
        // The lower bound belongs to each band: a gap of exactly 20 ms goes to the middle one and
        // exactly 40 ms to the last.
        const std::size_t band = c.secondGapMicros < 20'000 ? 0 : (c.secondGapMicros < 40'000 ? 1 : 2);
        ++f.farTapsByGap[band];
        f.farTapsMergedByGap[band] += merged ? 1 : 0;
    }
}

}  // namespace

// Six screens by eight gestures by the seeds, counted from 1: 10 seeds give 480 cases. The gesture
// depends on its name and seed alone, so the same finger movement is replayed on each screen.
std::vector<Case> makeCases(uint32_t seeds) {
    std::vector<Case> cases;
    for (const char *screen : kScreens) {
        for (const char *gesture : kGestures) {
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                cases.push_back(caseOf(gesture, screen, seed));
            }
        }
    }
    return cases;
}

// outputs[i] has to come from cases[i], and there must be a list, possibly empty, for every case,
// as the sizes are not checked.
Figures measure(const std::vector<Case> &cases, const std::vector<std::vector<Output>> &outputs) {
    Figures f;
    Gathered g;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        measureCase(cases[i], outputs[i], f, g);
    }
    // From here on, a figure without samples comes out as 0, which looks the same as a perfect
    // score; a run over few gestures or screens has to be read with that in mind.
    f.downLatencyMedianMs = percentile(g.down, 0.5);
    f.downLatencyP95Ms = percentile(g.down, 0.95);
    f.downPlainLatencyP95Ms = percentile(g.downPlain, 0.95);
    f.downPlainShare =
        g.down.empty() ? 0 : static_cast<double>(g.downPlain.size()) / static_cast<double>(g.down.size());
    // The shares below divide by the touch-downs that were timed, not by the true contacts, so
    // lost contacts do not enter them.
    const double downs = static_cast<double>(g.down.size());
    f.downLateShare = g.down.empty() ? 0 : g.downLate / downs;
    f.downBounceShare = g.down.empty() ? 0 : g.downBounce / downs;
    f.downSpikeFirstShare = g.down.empty() ? 0 : g.downSpikeFirst / downs;
    f.downSpikeNextShare = g.down.empty() ? 0 : g.downSpikeNext / downs;
    f.liftLatencyMedianMs = percentile(g.lift, 0.5);
    f.liftLatencyP95Ms = percentile(g.lift, 0.95);
    f.strokeLatencyP95Ms = percentile(g.stroke, 0.95);
    f.strokeLateShare = g.stroke.empty() ? 0 : g.strokeLate / static_cast<double>(g.stroke.size());
    f.longestPauseMedianMs = percentile(g.pauses, 0.5);
    f.restHeldShareSigma4 = g.rest4 > 0 ? g.restHeld4 / g.rest4 : 0;
    f.restHeldShareSigma8 = g.rest8 > 0 ? g.restHeld8 / g.rest8 : 0;
    f.slowDragLagMs = mean(g.slowLagMs);
    f.slowDragLagUnits = mean(g.slowLagUnits);
    f.flickLagMs = mean(g.flickLagMs);
    f.liftErrorMoving = mean(g.liftErr);
    // The root of the mean squared distance from the true point, x and y together, so a few large
    // errors weigh more than many small ones.
    f.restRmsSigma4 = g.n4 > 0 ? std::sqrt(g.sq4 / g.n4) : 0;
    f.restRmsSigma8 = g.n8 > 0 ? std::sqrt(g.sq8 / g.n8) : 0;
    f.circleStepMin = g.steps.empty() ? 0 : *std::min_element(g.steps.begin(), g.steps.end());
    f.circleStepMax = g.steps.empty() ? 0 : *std::max_element(g.steps.begin(), g.steps.end());
    return f;
}

// A new field in Figures stays out of the rows until it is added here. Of the slide rows, "slides"
// and "slide_points" count points, while "slides_shown" and "slides_of" count contacts, so each
// pair is to be compared within itself.
std::vector<std::pair<std::string, double>> figureRows(const Figures &f) {
    return {
        {"contacts_true", f.contactsTrue},
        {"contacts_lost", f.contactsLost},
        {"contacts_invented", f.contactsInvented},
        {"contacts_split", f.contactsSplit},
        {"contacts_merged", f.contactsMerged},
        {"down_ms_median", f.downLatencyMedianMs},
        {"down_ms_p95", f.downLatencyP95Ms},
        {"down_plain_ms_p95", f.downPlainLatencyP95Ms},
        {"down_plain_share", f.downPlainShare},
        {"down_late_share", f.downLateShare},
        {"down_bounce_share", f.downBounceShare},
        {"down_spike_first_share", f.downSpikeFirstShare},
        {"down_spike_next_share", f.downSpikeNextShare},
        {"lift_ms_median", f.liftLatencyMedianMs},
        {"lift_ms_p95", f.liftLatencyP95Ms},
        {"stroke_ms_p95", f.strokeLatencyP95Ms},
        {"stroke_late_share", f.strokeLateShare},
        {"pause_ms_median", f.longestPauseMedianMs},
        {"rest_held_s4", f.restHeldShareSigma4},
        {"rest_held_s8", f.restHeldShareSigma8},
        {"slow_lag_ms", f.slowDragLagMs},
        {"slow_lag_units", f.slowDragLagUnits},
        {"flick_lag_ms", f.flickLagMs},
        {"far_taps", f.farTaps},
        {"far_taps_merged", f.farTapsMerged},
        {"far_taps_gap_10_20", f.farTapsByGap[0]},
        {"far_taps_merged_gap_10_20", f.farTapsMergedByGap[0]},
        {"far_taps_gap_20_40", f.farTapsByGap[1]},
        {"far_taps_merged_gap_20_40", f.farTapsMergedByGap[1]},
        {"far_taps_gap_40_70", f.farTapsByGap[2]},
        {"far_taps_merged_gap_40_70", f.farTapsMergedByGap[2]},
        {"spikes_down", f.spikesAtDown},
        {"spikes_paired", f.spikesPaired},
        {"spikes_single", f.spikesSingle},
        {"spikes_ghost", f.spikesGhost},
        {"lift_err_moving", f.liftErrorMoving},
        {"rest_rms_s4", f.restRmsSigma4},
        {"rest_rms_s8", f.restRmsSigma8},
        {"circle_step_min", f.circleStepMin},
        {"circle_step_max", f.circleStepMax},
        {"slides", f.slidesPassed},
        {"slide_points", f.slidePoints},
        {"slides_shown", f.slidesShown},
        {"slides_of", f.slides},
    };
}

}  // namespace elo::bench::feel
