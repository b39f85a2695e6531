// elo-touch setup over a fake machine: the rules' directory, udevadm and systemctl are the test's
// own (scripts that record their calls, the trigger starting the "service": elo-touch publishing
// the simulated controller's feed, as the unit does), so the whole flow runs without root.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <thread>

#include "../ports/fake_system.h"
#include "child_process.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

// The ceiling for one whole run of setup, not an expected time. The stop test also uses it as the
// longest wait for a call to show up in the record.
constexpr auto kSetupLimit = std::chrono::seconds(60);
const std::string kById = "usb-FTDI_FT232R_USB_UART_A1-if00-port0";
const std::string kDevice = "/dev/serial/by-id/" + kById;
// The part of the device path after /dev/, escaped as systemd escapes paths in unit names: each
// "/" becomes "-" and each "-" of the path becomes "\x2d". So serial/by-id/usb-FTDI starts
// serial-by\x2did-usb\x2dFTDI. The doubled backslashes are C++ quoting; the string holds single
// ones.
const std::string kInstance = "serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A1\\x2dif00\\x2dport0";
const std::string kUnit = "elo-touch@" + kInstance + ".service";

// The call is recorded before the hang, so a test that sees the line knows the script was reached.
// An empty FAKE_HANG matches no command, since setup passes one each time. The exec makes the
// sleeper the very process setup started, so ending that process leaves no sleep behind. The
// service runs in the background with its streams redirected, so it does not keep setup's output
// pipes open, and its pid goes to service.pid for the fake systemctl and for Machine.
constexpr const char *kFakeUdevadm = R"sh(#!/bin/sh
echo "udevadm $*" >> "$FAKE_DIR/calls"
if [ "$1" = "$FAKE_HANG" ]; then exec sleep 30; fi
if [ "$1" = trigger ]; then
    mkdir -p "$(dirname "$FAKE_FEED")"
    "$FAKE_TOOL" --device "$FAKE_LINE" --publish "$FAKE_FEED" </dev/null >/dev/null 2>"$FAKE_DIR/service.err" &
    echo $! > "$FAKE_DIR/service.pid"
fi
)sh";

// The unit counts as active while the process named in service.pid is alive, which kill -0 checks
// without sending a signal. Otherwise is-active prints "inactive" and exits with 3, unless
// FAKE_NEVER_ACTIVE is non-empty, which gives that answer whatever the process does. A stop sends
// SIGTERM and removes the pid file, so a later look finds no service.
constexpr const char *kFakeSystemctl = R"sh(#!/bin/sh
echo "systemctl $*" >> "$FAKE_DIR/calls"
pid=$(cat "$FAKE_DIR/service.pid" 2>/dev/null)
case "$1" in
    is-active) if [ -z "$FAKE_NEVER_ACTIVE" ] && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo active; exit 0; fi
               echo inactive; exit 3 ;;
    stop) if [ -n "$pid" ]; then kill "$pid"; fi; rm -f "$FAKE_DIR/service.pid" ;;
esac
)sh";

