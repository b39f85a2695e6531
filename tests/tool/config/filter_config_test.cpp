// The filters' settings in the config file: its [filters] table and raw key, their faults, and
// the round trip through writeConfig.
#include "touch/filter_settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/config.h"
#include "errors.h"

namespace elo::config {
namespace {

TEST(FilterConfig, ReadsTheFiltersTableAndRawAndWritesThemBack) {
    const ToolConfig config = parseConfig(
        "raw = true\n[filters]\nspike-distance = 250\nsmooth-beta = 0.0125\nsmooth-min-cutoff = 3\n",
        "f.conf");
    EXPECT_EQ(config.raw, true);
    // Only the keys that the text sets are expected, so a filter setting left out of the file must
    // not show up in the map with a default. The whole numbers 250 and 3 are held as doubles like
    // the fraction.
    const std::map<std::string, double> expected = {
        {"spike-distance", 250}, {"smooth-beta", 0.0125}, {"smooth-min-cutoff", 3}};
    EXPECT_EQ(config.filters, expected);
    // Configs are compared rather than texts, which leaves writeConfig free to choose its order
    // and layout.
    EXPECT_EQ(parseConfig(writeConfig(config), "again.conf"), config);
}

TEST(FilterConfig, RefusesWhatNoFilterCouldTakeNamingTheLineAndTheKey) {
    const struct {
        const char *text;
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
        } catch (const tool::ConfigError &error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace elo::config
