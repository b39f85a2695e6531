// The touch filter stages under fuzzing: any settings, any stream of events (times never going
// back), run as the tool runs it and held to every promise of filter_invariants.h. Any broken
// promise traps.
//
// Input, little-endian:
//   1 byte   which filters are on: bit 0 spike rejection, 1 lift handling, 2 debounce,
//            3 smoothing; bit 4 set: the defaults instead of the settings below
//   u16 spike distance (0..1023), byte spike hold ms,
//   byte lift hold ms, byte steady radius, u16 motion distance (0..511),
//   byte bounce ms, byte shortest contact ms,
//   byte minimum cut-off (x 0.05 Hz), byte beta (x 0.0002), byte derivative cut-off (x 0.05 Hz,
//   plus 0.01)
//   byte     the end of the stream, in ms after the last event
//   then events of 6 bytes: a step byte (below 200: that many 0.1 ms after the event before;
//   from 200: (step - 200) x 10 ms), a flags byte (bit 0: touching), u16 x, u16 y (12 bits each)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filter_invariants.h"
#include "fuzz_input.h"
#include "touch/filter_settings.h"

namespace {

using elo::touch::FilterSettings;
using elo::touch::testing::TimedTouch;

constexpr std::size_t kMostEvents = 400;
constexpr uint32_t kTwelveBits = 0x0FFF;

FilterSettings settingsFrom(elo::fuzzing::FuzzInput &in) {
    const uint8_t on = in.byte();
    FilterSettings read;
    read.spike.distance = in.u16() % 1024u;
    read.spike.holdMs = in.byte();
    read.lift.holdMs = in.byte();
    read.lift.steadyRadius = in.byte();
    read.lift.motionDistance = in.u16() % 512u;
    read.debounce.bounceMs = in.byte();
    read.debounce.minContactMs = in.byte();
    read.smoothing.minCutoffHz = 0.05 * in.byte();
    read.smoothing.beta = 0.0002 * in.byte();
    read.smoothing.derivativeCutoffHz = 0.01 + 0.05 * in.byte();
    if ((on & 0x10) != 0) {
        return FilterSettings::defaults();
    }
    FilterSettings settings;
    if ((on & 0x01) != 0) {
        settings.spike = read.spike;
    }
    if ((on & 0x02) != 0) {
        settings.lift = read.lift;
    }
    if ((on & 0x04) != 0) {
        settings.debounce = read.debounce;
    }
    if ((on & 0x08) != 0) {
        settings.smoothing = read.smoothing;
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    elo::fuzzing::FuzzInput in(data, size);
    const FilterSettings settings = settingsFrom(in);
    const uint64_t endAfter = uint64_t{in.byte()} * 1000;
    std::vector<TimedTouch> stream;
    uint64_t micros = 0;
    while (!in.empty() && stream.size() < kMostEvents) {
        const uint8_t step = in.byte();
        micros += step < 200 ? uint64_t{step} * 100 : uint64_t{step - 200u} * 10'000;
        const bool touching = (in.byte() & 0x01) != 0;
        const auto x = static_cast<int32_t>(in.u16() & kTwelveBits);
        const auto y = static_cast<int32_t>(in.u16() & kTwelveBits);
        stream.push_back({micros, {x, y, touching}});
    }
    if (stream.empty()) {
        return 0;
    }
    const std::vector<std::string> failures =
        elo::touch::testing::checkInvariants(settings, stream, micros + endAfter);
    if (!failures.empty()) {
        for (const std::string &failure : failures) {
            std::fprintf(stderr, "touch filter: %s\n", failure.c_str());
        }
        __builtin_trap();
    }
    return 0;
}