// The ASSERT returns from this function only. A failure here marks the test as failed, but the
// caller carries on.
void writeScript(const std::string &path, const char *text) {
    writeText(path, text);
    // setup executes these files itself, so they need the execute bit, which a plain text file
    // does not get.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The machine: one adapter with the simulated controller behind it, one ttyS with nothing there,
// and the test's udevadm and systemctl.
struct Machine {
    // Declared first because the initialisers of system and rules take paths from it. It is
    // therefore destroyed last, after everything that points into it.
    TempDir dir;
    FakeSystem system{dir.file("root")};
    // May be null when the simulator does not start. A constructor cannot use ASSERT, so each test
    // that builds a Machine checks this pointer before going on.
    std::unique_ptr<sim::Simulator> controller = startSimulator();
    std::string rules = dir.file("rules.d");
    // Held here so that the environment settings last as long as the machine. Declared last, they
    // are released before the simulator and the directory they refer to.
    std::vector<std::unique_ptr<ScopedVariable>> variables;

    Machine() {
        // ttyUSB0 carries the by-id name and leads to the simulator's device. With no simulator
        // the path is empty, and the test's own check then reports the failure.
        system.add(FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, FakeUsb{"0403", "6001", "FTDI", "FT232R"},
                            kById, controller ? controller->devicePath() : ""});
        system.add(FakePort{"ttyS1", "serial", 4, std::nullopt, "", "", true});
        // setup does not create the rules' directory. RefusalsEachWithItsLine removes it again to
        // make the write fail.
        std::filesystem::create_directories(rules);
        std::filesystem::create_directories(dir.file("run"));
        writeScript(dir.file("udevadm"), kFakeUdevadm);
        writeScript(dir.file("systemctl"), kFakeSystemctl);
        // setup runs as a child process, so the environment is how the fake machine reaches it.
        // The ELO_TOUCH_ variables redirect the tool, and the FAKE_ ones are read by the two
        // scripts. FAKE_FEED has to lie under the runtime directory in a folder named for the
        // unit's instance, because that is where the tool looks for the answer of the service it
        // started.
        for (const auto &[name, value] : std::initializer_list<std::pair<const char *, std::string>>{
                 {"ELO_TOUCH_SYSTEM_ROOT", system.root()},
                 {"ELO_TOUCH_UDEV_RULES_DIR", rules},
                 {"ELO_TOUCH_UDEVADM", dir.file("udevadm")},
                 {"ELO_TOUCH_SYSTEMCTL", dir.file("systemctl")},
                 {"ELO_TOUCH_RUNTIME_DIR", dir.file("run")},
                 {"FAKE_DIR", dir.file("")},
                 {"FAKE_TOOL", ELO_TOOL_PATH},
                 {"FAKE_LINE", controller ? controller->devicePath() : ""},
                 {"FAKE_FEED", dir.file("run") + "/" + kInstance + "/feed"}}) {
            variables.push_back(std::make_unique<ScopedVariable>(name, value));
        }
    }
    // Ends a service that a test left running. It was started by a script and is no child of the
    // test, so nothing else would end it. The check for a pid above 0 matters: kill with pid 0
    // would signal the test's own process group.
    ~Machine() {
        if (const pid_t pid = servicePid(); pid > 0) {
            ::kill(pid, SIGKILL);
        }
    }
    // Gives 0 when there is no service: the pid file is absent before the trigger and after a
    // stop. It may also be found empty for a moment, because the shell creates it before echo
    // writes to it.
    pid_t servicePid() const {
        const std::string text =
            std::filesystem::exists(dir.file("service.pid")) ? readText(dir.file("service.pid")) : "";
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    // The recorded command lines, oldest first, as both scripts append to one file. No file means
    // that neither script has run, which gives an empty list.
    std::vector<std::string> calls() const {
        return std::filesystem::exists(dir.file("calls")) ? splitLines(readText(dir.file("calls")))
                                                          : std::vector<std::string>{};
    }
    // The file is named for the adapter's by-id name and not for ttyUSB0, so the name can be
    // worked out from the device path alone, even with the adapter unplugged.
    std::string rulePath() const { return rules + "/99-elo-touch-" + kById + ".rules"; }
};

// Runs the real tool to its end and returns its exit code and both outputs. The child sees the
// environment as it is at the call, so overrides must be in place before.
ChildResult setup(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"setup"};
    all.insert(all.end(), args.begin(), args.end());
    return runChild(ELO_TOOL_PATH, all, kSetupLimit);
}

