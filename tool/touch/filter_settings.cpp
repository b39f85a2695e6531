#include "touch/filter_settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>

namespace elo::touch {

// The defaults, from the measurements of bench/filter_bench and bench/feel_probe on the
// simulator's resistive screen (the README has the figures and the trade-offs): spikes land 600
// units or more from the finger while a flick moves at most about 310 units a report, so 300
// tells them apart, and a point or touch-down waits at most 25 ms for the next report (the report
// interval of 10.4 ms with room for the line's pauses); a bounce's lift is the report after the
// touch-down (two after a spike), and the contact comes back 18 to 31 ms after that lift, within
// 35 units of it at a jitter of sigma 8,
// so a lift less than 35 ms after the contact came down waits 35 ms for a touch-down within 100
// units, while two taps far apart (1000 units and more) or a double tap (60 ms and more between)
// stay two; the fading pressure slides a resting finger's point 35 units a report for three
// reports, so a lift within 50 ms of leaving a rest of radius 24 (the jitter at sigma 8 stays
// within it) and no farther than 150 units goes out at the rest; the smoothing's cut-off of 0.7 Hz
// at rest rising by 0.015 Hz per unit/s, its speed taken at 1 Hz, keeps the rest at a third of
// its jitter or less while the lag along a slow drag stays within a report.
FilterSettings FilterSettings::defaults() {
    FilterSettings settings;
    settings.spike = {.distance = 300, .holdMs = 25};
    settings.lift = {.holdMs = 50, .steadyRadius = 24, .motionDistance = 150};
    settings.debounce = {.bounceMs = 35, .minContactMs = 0, .bounceRadius = 100};
    settings.smoothing = {.minCutoffHz = 0.7, .beta = 0.015, .derivativeCutoffHz = 1.0};
    return settings;
}

bool FilterSettings::anyOn() const {
    return debounce.bounceMs > 0 || debounce.minContactMs > 0 || spike.distance > 0 || lift.holdMs > 0 ||
           smoothing.minCutoffHz > 0;
}

uint64_t FilterSettings::longestHoldMicros() const {
    // A lift waiting out the bounce time, a short contact's beginning, and a touch-down waiting
    // for the spike hold time after each of up to three candidates (touch/debounce.h).
    uint64_t millis = uint64_t{debounce.bounceMs} + debounce.minContactMs;
    if (spike.distance > 0) {
        millis += 3 * uint64_t{spike.holdMs};
    }
    return millis * 1000;
}

namespace {

constexpr double kLongestHoldMs = 1000;
constexpr double kFarthest = kAxisMax;
constexpr double kHighestCutoffHz = 1000;
constexpr double kLowestDerivativeCutoffHz = 0.01;
constexpr double kLargestBeta = 1;

uint32_t whole(double value) {
    return static_cast<uint32_t>(std::lround(value));
}

// clang-format off
const std::array<FilterSettingEntry, 11> kEntries = {{
    {"spike-distance", "Drop a point (a touch-down too) this far (controller units) from the finger's; 0: off",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.spike.distance); },
     [](FilterSettings &s, double v) { s.spike.distance = whole(v); }},
    {"spike-hold-ms", "Hold a point that jumped, or a touch-down, this long at most, waiting for the next report",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.spike.holdMs); },
     [](FilterSettings &s, double v) { s.spike.holdMs = whole(v); }},
    {"lift-hold-ms", "A lift this soon after a resting finger left its place lands there; 0: off",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.holdMs); },
     [](FilterSettings &s, double v) { s.lift.holdMs = whole(v); }},
    {"lift-steady-radius", "A finger moving less than this (controller units) rests",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.steadyRadius); },
     [](FilterSettings &s, double v) { s.lift.steadyRadius = whole(v); }},
    {"lift-motion-distance", "A point farther than this from the resting place is motion, not fading; 0: never",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.motionDistance); },
     [](FilterSettings &s, double v) { s.lift.motionDistance = whole(v); }},
    {"bounce-ms", "Join a contact this young to one coming back this soon after its lift; 0: off",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.debounce.bounceMs); },
     [](FilterSettings &s, double v) { s.debounce.bounceMs = whole(v); }},
    {"bounce-radius", "Join a bounce only when it comes back this near (controller units) to the lift",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.debounce.bounceRadius); },
     [](FilterSettings &s, double v) { s.debounce.bounceRadius = whole(v); }},
    {"min-contact-ms", "Drop a contact shorter than this; 0: off",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.debounce.minContactMs); },
     [](FilterSettings &s, double v) { s.debounce.minContactMs = whole(v); }},
    {"smooth-min-cutoff", "Smoothing (One Euro) cut-off of a finger at rest, in Hz; 0: off",
     0, kHighestCutoffHz, false,
     [](const FilterSettings &s) { return s.smoothing.minCutoffHz; },
     [](FilterSettings &s, double v) { s.smoothing.minCutoffHz = v; }},
    {"smooth-beta", "How much the cut-off rises with the speed (Hz per unit/s)",
     0, kLargestBeta, false,
     [](const FilterSettings &s) { return s.smoothing.beta; },
     [](FilterSettings &s, double v) { s.smoothing.beta = v; }},
    {"smooth-derivative-cutoff", "Cut-off of the speed estimate, in Hz",
     kLowestDerivativeCutoffHz, kHighestCutoffHz, false,
     [](const FilterSettings &s) { return s.smoothing.derivativeCutoffHz; },
     [](FilterSettings &s, double v) { s.smoothing.derivativeCutoffHz = v; }},
}};
// clang-format on

}  // namespace

std::span<const FilterSettingEntry> filterSettingEntries() {
    return kEntries;
}

const FilterSettingEntry *findFilterSetting(std::string_view name) {
    for (const FilterSettingEntry &entry : kEntries) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

std::string formatFilterValue(const FilterSettingEntry &entry, double value) {
    if (entry.whole) {
        return std::to_string(whole(value));
    }
    // The shortest text that reads back as the same number.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

std::optional<std::string> refuseFilterValue(const FilterSettingEntry &entry, double value) {
    if (!std::isfinite(value)) {
        return std::string("must be a finite number");
    }
    if (entry.whole && value != std::floor(value)) {
        return std::string("must be a whole number");
    }
    if (value < entry.min || value > entry.max) {
        std::ostringstream given;
        given << value;
        return "must be between " + formatFilterValue(entry, entry.min) + " and " +
               formatFilterValue(entry, entry.max) + ", not " + given.str();
    }
    return std::nullopt;
}

FilterSettings filterSettingsWith(bool raw, const std::map<std::string, double> &values) {
    FilterSettings settings = FilterSettings::defaults();
    if (raw) {
        // Every filter's switch off; the other settings keep their defaults for a filter that a
        // named value turns on again.
        settings.spike.distance = 0;
        settings.lift.holdMs = 0;
        settings.debounce.bounceMs = 0;
        settings.debounce.minContactMs = 0;
        settings.smoothing.minCutoffHz = 0;
    }
    for (const auto &[name, value] : values) {
        if (const FilterSettingEntry *entry = findFilterSetting(name)) {
            entry->set(settings, value);
        }
    }
    return settings;
}

}  // namespace elo::touch
