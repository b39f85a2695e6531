// Each filter on small streams that show its rule: what it drops, what it holds and for how long,
// where it puts the lift.
#include "touch/filter_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "filter_invariants.h"
#include "touch_printers.h"

namespace elo::touch {
namespace testing {
// GoogleTest finds this by the argument's namespace, so it has to stand in elo::touch::testing
// beside the type. Without it a failed comparison would show the touch as raw bytes.
inline void PrintTo(const TimedTouch &touch, std::ostream *os) {
    *os << "t=" << touch.micros << " ";
    // The qualified name sends the point to the printer of the outer namespace. The overloads
    // declared here would otherwise hide that one from ordinary lookup.
    elo::touch::PrintTo(touch.point, os);
}

// Prints both times in microseconds, the touch's own and the one at which it left the chain. A
// touch-down at 0 that was held for 10 ms reads "t=0 ... left at 10000".
inline void PrintTo(const Emitted &emitted, std::ostream *os) {
    PrintTo(emitted.touch, os);
    *os << " left at " << emitted.atMicros;
}
}  // namespace testing

namespace {

using testing::Emitted;
using testing::FilterRun;
using testing::runChain;
using testing::TimedTouch;

// Microseconds in a millisecond: the tables below are written in milliseconds, while the chain
// takes and gives microseconds.
constexpr uint64_t kMs = 1000;

// A report at a time in milliseconds: at(20, 1010, 1000) is a touching point at 20'000 µs.
TimedTouch at(uint64_t millis, int32_t x, int32_t y, bool touching = true) {
    return {millis * kMs, {x, y, touching}};
}
TimedTouch liftAt(uint64_t millis, int32_t x, int32_t y) {
    return at(millis, x, y, false);
}

// What left the chain, each with the time it left, ending the stream 1 s after the last event.
std::vector<Emitted> run(const FilterSettings &settings, const std::vector<TimedTouch> &input) {
    // The input must hold at least one event, since back() reads the last. One second is far more
    // than the holds of 25 to 50 ms set below, so whatever is held then leaves when its own time
    // runs out and not because the stream ended. A contact still down gets its lift at this end
    // time.
    return runChain(settings, input, input.back().micros + 1000 * kMs);
}

// Keeps the order and each touch's own time but drops the time it left, for tests that ask only
// what came out.
std::vector<TimedTouch> touchesOf(const std::vector<Emitted> &emitted) {
    std::vector<TimedTouch> touches;
    for (const Emitted &e : emitted) {
        touches.push_back(e.touch);
    }
    return touches;
}

// Checks the touch and the moment it left separately, so a point that is right but went out too
// early or too late fails. The touch carries its own time; atMillis is the time of leaving,
// widened before the multiplication to match the microseconds.
MATCHER_P2(LeftAt, touch, atMillis, "") {
    return arg.touch == touch && arg.atMicros == static_cast<uint64_t>(atMillis) * kMs;
}

// The argument's type picks the overload. Each one starts from default-constructed settings and
// fills in a single group, so a test sees one filter's rule without the others acting on the
// stream.
FilterSettings only(SpikeSettings spike) {
    FilterSettings settings;
    settings.spike = spike;
    return settings;
}
FilterSettings only(LiftSettings lift) {
    FilterSettings settings;
    settings.lift = lift;
    return settings;
}
FilterSettings only(DebounceSettings debounce) {
    FilterSettings settings;
    settings.debounce = debounce;
    return settings;
}
FilterSettings only(SmoothingSettings smoothing) {
    FilterSettings settings;
    settings.smoothing = smoothing;
    return settings;
}

// The input holds what the filters would otherwise act on: lifts outside a contact, two reports at
// one time, jumps across the whole screen, a lift reported twice and a contact left down.
TEST(FilterChain, WithEveryFilterOffHandsOnEachEventAsItCame) {
    const std::vector<TimedTouch> input = {liftAt(0, 9, 9),   at(10, 100, 100), at(10, 4000, 0),
                                           at(20, 0, 4095),   liftAt(30, 5, 5), liftAt(30, 6, 6),
                                           at(40, 2000, 2000)};
    FilterRun chain(FilterSettings::off());
    EXPECT_TRUE(chain.empty());
    // The stream ends 10 ms after the last event, so a lift made up at the end would show as an
    // eighth touch.
    const std::vector<Emitted> emitted = runChain(FilterSettings::off(), input, 50 * kMs);
    EXPECT_EQ(touchesOf(emitted), input);  // no lift added for the contact left down
    for (const Emitted &e : emitted) {
        // Nothing may be held either: each event leaves at the time it came in.
        EXPECT_EQ(e.atMicros, e.touch.micros);
    }
}

// One row of a table: the settings, the events fed in and the exact stream that must come out.
// Times in the output are the reports' own, even for a point that was held before it left.
struct StreamCase {
    const char *name;
    FilterSettings settings;
    std::vector<TimedTouch> input;
    std::vector<TimedTouch> output;
};

// Puts the row's sentence in the test's output in place of a dump of the struct's bytes.
void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state. The Spike, Lift and Debounce tables all run through the one test body below.
class FilterRule : public ::testing::TestWithParam<StreamCase> {};

// The cases by their place in their suite's table; the row's own name is printed as its parameter.
std::string caseName(const ::testing::TestParamInfo<StreamCase> &info) {
    // GoogleTest allows only letters, digits and underscores in these names, so the row's sentence
    // can't serve. The index starts at 0 in each suite, and a row put in the middle renames the
    // ones after it.
    return "Case" + std::to_string(info.index);
}

// Compares the whole stream, so a missing, added or reordered touch fails the row. The time a
// touch left isn't looked at here; the tests that use LeftAt check the holds.
TEST_P(FilterRule, GivesTheStreamItsRuleSays) {
    const StreamCase &c = GetParam();
    EXPECT_EQ(touchesOf(run(c.settings, c.input)), c.output);
}

// The hold is longer than two of the tables' 10 ms report steps. A jump at 20 ms can wait until 45
// ms, so reports at 30 and at 40 ms can still decide about it.
const SpikeSettings kSpike = {.distance = 300, .holdMs = 25};
// A point more than 20 units from the rest counts as leaving it, and a lift within 40 ms of that
// moment is put back at the rest.
const LiftSettings kLift = {.holdMs = 40, .steadyRadius = 20, .motionDistance = 0};
// With no shortest contact a touch-down isn't held; only a lift can be.
const DebounceSettings kBounce = {.bounceMs = 30, .minContactMs = 0, .bounceRadius = 50};
// The reverse of kBounce: a zero bounce time joins nothing, so a short contact stands or falls by
// its own length.
const DebounceSettings kShortest = {.bounceMs = 0, .minContactMs = 50, .bounceRadius = 50};
// Both rules at once, for the rows where a join decides whether a contact is long enough.
const DebounceSettings kBoth = {.bounceMs = 30, .minContactMs = 50, .bounceRadius = 50};

// The spike filter has to act before the debounce joins contacts: in the row that uses this, the
// return at 25 ms is a spike, and the contact must show first at 35 ms.
FilterSettings spikeAndBounce() {
    FilterSettings settings = only(kSpike);
    settings.debounce = kBounce;
    return settings;
}

// A jump is judged by what follows it. In the first row (3500, 200) is far from (1010, 1000) and
// the next report is back at (1020, 1000), so it goes. In the third, 1400 is 395 from 1005, but
// 1450 follows only 50 further on, so it stays. Two neighbouring spikes at 20 and 30 ms both go
// because the return at 40 ms comes within 25 ms of the first. When the last points are dropped,
// the lift keeps its time but takes the place of the last point kept.
INSTANTIATE_TEST_SUITE_P(
    Spike, FilterRule,
    ::testing::Values(
        StreamCase{"a point far from both neighbours is dropped",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 1010, 1000), at(20, 3500, 200), at(30, 1020, 1000),
                    liftAt(40, 1020, 1000)},
                   {at(0, 1000, 1000), at(10, 1010, 1000), at(30, 1020, 1000), liftAt(40, 1020, 1000)}},
        StreamCase{"a fast stroke, each report farther than the distance, is motion and goes out",
                   only(kSpike),
                   {at(0, 100, 1000), at(10, 110, 1000), at(20, 500, 1000), at(30, 900, 1000),
                    at(40, 1300, 1000), at(50, 1310, 1000), liftAt(60, 1310, 1000)},
                   {at(0, 100, 1000), at(10, 110, 1000), at(20, 500, 1000), at(30, 900, 1000),
                    at(40, 1300, 1000), at(50, 1310, 1000), liftAt(60, 1310, 1000)}},
        StreamCase{"a jump that the next two points follow is motion and goes out",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 1005, 1000), at(20, 1400, 1000), at(30, 1450, 1000),
                    at(40, 1500, 1000), liftAt(50, 1500, 1000)},
                   {at(0, 1000, 1000), at(10, 1005, 1000), at(20, 1400, 1000), at(30, 1450, 1000),
                    at(40, 1500, 1000), liftAt(50, 1500, 1000)}},
        StreamCase{"two spikes in a row beside each other are both dropped",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 1005, 1000), at(20, 3000, 3000), at(30, 3050, 3000),
                    at(40, 1010, 1000), liftAt(50, 1010, 1000)},
                   {at(0, 1000, 1000), at(10, 1005, 1000), at(40, 1010, 1000), liftAt(50, 1010, 1000)}},
        StreamCase{"two spikes in a row, far from each other, are both dropped",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 4000, 4000), at(20, 1000, 2500), at(30, 1005, 1000),
                    liftAt(40, 1005, 1000)},
                   {at(0, 1000, 1000), at(30, 1005, 1000), liftAt(40, 1005, 1000)}},
        StreamCase{"a jump just before the lift is the pressure going: dropped, lift at the last point",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 1000, 1010), at(20, 4000, 4000), liftAt(30, 4000, 4000)},
                   {at(0, 1000, 1000), at(10, 1000, 1010), liftAt(30, 1000, 1010)}},
        StreamCase{
            "a touch-down that the next report leaves far behind was a spike: the contact starts there",
            only(kSpike),
            {at(0, 100, 100), at(10, 4000, 4000), at(20, 4005, 4000), liftAt(30, 4005, 4000)},
            {at(10, 4000, 4000), at(20, 4005, 4000), liftAt(30, 4005, 4000)}},
        StreamCase{"a touch-down followed by two spikes is the finger's",
                   only(kSpike),
                   {at(0, 1000, 1000), at(10, 4000, 4000), at(20, 100, 3000), at(30, 1005, 1000),
                    liftAt(40, 1005, 1000)},
                   {at(0, 1000, 1000), at(30, 1005, 1000), liftAt(40, 1005, 1000)}},
        StreamCase{"a contact of one report alone is a spike: dropped whole",
                   only(kSpike),
                   {at(0, 3000, 3000), liftAt(10, 3000, 3000), at(100, 1000, 1000), at(110, 1001, 1000),
                    liftAt(120, 1001, 1000)},
                   {at(100, 1000, 1000), at(110, 1001, 1000), liftAt(120, 1001, 1000)}},
        StreamCase{"a tap of two reports whose first is a spike is shown where the finger was",
                   only(kSpike),
                   {at(0, 3000, 3000), at(10, 1000, 1000), liftAt(20, 3000, 3000)},
                   {at(10, 1000, 1000), liftAt(20, 1000, 1000)}},
        StreamCase{"a bounce whose return starts with a spike: the spike never shows",
                   spikeAndBounce(),
                   {at(0, 800, 800), liftAt(10, 800, 800), at(25, 3000, 3000), at(35, 805, 800),
                    at(45, 806, 800), liftAt(55, 806, 800)},
                   {at(35, 805, 800), at(45, 806, 800), liftAt(55, 806, 800)}},
        StreamCase{"a touch-down far from the last contact is the finger's when the next report agrees",
                   only(kSpike),
                   {at(0, 100, 100), at(5, 100, 100), liftAt(10, 100, 100), at(20, 4000, 4000),
                    at(30, 4005, 4000), liftAt(40, 4005, 4000)},
                   {at(0, 100, 100), at(5, 100, 100), liftAt(10, 100, 100), at(20, 4000, 4000),
                    at(30, 4005, 4000), liftAt(40, 4005, 4000)}}),
    caseName);

