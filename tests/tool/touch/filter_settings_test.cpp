// The filters' settings by name: one entry per setting, and how raw and named values make the
// settings.
#include "touch/filter_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace elo::touch {
namespace {

// Changes one entry at a time on fresh defaults, reads it back through the same entry, then checks
// that the others still read their defaults. Two names wired to one field would fail here.
TEST(FilterSettingsByName, EachNameReachesItsOwnSettingAndNoOther) {
    std::set<std::string> names;
    for (const FilterSettingEntry &entry : filterSettingEntries()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Compares addresses, so the lookup must return the table's own element and not a copy.
        EXPECT_EQ(findFilterSetting(entry.name), &entry);
        FilterSettings settings = FilterSettings::defaults();
        // Whole settings get a whole number, which survives being stored as an integer; others get
        // a value such as 3 for a range of 0 to 9.
        const double value = entry.whole ? entry.max - 1 : (entry.min + entry.max) / 3;
        entry.set(settings, value);
        EXPECT_EQ(entry.get(settings), value) << entry.name;
        for (const FilterSettingEntry &other : filterSettingEntries()) {
            if (&other != &entry) {
                EXPECT_EQ(other.get(settings), other.get(FilterSettings::defaults()))
                    << entry.name << " moved " << other.name;
            }
        }
    }
    // The start of a name such as spike-distance is not enough to find it.
    EXPECT_EQ(findFilterSetting("spike"), nullptr);
}

TEST(FilterSettingsByName, RawTurnsEveryFilterOffAndNamedValuesGoOnTop) {
    EXPECT_EQ(filterSettingsWith(false, {}), FilterSettings::defaults());
    EXPECT_FALSE(filterSettingsWith(true, {}).anyOn());

    const FilterSettings smoothingOnly = filterSettingsWith(true, {{"smooth-min-cutoff", 2.5}});
    EXPECT_EQ(smoothingOnly.smoothing.minCutoffHz, 2.5);
    // Raw mode leaves beta at its default, so naming the cutoff alone gives a complete smoothing
    // setting.
    EXPECT_EQ(smoothingOnly.smoothing.beta, FilterSettings::defaults().smoothing.beta);
    EXPECT_EQ(smoothingOnly.spike.distance, 0u);
    EXPECT_EQ(smoothingOnly.lift.holdMs, 0u);
    // The debounce's switches off; its radius kept for a bounce time a named value turns on.
    EXPECT_EQ(smoothingOnly.debounce,
              (DebounceSettings{.bounceMs = 0,
                                .minContactMs = 0,
                                .bounceRadius = FilterSettings::defaults().debounce.bounceRadius}));

    // A named 0 replaces a default too, and settings not named, like the lift's, stay as they
    // were.
    const FilterSettings noBounce = filterSettingsWith(false, {{"bounce-ms", 0}, {"spike-distance", 500}});
    EXPECT_EQ(noBounce.debounce.bounceMs, 0u);
    EXPECT_EQ(noBounce.spike.distance, 500u);
    EXPECT_EQ(noBounce.lift, FilterSettings::defaults().lift);
}

}  // namespace
}  // namespace elo::touch