// Whether the process ends within the timeout (it is not this test's child: a pidfd tells).
bool ends(pid_t pid, int timeoutMs) {
    // Called by number, which works where the C library has no wrapper for it. waitpid would not
    // do here, since it only waits for the caller's own children.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return true;  // gone already
    }
    // A pidfd becomes readable when its process terminates, so poll gives 1 for an end and 0 when
    // the time runs out.
    pollfd gone{fd, POLLIN, 0};
    const bool ended = ::poll(&gone, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

// A stop (SIGINT, SIGTERM) in each phase of a set-up ends it at once, says what stands and how to go
// on, and ends what it ran; a run again then finishes the set-up from the rule that stands.
TEST(Setup, AStopInAnyPhaseEndsItAtOnceAndARunAgainFinishesIt) {
    struct Phase {
        const char *name;
        const char *hang;          // the udevadm command that hangs, or ""
        bool neverActive;          // the service never becomes active
        const char *calledBefore;  // the call seen before the stop is sent
        const char *said;          // what the last line says stands
    };
    // A phase is held open either by a udevadm command that hangs or by a service that never turns
    // active. In the third row the empty hang lets all the udevadm calls through, so the run gets
    // as far as asking systemctl. The closing quote in the first two expected texts pins the end
    // of the command that the message quotes.
    const Phase phases[] = {
        {"udev's reload", "control", false, "udevadm control --reload", "udevadm control --reload'"},
        {"udev's settle", "settle", false, "udevadm settle --timeout=10", "udevadm settle --timeout=10'"},
        {"the service's start", "", true, "systemctl is-active", "while elo-touch@"},
    };
    for (const Phase &phase : phases) {
        // Each pair of phase and signal gets a fresh Machine, so no rule, call record or service
        // carries over from one to the next.
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(phase.name) + (signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
            Machine machine;
            ASSERT_TRUE(machine.controller);
            // Both overrides have to be set before the spawn, as a child's environment is fixed
            // when it starts.
            ScopedVariable hang("FAKE_HANG", phase.hang);
            ScopedVariable never("FAKE_NEVER_ACTIVE", phase.neverActive ? "1" : "");
            // Spawned directly and not through setup(), which returns only after the run has
            // ended: the signal has to arrive in the middle of it.
            std::unique_ptr<Child> run = Child::spawn(ELO_TOOL_PATH, {"setup", kDevice}, "/dev/null");
            const auto deadline = std::chrono::steady_clock::now() + kSetupLimit;
            // Reads the record afresh at each call. The rfind with position 0 is a starts-with
            // test, needed because the is-active line goes on with the unit's name.
            const auto called = [&] {
                for (const std::string &call : machine.calls()) {
                    if (call.rfind(phase.calledBefore, 0) == 0) {
                        return true;
                    }
                }
                return false;
            };
            while (!called() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // If the call never came, the run is ended here and what it wrote to standard error
            // becomes the failure's message.
            ASSERT_TRUE(called()) << run->finish(std::chrono::seconds(5)).err;
            // The script records its call before it starts to hang, so this leaves time for the
            // run to be really waiting when the signal arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto sent = std::chrono::steady_clock::now();
            run->sendSignal(signal);
            // The limit here is longer than the 2 seconds allowed below, so a slow end is still
            // measured and reported as slow. The hanging script sleeps for 30 seconds, so a run
            // that waited for it could not pass.
            const ChildResult result = run->finish(std::chrono::seconds(10));
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
            // An exit code of 1 also shows that the tool handled the signal and ended by itself.
            EXPECT_EQ(result.exitCode, 1) << result.err;
            const std::vector<std::string> lines = splitLines(result.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind(
                          "elo-touch: setup: stopped with the rule written (" + machine.rulePath() + ") ", 0),
                      0u)
                << lines.back();
            EXPECT_NE(lines.back().find(phase.said), std::string::npos) << lines.back();
            EXPECT_NE(lines.back().find("run 'elo-touch setup " + kDevice + "' again to finish"),
                      std::string::npos);
            EXPECT_TRUE(std::filesystem::exists(machine.rulePath()));

            // Again, with nothing hanging: the rule stands, and the service is started and checked.
            ScopedVariable unhang("FAKE_HANG", "");
            // These inner overrides hide the outer ones until the end of the loop's body.
            ScopedVariable active("FAKE_NEVER_ACTIVE", "");
            // In the first phase the reload hung before the trigger, so no service was started and
            // there is nothing to kill. In the other two the trigger had already run.
            if (const pid_t pid = machine.servicePid(); pid > 0) {
                ::kill(pid, SIGKILL);  // the service the stopped run started is gone
                // Without this the fake systemctl could still take the killed process for a live
                // one, since kill -0 succeeds until a dead process has been reaped.
                std::filesystem::remove(machine.dir.file("service.pid"));
            }
            const ChildResult again = setup({kDevice});
            ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
            // The first line shows that the second run compared the standing rule with what it
            // would write and found only the service missing.
            EXPECT_EQ(splitLines(again.out).front(), "setup: " + machine.rulePath() +
                                                         " stands as it would be written, but " + kUnit +
                                                         " is not active: starting it again");
            EXPECT_EQ(splitLines(again.out).back(), "setup: " + kUnit +
                                                        " is active and the controller answers through its "
                                                        "feed; next: elo-touch calibrate --device " +
                                                        kDevice);
        }
    }
}

// A port named on the command line that carries the kernel's console, or that another program
// holds, gets no rule and no service: nothing is written and nothing is run.
TEST(Setup, ANamedPortOfTheConsoleOrHeldByAnotherProgramIsRefused) {
    struct Row {
        const char *name;
        std::string port;
        int exitCode;
        std::string said;
    };
    // The two refusals have different exit codes: 2 for a port that carries the console, 3 for one
    // that is in use.
    const Row rows[] = {
        {"the console's ttyS", "/dev/ttyS1", 2, "setup: /dev/ttyS1 carries the kernel's console"},
        {"held by a terminal program", kDevice, 3, "setup: " + kDevice + " is held by picocom (pid 4242)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        ASSERT_TRUE(machine.controller);
        // The second text follows the layout of /proc/consoles, where 4:65 is the device number of
        // ttyS1. Both rows get the same console and the same holder, so only the port named
        // decides which refusal comes.
        machine.system.setConsoles("tty0 ttyS1", "ttyS1                -W- (EC p a)    4:65\n");
        // The holder has the simulator's device open, which is what kDevice leads to on this
        // machine.
        machine.system.add(
            FakeHolder{4242, "picocom", "/user.slice/session-2.scope", machine.controller->devicePath()});
        const ChildResult result = setup({row.port});
        EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
        EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(machine.rules));
        EXPECT_TRUE(machine.calls().empty());
    }
}

// The adapter unplugged after its set-up: its rule is still found by the device's name, and taken
// away with its service.
TEST(Setup, RemoveFindsTheRuleOfAnAdapterThatIsUnplugged) {
    Machine machine;
    ASSERT_TRUE(machine.controller);
    // The set-up needs the adapter present. Only afterwards is the machine swapped for one without
    // it.
    const ChildResult first = setup({kDevice});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    ASSERT_TRUE(std::filesystem::exists(machine.rulePath()));

    FakeSystem unplugged{machine.dir.file("unplugged")};  // the machine without the adapter
    unplugged.add(FakePort{"ttyS1", "serial", 4, std::nullopt, "", "", true});
    // Overrides the root that Machine set, while the rules' directory and the two scripts stay the
    // same. The tool thus sees the old rule but no adapter.
    ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", unplugged.root());
    // Neither name belongs to a port or a rule here. Each must be refused with 2 and leave the one
    // existing rule alone, which the removal that follows depends on.
    for (const std::string &name : {std::string("/dev/ttyUSB7"), std::string("usb-Other-if00-port0")}) {
        const ChildResult other = setup({"--remove", name});
        EXPECT_EQ(other.exitCode, 2) << name << ": " << other.out << other.err;
    }
    const ChildResult removed = setup({"--remove", kDevice});
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_FALSE(std::filesystem::exists(machine.rulePath()));
    EXPECT_NE(removed.out.find(kUnit + " stopped"), std::string::npos) << removed.out;
}

TEST(Setup, FindsTheControllerWritesItsRuleStartsItsServiceThenChangesNothingThenRemovesIt) {
    Machine machine;
    ASSERT_TRUE(machine.controller);

    // No port is named, so setup has to find the controller itself: ttyUSB0 answers, ttyS1 does
    // not.
    const ChildResult first = setup({});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err << readText(machine.dir.file("service.err"));
    EXPECT_EQ(splitLines(first.out).back(),
              "setup: " + kUnit +
                  " is active and the controller answers through its feed; next: elo-touch "
                  "calibrate --device " +
                  kDevice);
    // No display here: one line says the touchscreen is not mapped to a monitor, and no rule does.
    EXPECT_NE(
        first.err.find("setup: no display runs here (neither $DISPLAY nor $WAYLAND_DISPLAY is set): the "
                       "touchscreen is not mapped to a monitor\n"),
        std::string::npos)
        << first.err;
    EXPECT_FALSE(std::filesystem::exists(machine.rules + "/98-elo-touch-monitor-" + kById + ".rules"));
    const std::string rule = readText(machine.rulePath());
    // The rule matches the by-id link, so it holds whatever ttyUSB number the adapter gets. The
    // systemd tag is needed for SYSTEMD_WANTS to take effect, and that is what starts the unit
    // when the device appears.
    EXPECT_NE(rule.find("ACTION!=\"remove\", SUBSYSTEM==\"tty\", SYMLINK==\"serial/by-id/" + kById +
                        "\", GROUP=\"elo-touch\", MODE=\"0660\", TAG+=\"systemd\", ENV{SYSTEMD_WANTS}+=\"" +
                        kUnit + "\"\n"),
              std::string::npos)
        << rule;
    std::vector<std::string> calls = machine.calls();
    // Three udevadm calls and at least one look at the unit. The check also keeps the begin() + 3
    // below inside the vector.
    ASSERT_GE(calls.size(), 4u);
    // The order matters: the reload makes udev read the new rule, the trigger then replays the add
    // event for this one port, and settle waits until the event has been handled.
    const std::vector<std::string> installed = {
        "udevadm control --reload",
        "udevadm trigger --action=add --subsystem-match=tty --sysname-match=ttyUSB0",
        "udevadm settle --timeout=10"};
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), installed);
    // setup asks again until the unit is active, so the number of these calls varies from run to
    // run. What is fixed is that nothing else follows the settle.
    for (std::size_t i = 3; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], "systemctl is-active " + kUnit);
    }
    // Read now because the fake's stop deletes the pid file, and the last check needs the pid.
    const pid_t service = machine.servicePid();
    ASSERT_GT(service, 0);

    // Again, with the service holding the line: its rule stands, nothing is run but the look.
    const ChildResult second = setup({});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "setup: " + machine.rulePath() +
                              " stands as it would be written: nothing to change (" + kUnit +
                              " is active)\n");
    EXPECT_EQ(readText(machine.rulePath()), rule);
    const std::vector<std::string> again = machine.calls();
    ASSERT_EQ(again.size(), calls.size() + 1);
    EXPECT_EQ(again.back(), "systemctl is-active " + kUnit);

    const ChildResult removed = setup({"--remove", kDevice});
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out, "setup --remove: " + machine.rulePath() + " removed and " + kUnit + " stopped\n");
    EXPECT_FALSE(std::filesystem::exists(machine.rulePath()));
    const std::vector<std::string> last = machine.calls();
    // Exactly two more calls: the service is stopped first, then udev reloads so that it forgets
    // the removed rule.
    ASSERT_EQ(last.size(), again.size() + 2);
    EXPECT_EQ(last[again.size()], "systemctl stop " + kUnit);
    EXPECT_EQ(last[again.size() + 1], "udevadm control --reload");
    // The stop only sends SIGTERM, so the service is given up to 10 seconds to end.
    EXPECT_TRUE(ends(service, 10000));
}