// The rest is the average of the points within the steady radius. In the first row x is (2000 +
// 2004 + 1999) / 3 = 2001; the finger leaves at 30 ms and lifts at 60, inside the 40 ms hold, so
// the lift lands there. In the second, 525 is left out and 500 and 502 give 501. In the third the
// finger left at 10 ms and lifts at 70, too late, so the lift lands at the last point, 600, and
// not at its own 640. The touching points themselves go out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lift, FilterRule,
    ::testing::Values(
        StreamCase{"the slide of a resting finger before its lift ends in a lift where it rested",
                   only(kLift),
                   {at(0, 2000, 2000), at(10, 2004, 1998), at(20, 1999, 2003), at(30, 2030, 2000),
                    at(40, 2065, 2000), at(50, 2105, 2000), liftAt(60, 2105, 2000)},
                   {at(0, 2000, 2000), at(10, 2004, 1998), at(20, 1999, 2003), at(30, 2030, 2000),
                    at(40, 2065, 2000), at(50, 2105, 2000), liftAt(60, 2001, 2000)}},
        StreamCase{"jitter beyond the steady radius and back keeps the rest",
                   only(kLift),
                   {at(0, 500, 500), at(10, 525, 500), at(20, 502, 500), liftAt(100, 530, 500)},
                   {at(0, 500, 500), at(10, 525, 500), at(20, 502, 500), liftAt(100, 501, 500)}},
        StreamCase{"a lift long after the finger left its rest lands at the last point",
                   only(kLift),
                   {at(0, 500, 500), at(10, 560, 500), at(60, 600, 500), liftAt(70, 640, 500)},
                   {at(0, 500, 500), at(10, 560, 500), at(60, 600, 500), liftAt(70, 600, 500)}},
        StreamCase{"a finger that starts to move goes out once the hold is over, every point in order",
                   only(kLift),
                   {at(0, 500, 500), at(10, 600, 500), at(20, 700, 500), at(30, 800, 500), at(40, 900, 500),
                    at(50, 1000, 500), at(60, 1100, 500), liftAt(70, 1100, 500)},
                   {at(0, 500, 500), at(10, 600, 500), at(20, 700, 500), at(30, 800, 500), at(40, 900, 500),
                    at(50, 1000, 500), at(60, 1100, 500), liftAt(70, 1100, 500)}},
        StreamCase{"a contact that moves still puts its lift at the last point sent",
                   only(kLift),
                   {at(0, 500, 500), at(10, 600, 500), at(20, 700, 500), at(30, 800, 500), at(40, 900, 500),
                    at(50, 1000, 500), at(60, 1100, 500), liftAt(70, 3000, 3000)},
                   {at(0, 500, 500), at(10, 600, 500), at(20, 700, 500), at(30, 800, 500), at(40, 900, 500),
                    at(50, 1000, 500), at(60, 1100, 500), liftAt(70, 1100, 500)}},
        StreamCase{"points that leave a resting finger and end in a lift within the hold are the fade",
                   only(kLift),
                   {at(0, 500, 500), at(50, 600, 500), at(60, 700, 500), liftAt(70, 3000, 3000)},
                   {at(0, 500, 500), at(50, 600, 500), at(60, 700, 500), liftAt(70, 500, 500)}}),
    caseName);

