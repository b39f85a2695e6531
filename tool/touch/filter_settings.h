// The filters' settings by name. One table gives each its name (the command line's --NAME and
// the config file's NAME under [filters]), what it does, its bounds and its place in
// FilterSettings, so the command line, the file and the help never disagree.
//
//   [filters]
//   spike-distance = 300          # 0: spike rejection off
//   spike-hold-ms = 25
//   lift-hold-ms = 50             # 0: lift handling off
//   lift-steady-radius = 24
//   lift-motion-distance = 150
//   bounce-ms = 35                # 0: bounces not joined
//   bounce-radius = 100
//   min-contact-ms = 0            # 0: short contacts kept
//   smooth-min-cutoff = 0.7       # Hz; 0: smoothing off
//   smooth-beta = 0.015
//   smooth-derivative-cutoff = 1.0
//
// `raw` (--raw, or raw = true at the top of the file) turns every filter off; the settings given
// by name still apply on top, so --raw --smooth-min-cutoff 1 smooths and does nothing else.
//
// Above the table, what each filter's settings are (touch/filters.h has the filters in their order).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "touch/sample.h"

namespace elo::touch {

// What a contact is (touch/debounce.h has the rule); 0 turns each rule off.
struct DebounceSettings {
    // A lift less than this after the contact came down (or came back) is held this long: a
    // touch-down within bounceRadius of the lift's point in that time is the contact coming back,
    // and the lift and that touch-down are dropped. Any other lift goes out at once.
    uint32_t bounceMs = 0;
    // A contact (after bounces are joined) whose lift comes less than this after its touch-down
    // is dropped whole. Holds each touch-down back this long (and the bounce time on top when a
    // lift inside that time is waiting to be judged).
    uint32_t minContactMs = 0;
    // How near (controller units) the touch-down must come back to the lift's point to be a
    // bounce.
    uint32_t bounceRadius = 0;
    friend bool operator==(const DebounceSettings &, const DebounceSettings &) = default;
};

struct SpikeSettings {
    // A point farther than this (controller units) from the last point sent, with the next report
    // back within it, is dropped; so are two in a row. A touch-down is held until the next
    // report, which judges it the same way, and a contact of one report alone is dropped. 0: off.
    uint32_t distance = 0;
    // A point or touch-down held to be judged waits for the next report this long at most.
    uint32_t holdMs = 0;
    friend bool operator==(const SpikeSettings &, const SpikeSettings &) = default;
};

struct LiftSettings {
    // A finger whose points stay within steadyRadius of its rest's mean rests. A lift while it
    // rests, or less than holdMs after it left the rest (its points still within motionDistance
    // of it), goes out at the rest's mean: past the slide of the fading pressure. Nothing is held.
    // holdMs 0: off.
    uint32_t holdMs = 0;
    uint32_t steadyRadius = 0;
    // A point farther than this from the rest is motion: the rest is over. 0: never.
    uint32_t motionDistance = 0;
    friend bool operator==(const LiftSettings &, const LiftSettings &) = default;
};

// The One Euro filter: a low-pass filter whose cut-off rises with the speed,
//   cutoff = minCutoffHz + beta * |speed in units per second|,
// the speed itself taken through a low-pass filter at derivativeCutoffHz.
struct SmoothingSettings {
    double minCutoffHz = 0;  // 0: off
    double beta = 0;
    double derivativeCutoffHz = 1.0;
    friend bool operator==(const SmoothingSettings &, const SmoothingSettings &) = default;
};

struct FilterSettings {
    DebounceSettings debounce;
    SpikeSettings spike;
    LiftSettings lift;
    SmoothingSettings smoothing;

    // Every filter off: the events go out exactly as they came.
    static FilterSettings off() { return {}; }
    // The defaults of elo-touch (the README gives the measurements behind them).
    static FilterSettings defaults();
    bool anyOn() const;
    // The longest any event is held back from its own time, with these settings.
    uint64_t longestHoldMicros() const;
    friend bool operator==(const FilterSettings &, const FilterSettings &) = default;
};

struct FilterSettingEntry {
    const char *name;
    const char *help;
    double min;
    double max;
    bool whole;  // an integer
    double (*get)(const FilterSettings &);
    void (*set)(FilterSettings &, double);
};

std::span<const FilterSettingEntry> filterSettingEntries();
const FilterSettingEntry *findFilterSetting(std::string_view name);

// Why `value` cannot be the setting's, or nothing when it can.
std::optional<std::string> refuseFilterValue(const FilterSettingEntry &entry, double value);

// The defaults, or every filter off when `raw`, then each named value (already checked).
FilterSettings filterSettingsWith(bool raw, const std::map<std::string, double> &values);

// A setting's value as the config file and the help write it: "300", "0.005".
std::string formatFilterValue(const FilterSettingEntry &entry, double value);

}  // namespace elo::touch
