// The service files held against the built elo-touch: the unit's command
// line is one the tool takes, and the udev rule starts the instance of its
// by-id link.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "session/feed_path.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kTool = ELO_TOOL_PATH;

// The unit's [Service] ExecStart= line, split into words.
std::vector<std::string> execStartWords(const std::string &unit) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(std::string("ExecStart=").size()));
            std::vector<std::string> result;
            for (std::string word; words >> word;) {
                result.push_back(word);
            }
            return result;
        }
    }
    return {};
}

const std::string kServiceDir = std::string(ELO_SOURCE_DIR) + "/packaging/systemd";

TEST(ServiceFilesTest, TheUnitsCommandLineIsOneTheToolTakes) {
    const std::string unit = readText(kServiceDir + "/elo-touch@.service.in");
    for (const char *line : {"BindsTo=dev-%i.device\n", "After=dev-%i.device\n", "Restart=on-failure\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    std::vector<std::string> words = execStartWords(unit);
    ASSERT_GE(words.size(), 2u) << unit;
    for (const char *option : {"--reconnect", "--uinput", "--device", "--reload-on-hup"}) {
        EXPECT_NE(std::find(words.begin(), words.end(), option), words.end()) << option;
    }
    // An explicit --config must exist, so the unit does not name one: the
    // default file is read when there is one, and the unit starts without it.
    EXPECT_EQ(std::find(words.begin(), words.end(), "--config"), words.end()) << unit;
    // Run the built tool with the unit's words: the device /dev/%I stands in
    // as a file of a test directory, and the uinput node as one that is not
    // there, which must be the only complaint.
    const TempDir dir;
    std::vector<std::string> args;
    for (std::size_t i = 1; i < words.size(); ++i) {
        args.push_back(words[i] == "/dev/%I"                  ? dir.file("ttyUSB0")
                       : words[i] == "/run/elo-touch/%i/feed" ? dir.file("feed")
                                                              : words[i]);
    }
    args.insert(args.end(), {"--uinput-device", dir.file("uinput")});
    const ChildResult result = runChild(kTool, args);
    EXPECT_EQ(result.exitCode, 3) << joinedArgs(args) << result.err;
    EXPECT_EQ(result.err.rfind("elo-touch: " + dir.file("uinput") + " is missing", 0), 0u) << result.err;
}

// calibrate and view find the service's feed by the device alone: the unit must publish where the
// tool looks, in a runtime directory of the instance that only the service's user enters.
TEST(ServiceFilesTest, TheUnitPublishesItsFeedWhereTheToolLooksForIt) {
    const std::string unit = readText(kServiceDir + "/elo-touch@.service.in");
    const std::vector<std::string> words = execStartWords(unit);
    const auto publish = std::find(words.begin(), words.end(), "--publish");
    ASSERT_NE(publish, words.end()) << unit;
    ASSERT_NE(publish + 1, words.end()) << unit;
    // The instance stands for the escaped device path, %i, in both.
    EXPECT_EQ(*(publish + 1), std::string(tool::kDefaultRuntimeDirectory) + "/%i/feed");
    for (const char *line : {"RuntimeDirectory=elo-touch/%i\n", "RuntimeDirectoryMode=0700\n",
                             "RestrictAddressFamilies=AF_UNIX\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
}

TEST(ServiceFilesTest, TheUdevRuleStartsTheInstanceOfItsByIdLink) {
    const std::string rules = readText(kServiceDir + "/99-elo-touch.rules.example");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(rules, match, std::regex("SYMLINK==\"([^\"]+)\""))) << rules;
    const std::string link = match[1];
    EXPECT_EQ(link.rfind("serial/by-id/", 0), 0u) << link;
    ASSERT_TRUE(std::regex_search(rules, match,
                                  std::regex("ENV\\{SYSTEMD_WANTS\\}\\+=\"elo-touch@([^\"]+)\\.service\"")))
        << rules;
    const std::string instance = match[1];
    EXPECT_NE(rules.find("TAG+=\"systemd\""), std::string::npos);
    // The instance is the link escaped as systemd escapes a path: '/' to '-',
    // '-' to \x2d (the same as `systemd-escape serial/by-id/...`).
    std::string escaped;
    for (const char c : link) {
        escaped += c == '/' ? std::string("-") : c == '-' ? std::string("\\x2d") : std::string(1, c);
    }
    EXPECT_EQ(instance, escaped);
}

// The rule for a by-id name too long for a unit (commented out in the example, for the user to
// take instead of the first): the same link matched and the same node given to the service's group,
// plus a short name of the tty's own whose instance is the one started, short enough for a unit.
TEST(ServiceFilesTest, TheLongNameRuleStartsTheInstanceOfTheTtysShortName) {
    const std::string rules = readText(kServiceDir + "/99-elo-touch.rules.example");
    std::vector<std::string> ruleLines;
    std::vector<std::string> longNameLines;
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ACTION", 0) == 0) {
            ruleLines.push_back(line);
        } else if (line.rfind("#ACTION", 0) == 0) {
            longNameLines.push_back(line.substr(1));
        }
    }
    ASSERT_EQ(ruleLines.size(), 1u) << rules;
    ASSERT_EQ(longNameLines.size(), 1u) << rules;
    const std::string &longName = longNameLines.front();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(longName, match, std::regex(", SYMLINK\\+=\"([^\"]+)\""))) << longName;
    const std::string shortName = match[1];
    const std::regex wants("ENV\\{SYSTEMD_WANTS\\}\\+=\"elo-touch@([^\"]+)\\.service\"");
    ASSERT_TRUE(std::regex_search(longName, match, wants)) << longName;
    const std::string instance = match[1];
    EXPECT_EQ(instance, tool::escapedPath(shortName));
    EXPECT_EQ(tool::serviceUnitOf("/dev/" + shortName), "elo-touch@" + instance + ".service");
    // systemd's private /tmp of the unit, systemd-private-<32 hex>-<unit>-XXXXXX, is one file name.
    EXPECT_LE(std::string("systemd-private-").size() + 32 + 1 +
                  tool::serviceUnitOf("/dev/" + shortName).size() + std::string("-XXXXXX").size(),
              255u);
    // Less its short name and with the first rule's instance, it is the first rule.
    std::string asFirst = std::regex_replace(longName, std::regex(", SYMLINK\\+=\"[^\"]+\""), "");
    ASSERT_TRUE(std::regex_search(ruleLines.front(), match, wants)) << ruleLines.front();
    asFirst = std::regex_replace(asFirst, wants,
                                 "ENV{SYSTEMD_WANTS}+=\"elo-touch@" + std::string(match[1]) + ".service\"");
    EXPECT_EQ(asFirst, ruleLines.front());
}

}  // namespace
}  // namespace elo::testing