TEST(Setup, DryRunsPrintTheRuleAndTheCommandsAndChangeNothing) {
    Machine machine;
    ASSERT_TRUE(machine.controller);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> printed;
    };
    const std::string udevadm = machine.dir.file("udevadm");
    // The first case searches for the controller and names the rule by its by-id link. The second
    // names a port where nothing answers, which is still planned for; with no by-id name, the rule
    // matches the kernel's name and the unit becomes elo-touch@ttyS1. The third shows that a bare
    // name is accepted without /dev/, and that removing a rule that does not exist succeeds.
    const Case cases[] = {
        {{"--dry-run"},
         {"setup --dry-run: would write " + machine.rulePath() + ":\n",
          "SYMLINK==\"serial/by-id/" + kById + "\"",
          "then run:\n  " + udevadm + " control --reload\n  " + udevadm +
              " trigger --action=add --subsystem-match=tty --sysname-match=ttyUSB0\n  " + udevadm +
              " settle --timeout=10\n  " + machine.dir.file("systemctl") + " is-active '" + kUnit +
              "' (until active, 15 s at most)\n"}},
        {{"--dry-run", "/dev/ttyS1"},
         {"would write " + machine.rules + "/99-elo-touch-ttyS1.rules:\n", "KERNEL==\"ttyS1\"",
          "ENV{SYSTEMD_WANTS}+=\"elo-touch@ttyS1.service\"", "--sysname-match=ttyS1\n"}},
        {{"--dry-run", "--remove", "ttyS1"},
         {"setup --remove: there is no " + machine.rules +
          "/99-elo-touch-ttyS1.rules: nothing to take away\n"}},
    };
    for (const Case &c : cases) {
        const ChildResult result = setup(c.args);
        EXPECT_EQ(result.exitCode, 0) << joinedArgs(c.args) << "\n" << result.out << result.err;
        for (const std::string &text : c.printed) {
            EXPECT_NE(result.out.find(text), std::string::npos) << joinedArgs(c.args) << ": no\n"
                                                                << text << "\nin\n"
                                                                << result.out;
        }
    }
    // Checked once after all the cases, since they share the machine and a change by one of them
    // would still show here.
    EXPECT_TRUE(std::filesystem::is_empty(machine.rules));
    EXPECT_TRUE(machine.calls().empty());
}