// A join needs a young contact, a short gap and a near return. Lift at 10 and touch-down at 25 is
// a 15 ms gap, 5 units away: joined, and the lift vanishes. A gap from 10 to 40 is exactly the 30
// ms and stays a lift, as does one after a contact 40 ms old. For the shortest contact the edge
// falls the other way: 0 to 49 ms is dropped, 100 to 150 is exactly 50 and stays. Under kBoth the
// length counts from the first touch-down, so 0 to 60 passes.
INSTANTIATE_TEST_SUITE_P(
    Debounce, FilterRule,
    ::testing::Values(
        StreamCase{
            "a lift shorter than the bounce time joins the two contacts",
            only(kBounce),
            {at(0, 800, 800), liftAt(10, 800, 800), at(25, 805, 800), at(35, 806, 800), liftAt(45, 806, 800)},
            {at(0, 800, 800), at(25, 805, 800), at(35, 806, 800), liftAt(45, 806, 800)}},
        StreamCase{"a touch-down soon after a young contact's lift but far from it is a contact of its own",
                   only(kBounce),
                   {at(0, 800, 800), liftAt(10, 800, 800), at(25, 2000, 2000), liftAt(45, 2000, 2000)},
                   {at(0, 800, 800), liftAt(10, 800, 800), at(25, 2000, 2000), liftAt(45, 2000, 2000)}},
        StreamCase{
            "the lift of a contact older than the bounce time is never joined",
            only(kBounce),
            {at(0, 800, 800), at(20, 800, 800), liftAt(40, 800, 800), at(45, 800, 800), liftAt(60, 800, 800)},
            {at(0, 800, 800), at(20, 800, 800), liftAt(40, 800, 800), at(45, 800, 800),
             liftAt(60, 800, 800)}},
        StreamCase{"a lift as long as the bounce time is a lift",
                   only(kBounce),
                   {at(0, 800, 800), liftAt(10, 800, 800), at(40, 805, 800), liftAt(50, 805, 800)},
                   {at(0, 800, 800), liftAt(10, 800, 800), at(40, 805, 800), liftAt(50, 805, 800)}},
        StreamCase{"a lift reported twice within a bounce is one lift",
                   only(kBounce),
                   {at(0, 800, 800), liftAt(10, 800, 800), liftAt(20, 800, 800), at(30, 801, 800),
                    liftAt(40, 801, 800)},
                   {at(0, 800, 800), at(30, 801, 800), liftAt(40, 801, 800)}},
        StreamCase{"a lift outside any contact passes as it came",
                   only(kBounce),
                   {liftAt(0, 7, 7), at(100, 800, 800), liftAt(110, 800, 800)},
                   {liftAt(0, 7, 7), at(100, 800, 800), liftAt(110, 800, 800)}},
        StreamCase{"a contact shorter than the shortest is dropped whole",
                   only(kShortest),
                   {at(0, 800, 800), at(10, 801, 800), liftAt(49, 801, 800), at(100, 900, 900),
                    liftAt(150, 900, 900)},
                   {at(100, 900, 900), liftAt(150, 900, 900)}},
        StreamCase{"a short contact joined to the next by a bounce is long enough",
                   only(kBoth),
                   {at(0, 800, 800), liftAt(10, 800, 800), at(30, 802, 800), liftAt(60, 802, 800)},
                   {at(0, 800, 800), at(30, 802, 800), liftAt(60, 802, 800)}},
        StreamCase{"a short contact followed by a lift past the bounce time is dropped",
                   only(kBoth),
                   {at(0, 800, 800), liftAt(40, 800, 800), at(100, 900, 900), liftAt(200, 900, 900)},
                   {at(100, 900, 900), liftAt(200, 900, 900)}}),
    caseName);

