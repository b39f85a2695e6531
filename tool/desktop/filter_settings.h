// The filters' settings by name. One table gives each its name (the command line's --NAME and
// the config file's NAME under [filters]), what it does, its bounds and its place in
// FilterSettings, so the command line, the file and the help never disagree.
//
//   [filters]
//   spike-distance = 300          # 0: spike rejection off
//   spike-hold-ms = 20
//   lift-hold-ms = 40             # 0: lift handling off
//   lift-steady-radius = 20
//   lift-motion-distance = 150
//   bounce-ms = 40                # 0: bounces not joined
//   min-contact-ms = 0            # 0: short contacts kept
//   smooth-min-cutoff = 1.0       # Hz; 0: smoothing off
//   smooth-beta = 0.005
//   smooth-derivative-cutoff = 2.0
//
// `raw` (--raw, or raw = true at the top of the file) turns every filter off; the settings given
// by name still apply on top, so --raw --smooth-min-cutoff 1 smooths and does nothing else.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "touch_filter.h"

namespace elo::desktop {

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

}  // namespace elo::desktop
