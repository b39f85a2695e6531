// The filters' settings by name: the config file's [filters] table and raw key, their faults,
// the round trip through writeConfig, and how raw and named values make the settings.
#include "filter_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config.h"
#include "desktop_error.h"

namespace elo::desktop {
namespace {

// Setting one entry must change its own field and leave the others at their defaults, so two names
// wired to one field fail here. The lookup is compared by address, so findFilterSetting has to
// return the table's own entry, not a copy.
TEST(FilterSettingsByName, EachNameReachesItsOwnSettingAndNoOther) {
    std::set<std::string> names;
    for (const FilterSettingEntry &entry : filterSettingEntries()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_EQ(findFilterSetting(entry.name), &entry);
        FilterSettings settings = FilterSettings::defaults();
        // The value must come back exactly from get. A whole setting takes max - 1, as a fraction
        // could be lost in an integer field; the others take a third of min + max, e.g. (0.01 +
        // 1000) / 3, about 333.34, for smooth-derivative-cutoff.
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
    // A mere prefix of "spike-distance" must not match.
    EXPECT_EQ(findFilterSetting("spike"), nullptr);
}

TEST(FilterSettingsByName, RawTurnsEveryFilterOffAndNamedValuesGoOnTop) {
    EXPECT_EQ(filterSettingsWith(false, {}), FilterSettings::defaults());
    EXPECT_FALSE(filterSettingsWith(true, {}).anyOn());

    // Under raw, naming the cutoff alone brings smoothing back with its default beta, while the
    // filters not named stay off.
    const FilterSettings smoothingOnly = filterSettingsWith(true, {{"smooth-min-cutoff", 2.5}});
    EXPECT_EQ(smoothingOnly.smoothing.minCutoffHz, 2.5);
    EXPECT_EQ(smoothingOnly.smoothing.beta, FilterSettings::defaults().smoothing.beta);
    EXPECT_EQ(smoothingOnly.spike.distance, 0u);
    EXPECT_EQ(smoothingOnly.lift.holdMs, 0u);
    EXPECT_EQ(smoothingOnly.debounce, DebounceSettings{});

    // Without raw the named values go over the defaults, and 0 counts as a value given, not as one
    // left out.
    const FilterSettings noBounce = filterSettingsWith(false, {{"bounce-ms", 0}, {"spike-distance", 500}});
    EXPECT_EQ(noBounce.debounce.bounceMs, 0u);
    EXPECT_EQ(noBounce.spike.distance, 500u);
    EXPECT_EQ(noBounce.lift, FilterSettings::defaults().lift);
}

TEST(FilterConfig, ReadsTheFiltersTableAndRawAndWritesThemBack) {
    // raw has to stand before the [filters] header, since a key after it would be read as
    // filters.raw.
    const ToolConfig config = parseConfig(
        "raw = true\n[filters]\nspike-distance = 250\nsmooth-beta = 0.0125\nsmooth-min-cutoff = 3\n",
        "f.conf");
    EXPECT_EQ(config.raw, true);
    // Just the three keys written in the text: settings left out are not filled in with defaults.
    const std::map<std::string, double> expected = {
        {"spike-distance", 250}, {"smooth-beta", 0.0125}, {"smooth-min-cutoff", 3}};
    EXPECT_EQ(config.filters, expected);
    // Whole configs are compared, so 0.0125 must be written with enough digits to parse back to
    // the same double.
    EXPECT_EQ(parseConfig(writeConfig(config), "again.conf"), config);
}

TEST(FilterConfig, RefusesWhatNoFilterCouldTakeNamingTheLineAndTheKey) {
    const struct {
        const char *text;
        // The start of the expected message; the first case stops inside the list of known names,
        // so that list can grow.
        const char *message;
    } cases[] = {
        {"[filters]\nspike = 3\n", "f.conf:2: unknown key 'filters.spike' (known: spike-distance, "},
        {"[filters]\nbounce-ms = \"40\"\n",
         "f.conf:2: key 'filters.bounce-ms' must be a whole number, not a string"},
        {"[filters]\nbounce-ms = 2.5\n", "f.conf:2: key 'filters.bounce-ms' must be a whole number"},
        {"[filters]\nlift-hold-ms = 1001\n",
         "f.conf:2: key 'filters.lift-hold-ms' must be between 0 and 1000, not 1001"},
        {"[filters]\nspike-distance = -1\n",
         "f.conf:2: key 'filters.spike-distance' must be between 0 and 4095"},
        {"[filters]\nsmooth-beta = nan\n", "f.conf:2: key 'filters.smooth-beta' must be a finite number"},
        {"[filters]\nsmooth-derivative-cutoff = 0\n",
         "f.conf:2: key 'filters.smooth-derivative-cutoff' must be between 0.01 and 1000, not 0"},
        {"filters = 3\n", "f.conf:1: key 'filters' must be a table ([filters]), not an integer"},
        {"raw = 1\n", "f.conf:1: key 'raw' must be true or false, not an integer"},
    };
    for (const auto &c : cases) {
        try {
            parseConfig(c.text, "f.conf");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ConfigError &error) {
            // rfind from position 0 can match only at the very start, so it gives 0 for a message
            // with this prefix and npos otherwise.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace elo::desktop