// The reports stand at uneven gaps so that each way out of a hold occurs: settled by the next
// report, or let go when the 25 ms run out.
TEST(SpikeRejection, HoldsATouchDownAndAJumpUntilTheNextReportAndNoLonger) {
    const std::vector<TimedTouch> input = {
        at(0, 1000, 1000),   at(10, 1005, 1000),      at(20, 2000, 1000),  at(30, 1010, 1000),
        at(100, 3000, 1000), liftAt(200, 3000, 1000), at(300, 1000, 1000), liftAt(330, 1000, 1000)};
    // input[2] is missing because the report at 30 ms returned near the old place. The jump at 100
    // ms leaves at 100 + 25 = 125. The contact that starts at 300 ms has a single report, yet it
    // stays: its hold ran out at 325, before the lift at 330 could mark it as a spike.
    EXPECT_THAT(
        run(only(kSpike), input),
        ::testing::ElementsAre(LeftAt(input[0], 10),  // judged by the next report
                               LeftAt(input[1], 10), LeftAt(input[3], 30),
                               LeftAt(input[4], 125),  // no report came within the hold
                               LeftAt(input[5], 200), LeftAt(input[6], 325),  // nor for this touch-down
                               LeftAt(input[7], 330)));
}

// The jump from 540 to 800 leaves the rest, which is where a hold would be tempting. The filter
// changes only where the lift lands, so moving points gain no delay.
TEST(LiftHandling, NeverHoldsAPoint) {
    const std::vector<TimedTouch> input = {at(0, 500, 500),  at(10, 520, 500), at(20, 540, 500),
                                           at(30, 800, 500), at(60, 900, 500), at(70, 1000, 500)};
    // The last entry isn't in the input: the contact is still down at 70 ms, so the end of the
    // stream at 1070 ms lifts it at its last point.
    EXPECT_THAT(run(only(kLift), input),
                ::testing::ElementsAre(LeftAt(input[0], 0), LeftAt(input[1], 10), LeftAt(input[2], 20),
                                       LeftAt(input[3], 30), LeftAt(input[4], 60), LeftAt(input[5], 70),
                                       LeftAt(liftAt(1070, 1000, 500), 1070)));
}

