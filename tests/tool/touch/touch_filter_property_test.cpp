// The filter chain's promises (filter_invariants.h) over seeded random streams: contacts of any
// length, bounces, stray lifts, spikes, reports that share a time, streams that end with a
// contact down, under the defaults, each filter alone, every filter off and extreme settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filter_invariants.h"
#include "touch/filter_settings.h"

namespace elo::touch {
namespace {

using testing::TimedTouch;

class Draw {
public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    std::mt19937 engine_;
};

int32_t onAxis(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, 4095));
}

// A stream of a few contacts: a finger that rests with jitter, moves at speeds up to a flick,
// throws spikes, slides before its lift, bounces; between contacts gaps from none to long, and now
// and then a lift outside any contact.
std::vector<TimedTouch> randomStream(Draw &draw) {
    std::vector<TimedTouch> stream;
    uint64_t micros = draw.below(50'000);
    const auto step = [&] {
        const uint32_t kind = draw.below(10);
        micros += kind == 0 ? 0 : kind < 8 ? 10'400 : draw.below(100'000);
    };
    const uint32_t contacts = 1 + draw.below(6);
    for (uint32_t contact = 0; contact < contacts; ++contact) {
        if (draw.chance(10)) {
            stream.push_back({micros, {onAxis(draw.below(4096)), onAxis(draw.below(4096)), false}});
            step();
        }
        int64_t x = draw.below(4096);
        int64_t y = draw.below(4096);
        const int64_t speed = draw.chance(40) ? 0 : draw.below(500);
        const int64_t dx = static_cast<int64_t>(draw.below(3)) - 1;
        const int64_t dy = static_cast<int64_t>(draw.below(3)) - 1;
        const uint32_t reports = 1 + draw.below(40);
        for (uint32_t i = 0; i < reports; ++i) {
            x += dx * speed;
            y += dy * speed;
            int32_t px = onAxis(x + draw.below(13) - 6);
            int32_t py = onAxis(y + draw.below(13) - 6);
            if (draw.chance(8)) {
                px = onAxis(draw.below(4096));
                py = onAxis(draw.below(4096));
            }
            stream.push_back({micros, {px, py, true}});
            step();
        }
        const bool last = contact + 1 == contacts;
        if (last && draw.chance(30)) {
            break;  // the stream ends with the finger down
        }
        stream.push_back({micros, {onAxis(x), onAxis(y), false}});
        micros += draw.chance(30) ? draw.below(40'000) : 10'400 + draw.below(500'000);
    }
    return stream;
}

FilterSettings randomSettings(Draw &draw) {
    FilterSettings settings;
    if (draw.chance(50)) {
        settings.debounce = {
            .bounceMs = draw.below(60), .minContactMs = draw.below(80), .bounceRadius = draw.below(400)};
    }
    if (draw.chance(50)) {
        settings.spike = {.distance = draw.below(800), .holdMs = draw.below(40)};
    }
    if (draw.chance(50)) {
        settings.lift = {
            .holdMs = draw.below(80), .steadyRadius = draw.below(60), .motionDistance = draw.below(300)};
    }
    if (draw.chance(50)) {
        settings.smoothing = {.minCutoffHz = 0.01 * draw.below(500),
                              .beta = 0.0001 * draw.below(200),
                              .derivativeCutoffHz = 0.01 + 0.1 * draw.below(100)};
    }
    return settings;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += "\n  " + line;
    }
    return text;
}

constexpr int kStreams = 3000;

void holdsEverywhere(const char *name, const auto &settingsFor) {
    for (uint32_t seed = 1; seed <= kStreams; ++seed) {
        Draw draw(seed);
        const FilterSettings settings = settingsFor(draw);
        const std::vector<TimedTouch> stream = randomStream(draw);
        const uint64_t end = stream.back().micros + draw.below(200'000);
        const std::vector<std::string> failures = testing::checkInvariants(settings, stream, end);
        ASSERT_TRUE(failures.empty()) << name << ", seed " << seed << joined(failures);
    }
}

TEST(FilterProperties, HoldUnderTheDefaults) {
    holdsEverywhere("defaults", [](Draw &) { return FilterSettings::defaults(); });
}

TEST(FilterProperties, HoldWithEveryFilterOff) {
    holdsEverywhere("off", [](Draw &) { return FilterSettings::off(); });
}

TEST(FilterProperties, HoldUnderRandomSettings) {
    holdsEverywhere("random settings", randomSettings);
}

// The model the runs are held against: a contact left down at the end gets its lift at the end
// only when a filter is on; with every filter off the stream is today's, lifts as they came.
TEST(FilterProperties, TheModelLiftsAContactLeftDownOnlyWhenAFilterIsOn) {
    const std::vector<TimedTouch> stream = {{0, {100, 100, true}}, {10'000, {100, 100, false}}};
    const std::vector<testing::Transition> expected =
        testing::expectedTransitions(FilterSettings::defaults(), {stream[0]}, 20'000);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[1], (testing::Transition{false, 20'000, {}}));
    const std::vector<testing::Transition> withLift =
        testing::expectedTransitions(FilterSettings::off(), stream, 20'000);
    EXPECT_EQ(withLift, (std::vector<testing::Transition>{{true, 0, {}}, {false, 10'000, {}}}));
}

}  // namespace
}  // namespace elo::touch
