// The table of conflicts, held against the command line it checks: every option a conflict
// names is one the command line has, in the form the conflict asks of it, and every command
// refuses a command line that chose no single source before anything reads the source.

#include "options/conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "options/command_line.h"

namespace elo::tool::cli {
namespace {

// Why the term cannot be asked of this command line, or "" when it can.
std::string termFault(const CommandLine &line, const Term &term) {
    const std::string option = term.option == nullptr ? "" : term.option;
    if (term.holds == Holds::Always) {
        return term.option == nullptr ? "" : "an empty term names " + option;
    }
    if (term.option == nullptr) {
        return "the term names no option";
    }
    if (line.find(option) == nullptr) {
        return option + " is no option of the command line";
    }
    switch (term.holds) {
        case Holds::Always:
        case Holds::Given:
            return "";
        case Holds::On:
            return line.switchNamed(option) != nullptr || line.flagNamed(option) != nullptr
                       ? ""
                       : option + " is neither a switch nor a flag";
        case Holds::Off:
            return line.switchNamed(option) != nullptr ? "" : option + " is no switch";
        case Holds::InEffect:
        case Holds::NotInEffect:
            return option == "--uinput" || option == "--json" ? ""
                                                              : option + " is no setting the config file has";
        case Holds::OtherThan:
            if (term.value == nullptr) {
                return "no value to differ from";
            }
            return line.textOf(option) != nullptr ? "" : option + " takes no name";
        case Holds::Unknown:
            return line.textOf(option) != nullptr ? "" : option + " takes no name";
    }
    return "an unknown kind of term";
}

TEST(ConflictTableTest, EveryOptionAConflictNamesIsOneTheCommandLineHas) {
    CommandLine line;
    addEveryOption(line);
    ASSERT_FALSE(conflictTable().empty());
    for (const Conflict &conflict : conflictTable()) {
        SCOPED_TRACE(conflict.message);
        EXPECT_EQ(termFault(line, conflict.first), "");
        EXPECT_EQ(termFault(line, conflict.second), "");
    }
}

TEST(ConflictTableTest, EveryConflictIsCheckedSomewhereAndSaysOneLine) {
    for (const Conflict &conflict : conflictTable()) {
        const std::string_view message = conflict.message;
        SCOPED_TRACE(conflict.message);
        EXPECT_NE(conflict.commands, 0u);
        EXPECT_EQ(conflict.commands & ~unsigned{kEveryCommand}, 0u);
        EXPECT_NE(conflict.sources, 0u);
        EXPECT_EQ(conflict.sources & ~unsigned{kAnySource}, 0u);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find('\n'), std::string_view::npos);
        EXPECT_EQ(message.find("see --help"), std::string_view::npos) << "the loop's caller adds it";
        // Only a subcommand has a name to put in.
        if (message.find("{command}") != std::string_view::npos) {
            EXPECT_EQ(conflict.commands & ~unsigned{kCalibrate | kDoctor}, 0u);
        }
    }
}

// The run takes the chosen source only when no conflict stands: for each command, a conflict
// that needs nothing but an unchosen source comes first, before any that could read it.
TEST(ConflictTableTest, EveryCommandRefusesAnUnchosenSourceBeforeItIsRead) {
    for (const unsigned command :
         {unsigned{kStream}, unsigned{kView}, unsigned{kCalibrate}, unsigned{kDoctor}}) {
        SCOPED_TRACE(command);
        bool refused = false;
        for (const Conflict &conflict : conflictTable()) {
            if ((conflict.commands & command) == 0 || (conflict.sources & kUnchosen) == 0) {
                continue;
            }
            if (conflict.sources == kUnchosen) {
                EXPECT_EQ(conflict.first.holds, Holds::Always) << conflict.message;
                EXPECT_EQ(conflict.second.holds, Holds::Always) << conflict.message;
                refused = true;
                break;
            }
            // Before it, only conflicts that hold whatever the source is.
            EXPECT_EQ(conflict.sources, unsigned{kAnySource}) << conflict.message;
        }
        EXPECT_TRUE(refused);
    }
}

TEST(ConflictTableTest, EachSourceHasItsOwnBit) {
    const struct {
        std::optional<Mode> source;
        unsigned bit;
    } rows[] = {
        {Mode::Simulate, kSimulateSource}, {Mode::Device, kDeviceSource}, {Mode::Replay, kReplaySource},
        {Mode::Feed, kFeedSource},         {std::nullopt, kUnchosen},
    };
    unsigned seen = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bit);
        EXPECT_EQ(sourceBit(row.source), row.bit);
        EXPECT_EQ(seen & row.bit, 0u);
        seen |= row.bit;
    }
    EXPECT_EQ(seen, unsigned{kAnySource});
}

}  // namespace
}  // namespace elo::tool::cli