// The two holds are shown apart: the first stream has a touch-down waiting for the shortest
// contact, the second a lift waiting for the bounce time.
TEST(Debounce, HoldsOnlyAYoungLiftForTheBounceTimeAndATouchDownForTheShortestContact) {
    const std::vector<TimedTouch> older = {at(0, 800, 800), at(20, 800, 801), liftAt(70, 800, 801)};
    // Both points wait until the contact is 50 ms old and then leave together. The lift comes at
    // an age of 70 ms, past the 30 ms bounce time, so it goes out at once.
    EXPECT_THAT(run(only(kBoth), older),
                ::testing::ElementsAre(LeftAt(older[0], 50), LeftAt(older[1], 50), LeftAt(older[2], 70)));
    const std::vector<TimedTouch> young = {at(0, 800, 800), at(5, 800, 801), liftAt(20, 800, 801)};
    // This lift comes at an age of 20 ms, under the bounce time, so it waits for a return until 20
    // + 30 = 50 ms.
    EXPECT_THAT(run(only(kBounce), young),
                ::testing::ElementsAre(LeftAt(young[0], 0), LeftAt(young[1], 5), LeftAt(young[2], 50)));
}

// Two taps under the defaults: the second is the first coming back (one contact) only when it
// comes down near where the first lifted, soon after, and the first was young; two taps apart
// stay two, whatever the gap, each shown where it was.
struct TwoTaps {
    const char *name;
    int32_t apart;     // units from the first tap's place to the second's
    uint64_t gapMs;    // from the first's lift to the second's touch-down
    int firstReports;  // the first tap's reports, 10 ms apart
    // 1 when the second tap is joined to the first, 2 when it stays a contact of its own.
    std::size_t contacts;
};

void PrintTo(const TwoTaps &c, std::ostream *os) {
    *os << c.name;
}

class DebounceJoin : public ::testing::TestWithParam<TwoTaps> {};

