// The doctor's facts about the system, given the system: the tty drivers'
// table, a node's mode against a user's groups, a made-up /proc, and the fix
// for each kind of holder. And the backoff of --reconnect.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/doctor_checks.h"
#include "session/reconnect.h"

namespace elo::tool {
namespace {

// The columns are name, device path, major, minor and type. Major and minor can each be a single
// number or a range, and in the pty row both are ranges, so the parser has to take either form.
// The last line has none of these columns.
constexpr const char *kDrivers =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "serial               /dev/ttyS       4 64-111 serial\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "pty_slave            /dev/pts      136-143 0-1048575 pty:slave\n"
    "a line that is not one\n";

TEST(TtyDriversTest, DeviceNumbersFindTheirDriverOrNone) {
    const std::vector<TtyDriver> drivers = parseTtyDrivers(kDrivers);
    // Five lines give four drivers: the malformed one is dropped without spoiling the rows before
    // it. The lookups below mean nothing if this count is off, so a mismatch ends the test.
    ASSERT_EQ(drivers.size(), 4u);
    // The numbers sit on the ends of the ranges and one step outside: 188:511 is the last
    // usbserial minor and 188:512 has no driver, 4:64 is the first serial minor and 4:63 has none.
    // 140:9 is found only if the major is matched as a range as well, since 140 lies within
    // 136-143.
    const struct {
        unsigned major, minor;
        const char *driver;  // nullptr: no tty driver
    } cases[] = {
        {188, 0, "usbserial"}, {188, 511, "usbserial"}, {188, 512, nullptr}, {4, 64, "serial"},
        {4, 63, nullptr},      {140, 9, "pty_slave"},   {5, 0, "/dev/tty"},  {1, 3, nullptr},
    };
    for (const auto &row : cases) {
        const std::optional<TtyDriver> found = ttyDriverOf(drivers, row.major, row.minor);
        SCOPED_TRACE(std::to_string(row.major) + ":" + std::to_string(row.minor));
        if (row.driver == nullptr) {
            EXPECT_FALSE(found) << found->name;
        } else {
            // Must stop the test here, because the next line dereferences the optional.
            ASSERT_TRUE(found);
            EXPECT_EQ(found->name, row.driver);
        }
    }
}

// One class of the mode is chosen for the user, and only its bits count; a more generous class
// further down does not help. Each row expects either the reason for the grant or no grant and a
// fragment of the advice.
TEST(NodeAccessTest, TheRightClassOfTheModeDecidesAndTheFixNamesTheGroup) {
    constexpr uid_t kOwner = 0;
    constexpr gid_t kDialout = 20;
    const NodeAccess dialoutNode{kOwner, kDialout, 0660, "root", "dialout"};
    // In the owner's row the mode is 0060 and uid 1000 is both the owner and in the group. The
    // group bits would allow it, but the owner class is picked first and has no bits, so access is
    // refused.
    const struct {
        const char *name;
        NodeAccess node;
        // Uid, the groups this session holds, the name, and whether the user is listed as a member
        // of the node's group. Two rows with the session groups {1000} differ in that last flag
        // alone: false leads to usermod, true to logging out and in, since a running session keeps
        // its old groups.
        UserAccess user;
        const char *grant;  // nullptr: no access
        const char *fixHas;
    } cases[] = {
        {"root may", dialoutNode, {0, {0}, "root", false}, "you are root", ""},
        {"in the group",
         dialoutNode,
         {1000, {1000, kDialout}, "ana", true},
         "the group dialout grants it and you are in it",
         ""},
        {"not in the group",
         dialoutNode,
         {1000, {1000}, "ana", false},
         nullptr,
         "sudo usermod -aG dialout ana"},
        {"listed but not in this session",
         dialoutNode,
         {1000, {1000}, "ana", true},
         nullptr,
         "log out and in"},
        {"the owner's bits decide for the owner",
         {1000, kDialout, 0060, "ana", "dialout"},
         {1000, {1000, kDialout}, "ana", true},
         nullptr,
         ""},
        {"no group grants it: the package's group, by its udev rule",
         {kOwner, 0, 0600, "root", "root"},
         {1000, {1000}, "ana", false},
         nullptr,
         "GROUP=\"elo-touch\", MODE=\"0660\", as "
         "/usr/share/doc/elo-touch/examples/99-elo-touch.rules.example "
         "does), then join it with 'sudo usermod -aG elo-touch ana'"},
        {"everyone may", {kOwner, 0, 0666, "root", "root"}, {1000, {1000}, "ana", false}, "everyone may", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<std::string> grant = accessGrantedBy(row.node, row.user);
        if (row.grant == nullptr) {
            EXPECT_FALSE(grant) << *grant;
            // The advice is asked for only when access is refused, and matched by a fragment, so
            // the words around it can change without breaking the row.
            EXPECT_NE(accessFix(row.node, row.user, "/dev/ttyUSB0").find(row.fixHas), std::string::npos)
                << accessFix(row.node, row.user, "/dev/ttyUSB0");
        } else {
            ASSERT_TRUE(grant);
            EXPECT_EQ(*grant, row.grant);
        }
    }
    // The leading c marks a character device, and 0660 spells out as rw- for owner and group and
    // --- for others.
    EXPECT_EQ(describeNode(dialoutNode), "crw-rw---- root:dialout");
}

TEST(HolderFixTest, EachKnownHolderGetsItsOwnFix) {
    const struct {
        const char *command;
        const char *fixHas;
    } cases[] = {
        {"agetty", "systemctl disable --now serial-getty@ttyS0.service"},
        {"ModemManager", "ID_MM_DEVICE_IGNORE"},
        {"brltty", "brltty"},
        {"gpsd", "gpsd.socket"},
        {"minicom", "stop minicom (pid 42)"},
    };
    for (const auto &row : cases) {
        const std::string fix = holderFix(Holder{42, row.command}, "/dev/ttyS0");
        EXPECT_NE(fix.find(row.fixHas), std::string::npos) << row.command << ": " << fix;
    }
}

// A /proc of its own: processes whose descriptors are links to device nodes.
class FakeProc {
public:
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
    // then holds the real name. Each object gets its own directory, which lets one test keep two
    // separate process tables.
    FakeProc() {
        std::string pattern = (std::filesystem::temp_directory_path() / "elo-proc-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
    // deletes the links themselves and does not follow them, so the real device nodes they point
    // to are untouched.
    ~FakeProc() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Builds the directory the other helpers write into, so it comes before cgroup() and parent()
    // for the same pid. An empty list still creates fd, which makes a process that can be looked
    // into and has nothing open.
    void process(int pid, const std::string &command, const std::vector<std::string> &open) const {
        const std::filesystem::path dir = std::filesystem::path(root_) / std::to_string(pid);
        std::filesystem::create_directories(dir / "fd");
        // The temporary stream is closed at the end of the statement, so the name is on disk
        // before anything reads it.
        std::ofstream(dir / "comm") << command << "\n";
        int fd = 0;
        for (const std::string &target : open) {
            // Descriptors are numbered from 0 in list order. A link's target need not exist, which
            // allows a dangling one such as /nonexistent.
            std::filesystem::create_symlink(target, dir / "fd" / std::to_string(fd++));
        }
    }
    void unreadable(int pid) const {
        // A process whose fd directory cannot be listed, even by root (here: it is no directory).
        const std::filesystem::path dir = std::filesystem::path(root_) / std::to_string(pid);
        std::filesystem::create_directories(dir);
        // Listing a plain file as a directory fails for root too, whereas a directory closed by
        // its mode would still open for root. The error also differs from that of a missing fd,
        // which is what ended() leaves.
        std::ofstream(dir / "fd") << "";
    }
    void ended(int pid) const {
        // A process that ended between the listing and the look into it: its fd directory is gone.
        std::filesystem::create_directories(std::filesystem::path(root_) / std::to_string(pid));
    }
    // The stream does not create directories: without an earlier process() for this pid nothing
    // would be written. The text goes in as given, so a row can supply several hierarchies or
    // none.
    void cgroup(int pid, const std::string &text) const {
        std::ofstream(std::filesystem::path(root_) / std::to_string(pid) / "cgroup") << text;
    }
    // Its stat: the parent that started it (1, the service manager, for a service's own process).
    void parent(int pid, const std::string &command, int parentPid) const {
        // The parent's pid is the second field after the parenthesis that closes the command. The
        // command is written unescaped, so it can itself hold spaces and parentheses.
        std::ofstream(std::filesystem::path(root_) / std::to_string(pid) / "stat")
            << pid << " (" << command << ") S " << parentPid << " " << pid << " " << pid << " 0 -1 4194560\n";
    }
    // A service's own process: in the service's cgroup, started by the service manager.
    void service(int pid, const std::string &command, const std::string &cgroupPath,
                 const std::vector<std::string> &open) const {
        // This goes first because it makes the pid's directory for the two calls after it.
        process(pid, command, open);
        cgroup(pid, "0::" + cgroupPath + "\n");
        parent(pid, command, 1);
    }
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

TEST(HolderUnitTest, TheServiceIsTheLastElementOfTheCgroupOfAProcessTheServiceManagerStarted) {
    const struct {
        const char *cgroup;
        int parent;
        const char *unit;
    } rows[] = {
        {"0::/system.slice/system-elo\\x2dtouch.slice/elo-touch@ttyUSB0.service\n", 1,
         "elo-touch@ttyUSB0.service"},
        {"12:pids:/system.slice/gpsd.service\n1:name=systemd:/system.slice/gpsd.service\n", 1,
         "gpsd.service"},
        // Started by hand: a shell of ssh.service where no session is made, a desktop's terminal
        // in the user's manager, a user's own service, a login session, no cgroup at all.
        {"0::/system.slice/ssh.service\n", 1500, ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
         "vte-spawn-1.scope\n",
         2000, ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/kiosk.service\n", 1, ""},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", 1, ""},
        {"0::/system.slice/docker.service/payload\n", 1, ""},
        {"0::/\n", 1, ""},
        {"", 1, ""},
    };
    // One tree serves all rows; each row takes the next pid, so no files are left over from the
    // row before.
    const FakeProc proc;
    int pid = 100;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cgroup);
        proc.process(pid, "x", {});
        proc.cgroup(pid, row.cgroup);
        // Gives a line such as "100 (x (a name) with spaces)) S 1 ...". The parent is found only
        // by starting after the last closing parenthesis; splitting at spaces or stopping at the
        // first one would read part of the name.
        proc.parent(pid, "x (a name) with spaces)", row.parent);
        EXPECT_EQ(holderUnit(pid, proc.root()), row.unit);
        ++pid;
    }
    // The pid has moved past the last row, so its directory is new and has no stat. The cgroup
    // would name gpsd.service if the parent were known to be 1, so an unknown parent has to count
    // as not a service.
    proc.process(pid, "x", {});
    proc.cgroup(pid, "0::/system.slice/gpsd.service\n");
    EXPECT_EQ(holderUnit(pid, proc.root()), "") << "no stat to say who started it";
}

// The links point at the real /dev/tty and /dev/null, because holders are matched by the device
// behind a link. Pid 30 is the lowest here, so advice that simply took the first holder would name
// the simulator instead of the service.
TEST(BusyLineAdviceTest, NamesTheUnitThatHoldsTheLineAndTheCommandThatFreesIt) {
    const FakeProc proc;
    proc.process(30, "elo-sim", {"/dev/tty"});  // the simulator's own end of its line
    proc.service(812, "elo-touch", "/system.slice/system-elo\\x2dtouch.slice/elo-touch@ttyUSB0.service",
                 {"/dev/tty"});
    // The 9 is the caller's own pid, which is left out of the search; no process in this tree has
    // it.
    EXPECT_EQ(busyLineAdvice("/dev/tty", 9, proc.root()),
              "held by elo-touch@ttyUSB0.service (pid 812, elo-touch): free it with 'sudo systemctl stop "
              "elo-touch@ttyUSB0.service'");

    // These processes have neither a cgroup nor a stat file, so no unit can be found and the
    // advice is built from the command and pid.
    const FakeProc outside;  // a holder that no service runs: the holder's own fix
    outside.process(30, "elo-sim", {"/dev/tty"});
    outside.process(455, "gpsd", {"/dev/tty"});
    // The tail is taken from holderFix itself, so this checks that the two agree without repeating
    // the wording.
    EXPECT_EQ(busyLineAdvice("/dev/tty", 9, outside.root()),
              "held by gpsd (pid 455): " + holderFix({455, "gpsd"}, "/dev/tty"));
    EXPECT_EQ(busyLineAdvice("/dev/null", 9, outside.root()), "") << "nobody holds it";
}

// The advice fits the holder: a service is stopped, a run started by hand (wherever its cgroup)
// or another program is ended by its pid, and nothing but a service is ever told to systemctl.
TEST(BusyLineAdviceTest, OnlyAServicesOwnProcessIsToldToBeStoppedThroughSystemd) {
    const std::string terminal =
        "/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/"
        "vte-spawn-1.scope";
    const struct {
        const char *holder;
        const char *command;
        std::string cgroup;
        int parent;
        std::string advice;
    } rows[] = {
        {"the service", "elo-touch", "/system.slice/system-elo\\x2dtouch.slice/elo-touch@ttyUSB0.service", 1,
         "held by elo-touch@ttyUSB0.service (pid 640, elo-touch): free it with 'sudo systemctl stop "
         "elo-touch@ttyUSB0.service'"},
        {"elo-touch in a desktop's terminal", "elo-touch", terminal, 2000,
         "held by elo-touch (pid 640): another elo-touch runs on it already (pid 640, not a service): end "
         "it first (Ctrl-C in its terminal, or 'kill 640')"},
        {"elo-touch in a shell of ssh.service", "elo-touch", "/system.slice/ssh.service", 1500,
         "held by elo-touch (pid 640): another elo-touch runs on it already (pid 640, not a service): end "
         "it first (Ctrl-C in its terminal, or 'kill 640')"},
        {"elo-touch in a login session", "elo-touch", "/user.slice/user-0.slice/session-3.scope", 1200,
         "held by elo-touch (pid 640): another elo-touch runs on it already (pid 640, not a service): end "
         "it first (Ctrl-C in its terminal, or 'kill 640')"},
        {"another program in a terminal", "minicom", terminal, 2000,
         "held by minicom (pid 640): stop minicom (pid 640), or make it leave /dev/tty alone"},
        {"another program's service", "gpsd", "/system.slice/gpsd.service", 1,
         "held by gpsd.service (pid 640, gpsd): free it with 'sudo systemctl stop gpsd.service'"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.holder);
        const FakeProc proc;
        proc.process(30, "elo-sim", {"/dev/tty"});
        // Built from the separate helpers and not with service(), because that one fixes the
        // parent at 1 and the rows need to vary it.
        proc.process(640, row.command, {"/dev/tty"});
        proc.cgroup(640, "0::" + row.cgroup + "\n");
        proc.parent(640, row.command, row.parent);
        const std::string advice = busyLineAdvice("/dev/tty", 9, proc.root());
        EXPECT_EQ(advice, row.advice);
        // Derives from the row itself whether systemctl may appear. Parent 1 and no user manager
        // in the path gives true for the elo-touch and gpsd services; the four rows with parents
        // 1200, 1500 and 2000 give false.
        EXPECT_EQ(advice.find("systemctl") != std::string::npos,
                  row.parent == 1 && row.cgroup.find("user@") == std::string::npos)
            << advice;
        // The first "): " ends the "held by ..." part, and adding 3 steps over it. It has to be
        // the first one, as the text for a second elo-touch contains another after "not a
        // service".
        EXPECT_EQ(holderRelease({640, row.command}, "/dev/tty", proc.root()),
                  advice.substr(advice.find("): ") + 3))
            << "the doctor's fix is the busy line's";
    }
}

// The short form follows the same choice as the full advice: the unit when there is one, otherwise
// the command and pid, and an empty string when nobody holds the line.
TEST(BusyLineAdviceTest, TheHolderInAFewWordsIsItsUnitElseItsCommandAndPid) {
    const FakeProc service;
    service.process(30, "elo-sim", {"/dev/tty"});
    service.service(812, "elo-touch", "/system.slice/system-elo\\x2dtouch.slice/elo-touch@ttyUSB0.service",
                    {"/dev/tty"});
    EXPECT_EQ(busyLineHolder("/dev/tty", 9, service.root()), "elo-touch@ttyUSB0.service");

    const FakeProc terminal;  // an elo-touch started by hand beside the simulator
    terminal.process(30, "elo-sim", {"/dev/tty"});
    terminal.process(640, "elo-touch", {"/dev/tty"});
    EXPECT_EQ(busyLineHolder("/dev/tty", 9, terminal.root()), "elo-touch (pid 640)");
    EXPECT_EQ(busyLineHolder("/dev/null", 9, terminal.root()), "") << "nobody holds it";
}

// A process counts when one of its links leads to a node with the wanted device number. The tree
// mixes two real holders with cases that must be left out, each for a different reason.
TEST(FindHoldersTest, NamesEveryOtherProcessWithTheDeviceOpen) {
    struct stat tty {};
    struct stat null {};
    // The device numbers come from the running system's own nodes, the same ones the links below
    // resolve to.
    ASSERT_EQ(::stat("/dev/tty", &tty), 0);
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const FakeProc proc;
    // The wanted device is the second descriptor, so the search must go on after a link that does
    // not match.
    proc.process(812, "agetty", {"/dev/null", "/dev/tty"});
    proc.process(455, "ModemManager", {"/dev/tty"});
    // Its dangling link must be passed over: it makes bash neither a holder nor a process counted
    // as unreadable.
    proc.process(77, "bash", {"/dev/null", "/nonexistent"});
    // This is the pid given to findHolders as the caller, so it is left out although it has the
    // device open.
    proc.process(9, "self", {"/dev/tty"});
    proc.unreadable(1234);
    proc.ended(1300);
    std::filesystem::create_directories(std::filesystem::path(proc.root()) / "sys");  // not a process

    const HolderScan scan = findHolders(tty.st_rdev, 9, proc.root());
    ASSERT_EQ(scan.holders.size(), 2u);
    // The result is ordered by pid: 455 comes before 812 although it was created second.
    EXPECT_EQ(scan.holders[0].pid, 455);
    EXPECT_EQ(scan.holders[0].command, "ModemManager");
    EXPECT_EQ(scan.holders[1].pid, 812);
    EXPECT_EQ(scan.holders[1].command, "agetty");
    EXPECT_EQ(scan.unreadable, 1) << "the process that ended is not counted as hidden";
    // A device number that none of the links leads to gives an empty list, not an error.
    EXPECT_TRUE(findHolders(null.st_rdev + 1000, 9, proc.root()).holders.empty());
}

// Root is never told to run as root: what hides processes from it is the system, not its rights.
TEST(NoHolderDetailTest, SaysWhatHidTheProcessesNotLookedInto) {
    // The detail depends on both the count and the user, the fix on the user alone. The rows with
    // 1 and 3 also pin the wording for one and for several: "1 other was" and "3 others were".
    const struct {
        const char *name;
        int unreadable;
        bool root;
        const char *detail;
        const char *fix;
    } rows[] = {
        {"every process looked into, as a user", 0, false, "no other process has it open", "sudo fuser -v"},
        {"every process looked into, as root", 0, true, "no other process has it open",
         "CAP_SYS_PTRACE, or another PID namespace"},
        {"one hidden from a user", 1, false,
         "none of the processes this user may look into has it open (1 other was hidden: run as root to see "
         "them all)",
         "sudo fuser -v"},
        {"three hidden even from root", 3, true,
         "none of the processes that could be looked into has it open (3 others were hidden even from root: "
         "the system withholds their descriptors)",
         "CAP_SYS_PTRACE, or another PID namespace"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A scan with no holders, of which only the count of unreadable processes is set.
        HolderScan scan;
        scan.unreadable = row.unreadable;
        const std::string detail = noHolderDetail(scan, row.root);
        const std::string fix = unseenHolderFix("/dev/ttyUSB0", row.root);
        EXPECT_EQ(detail, row.detail);
        EXPECT_NE(fix.find(row.fix), std::string::npos) << fix;
        // Checked apart from the exact texts above, so that the rule for root still holds if those
        // are reworded.
        if (row.root) {
            EXPECT_EQ(detail.find("run as root"), std::string::npos) << detail;
            EXPECT_EQ(fix.find("sudo"), std::string::npos) << fix;
        }
    }
}

// next() returns the current wait and prepares the following one, doubled but never above the
// bound. By default 3200 ms would become 6400 and is cut to 5000, where it stays.
TEST(BackoffTest, DoublesFromTheFirstWaitUpToTheBoundAndStartsOverOnReset) {
    using std::chrono::milliseconds;
    Backoff backoff;
    std::vector<long> waits;
    for (int i = 0; i < 9; ++i) {
        waits.push_back(static_cast<long>(backoff.next().count()));
    }
    EXPECT_EQ(waits, (std::vector<long>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), milliseconds(100));

    // The bound need not be a doubling of the first wait: 300, 600, then 1200 cut to 1000.
    Backoff odd(milliseconds(300), milliseconds(1000));
    EXPECT_EQ(odd.next(), milliseconds(300));
    EXPECT_EQ(odd.next(), milliseconds(600));
    EXPECT_EQ(odd.next(), milliseconds(1000));
    EXPECT_EQ(describeDelay(milliseconds(2500)), "2.5 s");
}

// The exact layout matters, as the tests that run the doctor pick these lines out with regular
// expressions, including the seven spaces before "fix:".
TEST(FormatCheckTest, AFailureCarriesItsFixOnTheLineBelow) {
    EXPECT_EQ(
        formatCheck(3, "no other process holds it", {Verdict::Fail, "held by agetty (pid 1)", "stop it"}),
        "[FAIL] 3. no other process holds it: held by agetty (pid 1)\n       fix: stop it\n");
    // A fix handed over with a pass is dropped: "unused" must not show up in the output.
    EXPECT_EQ(formatCheck(1, "the path exists and is a tty", {Verdict::Pass, "ok", "unused"}),
              "[PASS] 1. the path exists and is a tty: ok\n");
}

}  // namespace
}  // namespace elo::tool
