#include "touch/filter_settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <sstream>

namespace elo::touch {

// The defaults, from the measurements on the simulator's resistive screen (the README has the
// figures): a bounce there leaves the screen for 18 to 31 ms, so 40 ms joins every one; spikes
// land 600 units or more from the finger while a fast stroke moves about 150 units a report, so
// 300 tells them apart, and a spike waits at most one report (20 ms covers the report interval of
// 10.4 ms with room for the line's pauses); the rest jitter stays within 17 units between two
// reports while the slide before a lift goes 35 units a report for three reports, so a resting
// finger leaving by 20 units is held up to 40 ms (the three reports of the slide and the lift)
// and let go at once beyond 150; and the smoothing's cut-off of 1 Hz with a beta of 0.005 and a
// derivative cut-off of 2 Hz gave the lowest error at rest whose lag along the stroke stays far
// below a report interval (2.8 ms at 14.6 units/ms).
FilterSettings FilterSettings::defaults() {
    FilterSettings settings;
    settings.spike = {.distance = 300, .holdMs = 20};
    settings.lift = {.holdMs = 40, .steadyRadius = 20, .motionDistance = 150};
    settings.debounce = {.bounceMs = 40, .minContactMs = 0};
    settings.smoothing = {.minCutoffHz = 1.0, .beta = 0.005, .derivativeCutoffHz = 2.0};
    return settings;
}

bool FilterSettings::anyOn() const {
    return debounce.bounceMs > 0 || debounce.minContactMs > 0 || spike.distance > 0 || lift.holdMs > 0 ||
           smoothing.minCutoffHz > 0;
}

uint64_t FilterSettings::longestHoldMicros() const {
    uint64_t millis = 0;
    millis += uint64_t{debounce.bounceMs} + debounce.minContactMs;
    if (spike.distance > 0) {
        millis += spike.holdMs;
    }
    millis += lift.holdMs;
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
const std::array<FilterSettingEntry, 10> kEntries = {{
    {"spike-distance", "Drop a point this far (controller units) from both its neighbours; 0: off",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.spike.distance); },
     [](FilterSettings &s, double v) { s.spike.distance = whole(v); }},
    {"spike-hold-ms", "Hold a point that jumped this long at most, waiting for the next report",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.spike.holdMs); },
     [](FilterSettings &s, double v) { s.spike.holdMs = whole(v); }},
    {"lift-hold-ms", "Hold the points leaving a resting finger this long, dropped if the lift comes; 0: off",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.holdMs); },
     [](FilterSettings &s, double v) { s.lift.holdMs = whole(v); }},
    {"lift-steady-radius", "A finger moving less than this (controller units) rests",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.steadyRadius); },
     [](FilterSettings &s, double v) { s.lift.steadyRadius = whole(v); }},
    {"lift-motion-distance", "Held points farther than this from the resting place are motion at once; 0: never",
     0, kFarthest, true,
     [](const FilterSettings &s) { return static_cast<double>(s.lift.motionDistance); },
     [](FilterSettings &s, double v) { s.lift.motionDistance = whole(v); }},
    {"bounce-ms", "Join two contacts whose lift between them is shorter than this; 0: off",
     0, kLongestHoldMs, true,
     [](const FilterSettings &s) { return static_cast<double>(s.debounce.bounceMs); },
     [](FilterSettings &s, double v) { s.debounce.bounceMs = whole(v); }},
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
        settings.debounce = {};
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