// Builds both taps from the row, runs them under the defaults and counts the contacts that come
// out. With firstReports 2 and gapMs 15, the first tap reports at 0 and 10 and lifts at 20; the
// second reports from 35 to 75 and lifts at 85.
TEST_P(DebounceJoin, JoinsOnlyAContactComingBackNearAndSoon) {
    const TwoTaps &c = GetParam();
    constexpr int32_t kX = 1000;
    constexpr int32_t kY = 2000;
    std::vector<TimedTouch> input;
    for (int i = 0; i < c.firstReports; ++i) {
        input.push_back(at(10 * static_cast<uint64_t>(i), kX, kY));
    }
    // One report step after the last point, so this is also the first contact's age when it lifts:
    // 20 ms for two reports, 50 for five.
    const uint64_t lift = 10 * static_cast<uint64_t>(c.firstReports);
    input.push_back(liftAt(lift, kX, kY));
    for (uint64_t i = 0; i < 5; ++i) {
        input.push_back(at(lift + c.gapMs + 10 * i, kX + c.apart, kY));
    }
    input.push_back(liftAt(lift + c.gapMs + 50, kX + c.apart, kY));

    // Splits the output back into contacts, each from its touch-down up to and including its lift.
    std::vector<std::vector<TimedTouch>> contacts;
    bool down = false;
    for (const TimedTouch &t : touchesOf(run(FilterSettings::defaults(), input))) {
        if (t.point.touching && !down) {
            contacts.emplace_back();
        }
        // The lift belongs to the contact it ends. A lift with no contact open is passed over,
        // which also keeps back() from being called on an empty list.
        if (t.point.touching || down) {
            contacts.back().push_back(t);
        }
        down = t.point.touching;
    }
    // Has to stop the test on a mismatch, because the loop below indexes both contacts.
    ASSERT_EQ(contacts.size(), c.contacts);
    if (c.contacts == 2) {
        // No drag from one to the other: each contact stays on its own tap.
        for (std::size_t k = 0; k < 2; ++k) {
            for (const TimedTouch &t : contacts[k]) {
                // Exact, as neither finger moves: smoothing or a joined lift that pulled one tap
                // toward the other would show here. The taps differ only in x, and the lifts are
                // checked too.
                EXPECT_EQ(t.point.x, kX + (k == 0 ? 0 : c.apart)) << "contact " << k << " at " << t.micros;
            }
        }
    }
}

// The rows sit on both sides of the default limits, so a change to the default bounce settings has
// to move them. A distance of 100 still joins and 101 doesn't; a first tap of 20 ms is young and
// one of 50 isn't; a gap of 35 ms is already too long. The rows 1200 units apart run through gaps
// from 10 to 500 ms to show that distance alone keeps taps separate.
INSTANTIATE_TEST_SUITE_P(
    Defaults, DebounceJoin,
    ::testing::Values(TwoTaps{"back at the same place soon: a bounce", 0, 15, 2, 1},
                      TwoTaps{"back as far as the bounce radius: a bounce", 100, 20, 2, 1},
                      TwoTaps{"back a unit beyond the bounce radius: two taps", 101, 15, 2, 2},
                      TwoTaps{"back near but as late as the bounce time: two taps", 10, 35, 2, 2},
                      TwoTaps{"back near and soon after an older contact: two taps", 0, 15, 5, 2},
                      TwoTaps{"far apart, 10 ms between", 1200, 10, 2, 2},
                      TwoTaps{"far apart, 15 ms between", 1200, 15, 2, 2},
                      TwoTaps{"far apart, 25 ms between", 1200, 25, 2, 2},
                      TwoTaps{"far apart, 34 ms between", 1200, 34, 2, 2},
                      TwoTaps{"far apart, 50 ms between", 1200, 50, 2, 2},
                      TwoTaps{"far apart, 500 ms between", 1200, 500, 2, 2},
                      TwoTaps{"far apart, an older first tap, 15 ms between", 1200, 15, 5, 2}),
    [](const ::testing::TestParamInfo<TwoTaps> &info) { return "Case" + std::to_string(info.index); });