TEST(Setup, RefusalsEachWithItsLine) {
    Machine machine;
    ASSERT_TRUE(machine.controller);
    std::filesystem::remove(machine.rules);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    // Exit code 2 goes with a wrong command line or port, 3 with a write that failed. The last row
    // names a port without a controller and still gets as far as the write, so a named port need
    // not answer.
    const Case cases[] = {
        {{"/dev/ttyUSB7"},
         2,
         "elo-touch: setup: /dev/ttyUSB7 is no serial port of this machine; see 'elo-touch scan'"},
        {{"--remove"}, 2, "elo-touch: setup --remove needs the PORT whose rule goes (see --help)"},
        {{"--device", "/dev/ttyUSB0"}, 2, "elo-touch: --device does not go with setup (see --help)"},
        // The rules' directory is not there: the write fails whole, and nothing is run.
        {{kDevice}, 3, "elo-touch: cannot write " + machine.rulePath() + ": No such file or directory\n"},
        {{"/dev/ttyS1"},
         3,
         "elo-touch: cannot write " + machine.rules +
             "/99-elo-touch-ttyS1.rules: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        const ChildResult result = setup(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << joinedArgs(c.args) << "\n" << result.out << result.err;
        // Compared from the start of standard error, so nothing may come before the refusal. A row
        // may give only the beginning of its line.
        EXPECT_EQ(result.err.rfind(c.line, 0), 0u) << joinedArgs(c.args) << ": " << result.err;
    }
    EXPECT_TRUE(machine.calls().empty());
}

// Controllers on two ports: setup lists them and asks; the answer (a number or a name) is the port
// set up, and no answer, or one that names neither, ends it with both named.
TEST(Setup, SeveralControllersAskWhichOne) {
    Machine machine;
    ASSERT_TRUE(machine.controller);
    const std::unique_ptr<sim::Simulator> second = startSimulator();
    ASSERT_TRUE(second);
    machine.system.add(FakePort{"ttyS2", "serial", 4, std::nullopt, "", second->devicePath(), true});
    // In the listing's order: ttyS before ttyUSB.
    const std::string question = "Controllers answer on 2 ports:\n  1) /dev/ttyS2\n  2) " + kDevice +
                                 "\nWhich one to set up? Its number or name, then Enter";
    struct Case {
        std::string answer;
        int exitCode;
        std::string said;  // on standard output (the rule set up) or standard error
    };
    // An answer may be a number from the list, with blanks around it ignored, or a port's name
    // without its directory. An empty file is end of input with no answer, 3 is past the end of
    // the list, and ttyUSB1 is not in it; these three end with 2.
    const Case cases[] = {
        {"2\n", 0, "would write " + machine.rulePath() + ":\n"},
        {" 1 \n", 0, "would write " + machine.rules + "/99-elo-touch-ttyS2.rules:\n"},
        {"ttyS2\n", 0, "would write " + machine.rules + "/99-elo-touch-ttyS2.rules:\n"},
        {kById + "\n", 0, "would write " + machine.rulePath() + ":\n"},
        {"", 2,
         "elo-touch: setup: controllers answer on several ports (/dev/ttyS2, " + kDevice + "): which one?"},
        {"3\n", 2, "which one? run 'elo-touch setup PORT' for each to set up\n"},
        {"ttyUSB1\n", 2, "which one?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("answer '" + c.answer + "'");
        const std::string answers = machine.dir.file("answers");
        // The answer is given as a file on standard input, so end of input follows it at once and
        // the run cannot wait for more.
        writeText(answers, c.answer);
        const ChildResult result =
            Child::spawn(ELO_TOOL_PATH, {"setup", "--dry-run"}, answers)->finish(kSetupLimit);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // The question goes to standard error, which leaves standard output to the printed rule.
        EXPECT_EQ(result.err.rfind(question, 0), 0u) << result.err;
        EXPECT_NE((c.exitCode == 0 ? result.out : result.err).find(c.said), std::string::npos)
            << result.out << result.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(machine.rules));
    EXPECT_TRUE(machine.calls().empty());
}

TEST(Setup, NoControllerAnsweringIsSaid) {
    TempDir dir;
    // No Machine here: the run is expected to end before it would call udevadm or systemctl, so
    // only the root and the rules' directory are redirected.
    const FakeSystem system(dir.file("root"));
    system.add(FakePort{"ttyS1", "serial", 4, std::nullopt, "", "", true});
    const ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", system.root());
    const ScopedVariable rules("ELO_TOUCH_UDEV_RULES_DIR", dir.file(""));
    const ChildResult result = setup({});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    // The whole of standard error is compared, so this is the only line written.
    EXPECT_EQ(result.err,
              "elo-touch: setup: no controller answered on any serial port; see 'elo-touch scan' for each "
              "port's state, then 'elo-touch setup PORT'\n");
}

}  // namespace
}  // namespace elo::testing
