// Every option that takes a value, given a bad one: elo-touch, its
// subcommands and elo-sim each answer with one plain line that names the
// option, what it takes and what it got, and exit 2.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "simulator.h"

namespace elo::testing {
namespace {

// Runs the built programs as child processes and compares exit code, standard error and standard
// output with rows of expected text. Two tables drive it: one holds complete error lines for bad
// values, the other holds only the middle of a conflict line and wraps it when comparing. Lists of
// gesture, fault and screen names inside the expected text come from the simulator library at run
// time, joined by three small helpers. A last test runs a command line that must succeed, to pin
// how a number with a leading zero is read. Each child run stands alone, so the order of rows does
// not matter.
constexpr const char *kTool = ELO_TOOL_PATH;
// Used by the rows at the end of the first table only; the conflict table runs the other program
// throughout. The prefix "elo-sim: " in the expected lines is written out by hand and does not
// follow from this path.
constexpr const char *kSim = ELO_SIM_PATH;

// Rows fill this by position: program, arguments, expected line. A new member put between these
// would shift the values in each row.
struct BadValue {
    const char *program;
    // Each element reaches the child as one argument, so an empty string here is a real, empty
    // value and not a missing one.
    std::vector<std::string> args;
    // It includes the program's own prefix, since the table mixes two programs. The newline is
    // added once, at the comparison.
    std::string line;  // the whole of standard error, without the newline
};

// Builds the list as the message must print it. The text is compared whole, so the order in which
// the library returns the names matters as much as the names themselves.
std::string gestures() {
    std::string names;
    for (const std::string &name : sim::gestureNames()) {
        // The separator goes in front of a name and only when something is already there, so two
        // names a and b give "a, b" with no comma at either end. An empty list gives an empty
        // string.
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string faults() {
    std::string names;
    // Taking the names from the library means that a fault added there changes the expected text
    // without an edit to the table.
    for (const std::string &name : sim::faultNames()) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Serves both tables: elo-sim's "takes one of" line for a bad --screen, and elo-touch's "unknown
// screen" line, which stands among the conflicts because it ends in "(see --help)".
std::string screens() {
    std::string names;
    for (const std::string &name : sim::screenNames()) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// A row must leave the bad value as what gets reported. That is why most elo-touch rows also
// choose a source with --simulate, and why the --nak-command row adds --fault nak, without which
// the option is itself a conflict. The empty --uinput-device row comes without --uinput on purpose
// or not, but it pins an order: the bad value is reported ahead of that conflict.
TEST(OptionMessagesTest, EveryBadValueGetsOnePlainLineAndExitTwo) {
    // Shared start of the range text; each row appends its own bounds, such as "0.1 to 600",
    // because the limits differ from option to option.
    const std::string seconds = "a number of seconds from ";
    // The values probe different kinds of refusal. 60001 is one past the limit of 60000, and
    // 0.0000001 is a tenth of the smallest duration. nan compares false with both bounds, so a
    // plain below-or-above check would let it through. 0x10 and 1e1 would be 16 and 10, both
    // within range, so they are refused for their form. 9x starts with a valid number, which
    // catches a parser that stops at the first bad character.
    const BadValue rows[] = {
        {kTool, {"--device", ""}, "elo-touch: --device takes a path; got nothing"},
        {kTool, {"--replay", ""}, "elo-touch: --replay takes a path; got nothing"},
        {kTool, {"--simulate", "--record", ""}, "elo-touch: --record takes a path; got nothing"},
        {kTool, {"--simulate", "--module", ""}, "elo-touch: --module takes a path; got nothing"},
        {kTool, {"--simulate", "--config", ""}, "elo-touch: --config takes a path; got nothing"},
        {kTool,
         {"--simulate", "--uinput-device", ""},
         "elo-touch: --uinput-device takes a path; got nothing"},
        {kTool,
         {"--simulate", "--gesture", "wave"},
         "elo-touch: --gesture takes one of " + gestures() + "; got wave"},
        {kTool,
         {"--simulate", "--fault", "late"},
         "elo-touch: --fault takes one of " + faults() + "; got late"},
        {kTool,
         {"--simulate", "--fault", "nak", "--nak-command", "R"},
         "elo-touch: --nak-command takes one of a, M, E; got R"},
        {kTool, {"--simulate", "--count", "0"}, "elo-touch: --count takes a whole number from 1 up; got 0"},
        {kTool,
         {"--simulate", "--count", "0x10"},
         "elo-touch: --count takes a whole number from 1 up; got 0x10"},
        {kTool, {"--simulate", "--count", "-3"}, "elo-touch: --count takes a whole number from 1 up; got -3"},
        {kTool,
         {"--simulate", "--duration", "0.0000001"},
         "elo-touch: --duration takes " + seconds + "0.000001 to 1000000000; got 0.0000001"},
        {kTool,
         {"--simulate", "--duration", "nan"},
         "elo-touch: --duration takes " + seconds + "0.000001 to 1000000000; got nan"},
        {kTool,
         {"--simulate", "--duration", "inf"},
         "elo-touch: --duration takes " + seconds + "0.000001 to 1000000000; got inf"},
        {kTool,
         {"--simulate", "--read-timeout-ms", "0"},
         "elo-touch: --read-timeout-ms takes a whole number of milliseconds from 1 to 60000; got 0"},
        {kTool,
         {"--simulate", "--read-timeout-ms", "60001"},
         "elo-touch: --read-timeout-ms takes a whole number of milliseconds from 1 to 60000; got 60001"},
        {kTool,
         {"--simulate", "--handshake-timeout", "nan"},
         "elo-touch: --handshake-timeout takes " + seconds + "0.1 to 600; got nan"},
        {kTool,
         {"--simulate", "--handshake-timeout", "0.01"},
         "elo-touch: --handshake-timeout takes " + seconds + "0.1 to 600; got 0.01"},
        {kTool,
         {"calibrate", "--simulate", "--write-config", ""},
         "elo-touch: --write-config takes a path; got nothing"},
        {kTool,
         {"calibrate", "--simulate", "--udev-rule", ""},
         "elo-touch: --udev-rule takes a path; got nothing"},
        {kTool,
         {"calibrate", "--simulate", "--xorg-snippet", ""},
         "elo-touch: --xorg-snippet takes a path; got nothing"},
        {kTool,
         {"calibrate", "--simulate", "--touch-timeout", "nan"},
         "elo-touch: --touch-timeout takes " + seconds + "0.001 to 86400; got nan"},
        {kTool,
         {"calibrate", "--simulate", "--touch-timeout", "inf"},
         "elo-touch: --touch-timeout takes " + seconds + "0.001 to 86400; got inf"},
        {kTool,
         {"calibrate", "--simulate", "--misclick", "0"},
         "elo-touch: --misclick takes a percentage of the screen from 0.1 to 100; got 0"},
        {kTool,
         {"calibrate", "--simulate", "--hold-still", "1e1"},
         "elo-touch: --hold-still takes a percentage of the screen from 0.1 to 100; got 1e1"},
        {kTool,
         {"calibrate", "--simulate", "--marks", "7"},
         "elo-touch: --marks takes 5, 9, 16 or 25; got 7"},
        {kTool,
         {"calibrate", "--simulate", "--marks", "36"},
         "elo-touch: --marks takes 5, 9, 16 or 25; got 36"},
        {kTool,
         {"calibrate", "--simulate", "--marks", "9x"},
         "elo-touch: --marks takes 5, 9, 16 or 25; got 9x"},
        {kTool,
         {"doctor", "--simulate", "--listen", "nan"},
         "elo-touch: --listen takes " + seconds + "0.001 to 86400; got nan"},
        {kTool,
         {"doctor", "--simulate", "--listen", "-1"},
         "elo-touch: --listen takes " + seconds + "0.001 to 86400; got -1"},
        {kSim, {"--gesture", "wave"}, "elo-sim: --gesture takes one of " + gestures() + "; got wave"},
        {kSim, {"--fault", "late"}, "elo-sim: --fault takes one of " + faults() + "; got late"},
        {kSim, {"--screen", "glass"}, "elo-sim: --screen takes one of " + screens() + "; got glass"},
        {kSim, {"--nak-command", "R"}, "elo-sim: --nak-command takes one of a, M, E; got R"},
        {kSim,
         {"--silent-after-reset", "-1"},
         "elo-sim: --silent-after-reset takes a whole number from 0 to 1000; got -1"},
        {kSim,
         {"--hangup-after", "1.5"},
         "elo-sim: --hangup-after takes a whole number from 0 to 1000000; got 1.5"},
        {kSim, {"--seed", "0x10"}, "elo-sim: --seed takes a whole number from 0 to 4294967295; got 0x10"},
        {kSim,
         {"--start-delay-ms", "60001"},
         "elo-sim: --start-delay-ms takes a whole number of milliseconds from 0 to 60000; got 60001"},
        {kSim,
         {"--start-after-ack-ms", "soon"},
         "elo-sim: --start-after-ack-ms takes a whole number of milliseconds from 0 to 60000; got soon"},
    };
    for (const BadValue &row : rows) {
        // This string is for the failure report only; the child gets the argument vector, not this
        // text.
        std::string command = row.program;
        for (const std::string &arg : row.args) {
            // The quotes make an empty argument visible, as in '--device' ''.
            command += " '" + arg + "'";
        }
        // Names the row in any failure below. It lasts until the end of this pass of the loop, and
        // the checks are EXPECT rather than ASSERT, so one bad row does not hide the rest.
        SCOPED_TRACE(command);
        const ChildResult result = runChild(row.program, row.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        // Equality, not a search: a second line, a usage text or a missing newline fails the row.
        EXPECT_EQ(result.err, row.line + "\n");
        EXPECT_EQ(result.out, "");
    }
}

// Options that do not go together: each conflict the tool knows is refused in its own line,
// with nothing on standard output and exit 2; where a command line holds two, the one checked
// first is the one said.
TEST(OptionMessagesTest, EveryConflictIsRefusedInItsOwnLineAndExitTwo) {
    // A path meant not to exist. The conflict has to be reported before the port is opened, or the
    // child would answer with an error about opening instead.
    const std::string line = "/nonexistent/ttyS9";
    // Stands in for a recording, a socket or a uinput device alike, since the refusal must come
    // before any of them is touched.
    const std::string file = "/nonexistent/file";
    // Several rows break two rules at once to fix which is reported: doctor with --feed and
    // --simulate gets the --feed line, not the one about choosing a source, and view with --uinput
    // and --reconnect gets the --uinput line. The screen named "{screens}" must come back as
    // typed, not be replaced by the list of names.
    const struct {
        std::vector<std::string> args;
        std::string message;  // between "elo-touch: " and " (see --help)"
    } rows[] = {
        {{"doctor", "--feed", file}, "--feed does not go with doctor, which checks the line itself"},
        {{"doctor", "--feed", file, "--simulate"},
         "--feed does not go with doctor, which checks the line itself"},
        {{"calibrate"},
         "calibrate needs a controller: choose exactly one of --device PATH, --simulate and --feed SOCKET"},
        {{"calibrate", "--simulate", "--replay", file},
         "calibrate needs a controller: choose exactly one of --device PATH, --simulate and --feed SOCKET"},
        {{"doctor", "--simulate", "--device", line},
         "doctor needs a controller: choose exactly one of --device PATH and --simulate"},
        {{}, "choose exactly one of --simulate, --device PATH, --replay FILE and --feed SOCKET"},
        {{"view", "--simulate", "--replay", file},
         "choose exactly one of --simulate, --device PATH, --replay FILE and --feed SOCKET"},
        {{"--device", line, "--gesture", "tap"}, "--gesture and --fault go with --simulate only"},
        {{"--replay", file, "--fault", "nak"}, "--gesture and --fault go with --simulate only"},
        {{"--device", line, "--screen", "ideal"}, "--screen and --seed go with --simulate only"},
        {{"--feed", file, "--seed", "3"}, "--screen and --seed go with --simulate only"},
        {{"--simulate", "--screen", "glass"}, "unknown screen 'glass' (choose " + screens() + ")"},
        {{"--simulate", "--screen", "{screens}"}, "unknown screen '{screens}' (choose " + screens() + ")"},
        {{"--replay", file, "--record", file}, "--record cannot be used with --replay"},
        {{"--replay", file, "--read-timeout-ms", "100"},
         "--read-timeout-ms goes with a port, not with --replay"},
        {{"--replay", file, "--handshake-timeout", "1"},
         "--handshake-timeout goes with a port, not with --replay"},
        {{"--feed", file, "--read-timeout-ms", "100"}, "--read-timeout-ms goes with a port, not with --feed"},
        {{"--feed", file, "--handshake-timeout", "1"},
         "--handshake-timeout goes with a port, not with --feed"},
        {{"--replay", file, "--publish", file},
         "--publish goes with a controller: --device PATH or --simulate"},
        {{"--simulate", "--uinput-device", file}, "--uinput-device goes with --uinput"},
        {{"--simulate", "--uinput", "--no-json"},
         "--json shapes the touch lines, which --uinput does not print"},
        {{"view", "--simulate", "--no-json"},
         "--json does not go with view, which draws the touches instead"},
        {{"view", "--simulate", "--uinput", "--reconnect"},
         "--uinput does not go with view, which draws the touches instead"},
        {{"view", "--device", line, "--reconnect"}, "--reconnect does not go with view"},
        {{"--simulate", "--reload-on-hup", "--no-calibration"},
         "--reload-on-hup does not go with --no-calibration: it has nothing to re-read"},
        {{"--simulate", "--reconnect"},
         "--reconnect goes with a device (--device PATH, or device in the config file)"},
        {{"calibrate", "--simulate", "--reconnect"},
         "--reconnect goes with a device (--device PATH, or device in the config file)"},
        {{"calibrate", "--replay", file},
         "calibrate needs a controller: --device PATH or --simulate or --feed SOCKET"},
        {{"doctor", "--replay", file}, "doctor needs a controller: --device PATH or --simulate"},
        {{"calibrate", "--device", line, "--reconnect"}, "--reconnect does not go with calibrate"},
        // Given at all, even as off, is too much for a subcommand.
        {{"calibrate", "--device", line, "--reconnect=false"}, "--reconnect does not go with calibrate"},
        {{"doctor", "--simulate", "--reload-on-hup"}, "--reload-on-hup does not go with doctor"},
        {{"calibrate", "--simulate", "--record", file}, "--record does not go with calibrate"},
        {{"doctor", "--simulate", "--count", "3"}, "--count does not go with doctor"},
        {{"calibrate", "--simulate", "--duration", "1"}, "--duration does not go with calibrate"},
        {{"doctor", "--simulate", "--uinput-device", file}, "--uinput-device does not go with doctor"},
        {{"calibrate", "--simulate", "--publish", file}, "--publish does not go with calibrate"},
        {{"--json", "calibrate", "--simulate"}, "--json does not go with calibrate"},
        {{"calibrate", "--simulate", "--no-json"}, "--no-json does not go with calibrate"},
        {{"doctor", "--simulate", "--no-json"}, "--no-json does not go with doctor"},
        {{"doctor", "--simulate", "--swap-xy"}, "--swap-xy does not go with doctor"},
        {{"doctor", "--simulate", "--no-swap-xy"}, "--no-swap-xy does not go with doctor"},
        {{"doctor", "--simulate", "--invert-x"}, "--invert-x does not go with doctor"},
        {{"doctor", "--simulate", "--no-invert-x"}, "--no-invert-x does not go with doctor"},
        {{"doctor", "--simulate", "--invert-y"}, "--invert-y does not go with doctor"},
        {{"doctor", "--simulate", "--no-invert-y"}, "--no-invert-y does not go with doctor"},
        {{"doctor", "--simulate", "--no-calibration", "--uinput"},
         "--no-calibration does not go with doctor"},
        {{"calibrate", "--simulate", "--uinput"}, "--uinput does not go with calibrate"},
        {{"doctor", "--simulate", "--uinput"}, "--uinput does not go with doctor"},
        {{"--simulate", "--fault", "none", "--nak-command", "M"}, "--nak-command goes with --fault nak only"},
        {{"--simulate", "--nak-command", "a"}, "--nak-command goes with --fault nak only"},
    };
    for (const auto &row : rows) {
        // The row with no arguments leaves this as the bare program path, which is the case of no
        // source chosen.
        std::string command = kTool;
        for (const std::string &arg : row.args) {
            command += " '" + arg + "'";
        }
        SCOPED_TRACE(command);
        const ChildResult result = runChild(kTool, row.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        // The row holds only the middle: "--record cannot be used with --replay" is expected as
        // "elo-touch: --record cannot be used with --replay (see --help)" and a newline. Bad
        // values in the first table get no such hint.
        EXPECT_EQ(result.err, "elo-touch: " + row.message + " (see --help)\n");
        EXPECT_EQ(result.out, "");
    }
}

// Numbers are read as decimal: a leading zero is no octal prefix.
TEST(OptionMessagesTest, ALeadingZeroIsStillADecimalNumber) {
    // Unlike 0x10, which the first table expects to be refused, 010 is a valid count.
    const ChildResult result =
        runChild(kTool, {"--simulate", "--gesture", "circle", "--count", "010", "--json", "--raw"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Ten lines show that 010 was read as 10; read as octal it would be 8 and the run would print
    // fewer.
    EXPECT_EQ(splitLines(result.out).size(), 10u);
}

}  // namespace
}  // namespace elo::testing