// The end comes 5 ms after the jump, before its hold can run out, so the end itself has to release
// it.
TEST(FilterChain, EndOfStreamLetsGoOfWhatIsHeldAndLiftsTheContact) {
    const std::vector<TimedTouch> input = {at(0, 800, 800), at(10, 801, 800), at(20, 3000, 3000)};
    const std::vector<Emitted> emitted = runChain(FilterSettings::defaults(), input, 25 * kMs);
    // The three reports and the lift added at the end.
    ASSERT_EQ(emitted.size(), 4u);
    // The spike stage had the jump held, with no next report to judge it by: it goes out at the end.
    EXPECT_EQ(emitted[2].touch.micros, input[2].micros);
    EXPECT_TRUE(emitted[2].touch.point.touching);
    // The point keeps its own time of 20 ms but leaves at 25.
    EXPECT_EQ(emitted[2].atMicros, 25 * kMs);
    EXPECT_FALSE(emitted[3].touch.point.touching);
    // No lift was reported, so the added one carries the time of the end.
    EXPECT_EQ(emitted[3].touch.micros, 25 * kMs);
    EXPECT_EQ(emitted[3].atMicros, 25 * kMs);
    // The smoothing saw the held point last: the lift is where the contact was last shown.
    EXPECT_EQ(emitted[3].touch.point.x, emitted[2].touch.point.x);
    EXPECT_EQ(emitted[3].touch.point.y, emitted[2].touch.point.y);
    // The same input pushed by hand, to look at the timer: the held jump leaves a wake time
    // pending, and finish must clear it along with what was held.
    FilterRun chain(FilterSettings::defaults());
    std::vector<TimedTouch> out;
    chain.push(input[0], out);
    chain.push(input[1], out);
    chain.push(input[2], out);
    EXPECT_TRUE(chain.wakeAt().has_value());
    chain.finish(25 * kMs, out);
    EXPECT_FALSE(chain.wakeAt().has_value());
}

// Fixed values, apart from the defaults. The tolerances in the tests that use them belong to these
// numbers, so a change here means working those out again.
const SmoothingSettings kSmoothing = {.minCutoffHz = 1.0, .beta = 0.005, .derivativeCutoffHz = 2.0};

// Reports 10.4 ms apart, as at 9600 baud, starting with a touch-down.
std::vector<TimedTouch> reports(int count, auto pointAt) {
    // Report i comes at i * 10'400 µs at the place pointAt(i) returns as a pair. There is no lift
    // at the end: a caller that wants one adds it, or the end of the stream makes it.
    std::vector<TimedTouch> input;
    for (int i = 0; i < count; ++i) {
        const auto [x, y] = pointAt(i);
        input.push_back({static_cast<uint64_t>(i) * 10'400, {x, y, true}});
    }
    return input;
}

TEST(Smoothing, SteadiesAFingerAtRest) {
    // Jitter of six units either way on x around 2000, y still.
    const std::vector<TimedTouch> input = reports(100, [](int i) {
        return std::pair<int32_t, int32_t>{i % 2 == 0 ? 2006 : 1994, 1500};
    });
    const std::vector<TimedTouch> output = touchesOf(run(only(kSmoothing), input));
    // One more than the input: the lift that ends the contact, which was left down.
    ASSERT_EQ(output.size(), input.size() + 1);
    // The smoothing starts from the first report, 2006, and needs time to settle at the middle.
    // The first 20 reports, about 208 ms, are left out.
    for (std::size_t i = 20; i < input.size(); ++i) {
        EXPECT_NEAR(output[i].point.x, 2000, 1) << i;
        EXPECT_EQ(output[i].point.y, 1500) << i;
    }
}

TEST(Smoothing, FollowsAFastStrokeClosely) {
    // 150 units a report, the speed of the simulator's stroke.
    const std::vector<TimedTouch> input = reports(25, [](int i) {
        return std::pair<int32_t, int32_t>{200 + 150 * i, 1000};
    });
    const std::vector<TimedTouch> output = touchesOf(run(only(kSmoothing), input));
    for (std::size_t i = 10; i < input.size(); ++i) {
        // x only grows, so a positive value is lag. A negative one would mean the smoothed point
        // had run ahead of the finger.
        const int32_t behind = input[i].point.x - output[i].point.x;
        EXPECT_GE(behind, 0) << i;
        EXPECT_LT(behind, 150) << i;  // less than one report behind
    }
}

TEST(Smoothing, StartsEachContactAfreshAtItsTouchDown) {
    const std::vector<TimedTouch> input = {at(0, 100, 100), at(10, 110, 100), liftAt(20, 110, 100),
                                           at(30, 3000, 3000), at(40, 3000, 3000)};
    const std::vector<TimedTouch> output = touchesOf(run(only(kSmoothing), input));
    // The five events and the lift at the end of the stream.
    ASSERT_EQ(output.size(), 6u);
    // The second touch-down must come out exactly as it came. Had the state of the first contact
    // lived on, it would be pulled from 3000 toward 110, and the point after it as well.
    EXPECT_EQ(output[3], input[3]);
    EXPECT_EQ(output[4].point, input[4].point);
}

// Four corners at one time leave no time between reports, while a speed is a distance divided by
// time. The result must still stay within 0 to 4095 on both axes.
TEST(Smoothing, ReportsThatShareATimeStayOnTheScreen) {
    const std::vector<TimedTouch> input = {at(0, 0, 0), at(0, 4095, 4095), at(0, 0, 4095), at(0, 4095, 0)};
    for (const TimedTouch &touch : touchesOf(run(only(kSmoothing), input))) {
        EXPECT_GE(touch.point.x, 0);
        EXPECT_LE(touch.point.x, 4095);
        EXPECT_GE(touch.point.y, 0);
        EXPECT_LE(touch.point.y, 4095);
    }
}

// A run read late carries several reports at one time, though the controller sent them a report
// apart: the moving finger in it is smoothed as it would be at the line's pace, not held still.
TEST(Smoothing, ReportsReadTogetherAreSmoothedAsTheLineSentThem) {
    // The same stroke of 100 units a report at a chosen pace; a step of 0 gives all six reports
    // one time.
    const auto stroke = [](uint64_t stepMicros) {
        std::vector<TimedTouch> input;
        for (int i = 0; i < 6; ++i) {
            input.push_back({static_cast<uint64_t>(i) * stepMicros, {600 + 100 * i, 400, true}});
        }
        return input;
    };
    // Each byte takes 10 bits on the line with its start and stop bits, so a report is 100 bits:
    // 100'000'000 / 9600 = 10'416 µs, rounded down.
    constexpr uint64_t kReportMicros = 10 * 10 * 1'000'000 / 9600;  // 10 bytes of 8N1 at 9600 baud
    const std::vector<TimedTouch> paced = touchesOf(run(only(kSmoothing), stroke(kReportMicros)));
    const std::vector<TimedTouch> together = touchesOf(run(only(kSmoothing), stroke(0)));
    ASSERT_EQ(together.size(), paced.size());
    for (std::size_t i = 0; i < paced.size(); ++i) {
        // Only the points are compared, since the times of the two runs differ by design.
        EXPECT_EQ(together[i].point, paced[i].point) << i;
    }
    // Equal runs alone would also pass if both stood still; this shows that the point really
    // followed the stroke from 600 to 1100.
    EXPECT_GT(together[5].point.x - together[0].point.x, 300) << "the finger moved 500 units";
}

// The finger leaves where it is: the smoothing's lag never drags the lift behind a moving finger.
TEST(Smoothing, TheLiftOfAMovingFingerLandsWhereTheFingerWas) {
    std::vector<TimedTouch> input = reports(12, [](int i) {
        return std::pair<int32_t, int32_t>{300 + 150 * i, 1000};
    });
    // The finger is still moving at 150 units a report when it lifts, at the last reported x of
    // 1950, one report later.
    input.push_back({input.back().micros + 10'400, {input.back().point.x, 1000, false}});
    const std::vector<TimedTouch> output = touchesOf(run(FilterSettings::defaults(), input));
    ASSERT_FALSE(output.back().point.touching);
    // The whole chain runs here, so neither the lag of the smoothing nor the lift's return to a
    // rest may move this point.
    EXPECT_EQ(output.back().point, input.back().point);
    EXPECT_EQ(output.back().micros, input.back().micros);
}

// On a clean screen a circle comes out round: its steps are as even as the controller's.
TEST(Smoothing, ACircleOnACleanScreenKeepsItsStepsEven) {
    // 49 reports for 48 steps of 7.5 degrees, the last back at the start. With a radius of 1536 a
    // step is about 201 units, and the circle stays on the screen, from 512 to 3584.
    const std::vector<TimedTouch> input = reports(49, [](int i) {
        const double angle = 2 * 3.14159265358979 * i / 48;
        return std::pair<int32_t, int32_t>{static_cast<int32_t>(std::lround(2048 + 1536 * std::cos(angle))),
                                           static_cast<int32_t>(std::lround(2048 + 1536 * std::sin(angle)))};
    });
    const auto steps = [](const std::vector<TimedTouch> &points) {
        std::vector<double> out;
        for (std::size_t i = 1; i < points.size(); ++i) {
            // Leaves out the lift that the end of the stream adds, which is no step of the circle.
            if (points[i].point.touching) {
                out.push_back(std::hypot(points[i].point.x - points[i - 1].point.x,
                                         points[i].point.y - points[i - 1].point.y));
            }
        }
        return out;
    };
    const std::vector<double> controller = steps(input);
    const std::vector<double> shown = steps(touchesOf(run(FilterSettings::defaults(), input)));
    // Also shows that the chain dropped none of the points, so the steps match one to one.
    ASSERT_EQ(shown.size(), controller.size());
    // The controller's own steps differ slightly because its points are rounded to whole units.
    // Their shortest and longest are the only slack the shown steps get.
    const auto [lowest, highest] = std::minmax_element(controller.begin(), controller.end());
    // Every step, the first one too, as even as the controller's: no short step where the
    // smoothing would take up its lag.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], *lowest) << i;
        EXPECT_LE(shown[i], *highest) << i;
    }
}

}  // namespace
}  // namespace elo::touch
