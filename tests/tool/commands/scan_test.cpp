// elo-touch scan on a machine of pseudo-terminals: a controller of the simulator, a silent line, a
// line that answers noise, one held by the service and one locked by another program, and a port
// whose node is gone, listed through a fake sysfs and /dev ($ELO_TOUCH_SYSTEM_ROOT).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "../ports/fake_system.h"
#include "child_process.h"
#include "tool_checks.h"
#include "unprivileged_copy.h"

namespace elo::testing {
namespace {

constexpr auto kScanLimit = std::chrono::seconds(20);

// A pseudo-terminal whose far end (the master) this test holds, with its own end open too, so that
// the line stays up between the scan's opens. With `noise` the far end answers whatever comes with
// bytes that hold no packet.
class FarLine {
public:
    explicit FarLine(bool noise = false) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        path_ = ::ptsname(master_);
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (noise) {
            answering_ = std::thread([this] { answerNoise(); });
        }
    }
    ~FarLine() {
        stop_ = true;
        if (answering_.joinable()) {
            answering_.join();
        }
        ::close(slave_);
        ::close(master_);
    }
    const std::string &path() const { return path_; }
    int slave() const { return slave_; }

    // Everything that has reached the far end so far (the noise line's is its own thread's).
    std::vector<uint8_t> received() {
        std::vector<uint8_t> bytes;
        pollfd in{master_, POLLIN, 0};
        while (::poll(&in, 1, 0) == 1 && (in.revents & POLLIN) != 0) {
            uint8_t chunk[64];
            const ssize_t got = ::read(master_, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }

private:
    void answerNoise() {
        while (!stop_) {
            pollfd in{master_, POLLIN, 0};
            if (::poll(&in, 1, 50) != 1 || (in.revents & POLLIN) == 0) {
                continue;
            }
            uint8_t chunk[64];
            if (::read(master_, chunk, sizeof chunk) > 0) {
                const uint8_t noise[] = {0x13, 0x55, 0x00, 0x7F, 0x55, 0x41,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
                ASSERT_EQ(::write(master_, noise, sizeof noise), static_cast<ssize_t>(sizeof noise));
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_ = false;
    std::thread answering_;
};

// The hex bytes a text promises the probe sends: "55 61 ..." after "sends exactly", past the words
// (and the man page's line breaks, the README's backquotes) that name the packet.
std::vector<uint8_t> promisedBytes(const std::string &text, const std::string &where) {
    std::smatch match;
    const std::regex promise("sends exactly[^:`]*[:`]\\s*(?:the 10 bytes\\s+)?((?:[0-9A-F]{2}[ \\n\\t]*)+)");
    std::vector<uint8_t> bytes;
    if (!std::regex_search(text, match, promise)) {
        ADD_FAILURE() << where << " names no bytes";
        return bytes;
    }
    std::istringstream hex(match[1].str());
    std::string byte;
    while (hex >> byte) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
}

struct Machine {
    TempDir dir;
    FakeSystem system{dir.file("root")};
    std::unique_ptr<sim::Simulator> controller = startSimulator();
    FarLine silent;
    FarLine noise{true};
    FarLine service;
    FarLine locked;
    FarLine console;  // a line the kernel's console is on (its messages, or a getty's login)
    FarLine procConsole;
    std::unique_ptr<runtime::TtyDevice> lock;

    Machine() {
        const FakeUsb ftdi{"0403", "6001", "FTDI", "FT232R USB UART"};
        system.add(FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, ftdi,
                            "usb-FTDI_FT232R_USB_UART_A1-if00-port0",
                            controller ? controller->devicePath() : ""});
        system.add(FakePort{"ttyUSB1", "pl2303", std::nullopt,
                            FakeUsb{"067b", "2303", "Prolific", "USB-Serial"},
                            "usb-Prolific_USB-Serial-if00-port0", silent.path()});
        system.add(FakePort{"ttyACM0", "cdc_acm", std::nullopt, FakeUsb{"2341", "0043", "Arduino", "Uno"}, "",
                            noise.path()});
        system.add(FakePort{"ttyUSB2", "cp210x", std::nullopt,
                            FakeUsb{"10c4", "ea60", "Silicon Labs", "CP2102"}, "", service.path()});
        system.add(FakePort{"ttyS1", "serial", 4, std::nullopt, "", locked.path(), true});
        system.add(FakePort{"ttyS0", "serial", 4, std::nullopt, "", "", true});  // its node is gone
        system.add(FakePort{"ttyS2", "serial", 0, std::nullopt, "", silent.path(), true});  // no UART
        system.add(FakePort{"ttyS3", "serial", 4, std::nullopt, "", console.path(), true});
        system.add(FakePort{"ttyS4", "serial", 4, std::nullopt, "", procConsole.path(), true});
        system.setConsoles("tty0 ttyS3\n",
                           "tty0                 -WU (EC p  )    4:1\n"
                           "ttyS4                -W- (E  p a)    4:68\n");
        system.add(FakeHolder{4243, "elo-touch",
                              "/system.slice/system-elo\\x2dtouch.slice/elo-touch@ttyUSB2.service",
                              service.path()});
        lock = holdLine(locked.path());
    }
};

ChildResult scan(const Machine &machine, const std::vector<std::string> &args) {
    const ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", machine.system.root());
    return runChild(ELO_TOOL_PATH, args, kScanLimit);
}

const nlohmann::json *portNamed(const nlohmann::json &report, const std::string &device) {
    for (const nlohmann::json &port : report["ports"]) {
        if (port["device"] == device) {
            return &port;
        }
    }
    ADD_FAILURE() << device << " not listed in " << report.dump();
    return nullptr;
}

TEST(Scan, EachPortsVerdictAndOnlyFreePortsTouched) {
    Machine machine;
    ASSERT_TRUE(machine.controller && machine.lock);
    // The silent line stands in its kernel's default (cooked, echo on): the probe sets it raw, and
    // puts it back.
    termios before{};
    ASSERT_EQ(::tcgetattr(machine.silent.slave(), &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    const ChildResult result = scan(machine, {"scan", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);

    struct Expected {
        const char *device;
        const char *state;
        nlohmann::json answer;
        bool ourService;
    };
    const Expected expected[] = {
        {"/dev/ttyACM0", "free", "noise", false},  {"/dev/ttyS0", "unopened", nullptr, false},
        {"/dev/ttyS1", "held", nullptr, false},    {"/dev/ttyS3", "console", nullptr, false},
        {"/dev/ttyS4", "console", nullptr, false}, {"/dev/ttyUSB0", "free", "controller", false},
        {"/dev/ttyUSB1", "free", "silent", false}, {"/dev/ttyUSB2", "held", nullptr, true},
    };
    ASSERT_EQ(report["ports"].size(), std::size(expected)) << report.dump();  // not ttyS2: no UART
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const nlohmann::json &port = report["ports"][i];
        EXPECT_EQ(port["device"], expected[i].device) << i;
        EXPECT_EQ(port["state"], expected[i].state) << expected[i].device;
        EXPECT_EQ(port["answer"], expected[i].answer) << expected[i].device;
        EXPECT_EQ(port["our_service"], expected[i].ourService) << expected[i].device;
    }
    EXPECT_EQ(report["controllers"],
              nlohmann::json::array({"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"}));
    const nlohmann::json *usb = portNamed(report, "/dev/ttyUSB0");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ((*usb)["driver"], "ftdi_sio");
    EXPECT_EQ((*usb)["usb"]["vendor_id"], "0403");
    EXPECT_EQ((*usb)["usb"]["product"], "FT232R USB UART");
    const nlohmann::json *service = portNamed(report, "/dev/ttyUSB2");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ((*service)["holder"], "elo-touch@ttyUSB2.service (pid 4243)");
    const nlohmann::json *gone = portNamed(report, "/dev/ttyS0");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ((*gone)["why"], "No such file or directory");

    // What the help promises went out on each free line, and nothing on a held one.
    const ChildResult help = runChild(ELO_TOOL_PATH, {"scan", "--help"}, kScanLimit);
    const std::vector<uint8_t> promised = promisedBytes(help.out, "scan --help");
    EXPECT_EQ(promised.size(), 10u);
    // The man page and the README promise the same bytes.
    for (const char *document : {"/doc/elo-touch.1.scd", "/README.md"}) {
        const std::string path = std::string(ELO_SOURCE_DIR) + document;
        EXPECT_EQ(promisedBytes(readText(path), path), promised);
    }
    EXPECT_EQ(machine.silent.received(), promised);
    EXPECT_EQ(machine.controller->received(), promised);
    EXPECT_TRUE(machine.service.received().empty());
    EXPECT_TRUE(machine.locked.received().empty());
    EXPECT_TRUE(machine.console.received().empty());
    EXPECT_TRUE(machine.procConsole.received().empty());

    termios after{};
    ASSERT_EQ(::tcgetattr(machine.silent.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
}

TEST(Scan, TextNamesEachPortAndTheNextStep) {
    Machine machine;
    ASSERT_TRUE(machine.controller && machine.lock);
    const ChildResult result = scan(machine, {"scan"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string &out = result.out;
    for (const char *line :
         {"/dev/ttyUSB0: a controller answers (its acknowledge, 'A')\n"
          "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0\n"
          "    ftdi_sio, USB 0403:6001 FTDI FT232R USB UART\n",
          "/dev/ttyUSB1: no controller: nothing came back\n",
          "/dev/ttyACM0: no controller: 12 bytes came back, none of them a reply\n",
          "/dev/ttyUSB2: held by elo-touch@ttyUSB2.service (pid 4243), elo-touch's own service runs on it: "
          "not "
          "probed\n",
          "/dev/ttyS1: held, another program holds its lock (flock): not probed\n    serial, UART type 4\n",
          "/dev/ttyS0: could not be opened: No such file or directory\n",
          "/dev/ttyS3: the console: the kernel's console writes on it: not probed\n",
          "1 controller: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0; set it up with 'sudo "
          "elo-touch setup'\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << out;
    }
}

TEST(Scan, NoControllerExitsOneAndSaysSo) {
    TempDir dir;
    const FakeSystem system(dir.file("root"));
    FarLine silent;
    system.add(FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, std::nullopt, "", silent.path()});
    const ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", system.root());
    const ChildResult result = runChild(ELO_TOOL_PATH, {"scan"}, kScanLimit);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("no controller answered\n"), std::string::npos) << result.out;
}

TEST(Scan, AnUnprivilegedUserIsToldWhichPortsItCouldNotOpenAndWhy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(ELO_TOOL_PATH, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    TempDir dir;
    const FakeSystem system(dir.file("root"));
    FarLine line;
    ASSERT_EQ(::chmod(line.path().c_str(), 0600), 0);
    system.add(FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, std::nullopt, "", line.path()});
    ASSERT_EQ(::chmod(dir.file("").c_str(), 0755), 0);
    const ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", system.root());
    auto child = Child::spawn(copy->tool(), {"scan"}, "/dev/null", kNobody);
    const ChildResult result = child->finish(kScanLimit);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("/dev/ttyUSB0: could not be opened: crw------- root:"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(": Permission denied; "), std::string::npos) << result.out;
    EXPECT_TRUE(line.received().empty());
}

// Without root the descriptors of other users' processes cannot be read, so a terminal program of
// theirs that has a port open without a lock (minicom, picocom) cannot be seen: such a port is not
// probed, and the user is told how to have it probed.
TEST(Scan, AnUnprivilegedScanProbesNoPortWhoseHoldersItCannotSee) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    std::string whyNot;
    const auto copy = UnprivilegedCopy::make(ELO_TOOL_PATH, ELO_MODULE_PATH, kNobody, &whyNot);
    if (!copy) {
        GTEST_SKIP() << whyNot;
    }
    TempDir dir;
    const FakeSystem system(dir.file("root"));
    FarLine line;
    ASSERT_EQ(::chmod(line.path().c_str(), 0666), 0);  // the user may open it
    system.add(FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, std::nullopt, "", line.path()});
    // Another user's process, whose descriptors the user may not look into.
    const std::string process = system.root() + "/proc/4300";
    std::filesystem::create_directories(process + "/fd");
    ASSERT_EQ(::chmod((process + "/fd").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.file("").c_str(), 0755), 0);
    const ScopedVariable root("ELO_TOUCH_SYSTEM_ROOT", system.root());
    auto child = Child::spawn(copy->tool(), {"scan"}, "/dev/null", kNobody);
    const ChildResult result = child->finish(kScanLimit);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(
        result.out.find("/dev/ttyUSB0: not probed: the programs of other users could not be looked into"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("'sudo elo-touch scan'"), std::string::npos) << result.out;
    EXPECT_TRUE(line.received().empty()) << "the probe wrote to a line another user may hold";
}

}  // namespace
}  // namespace elo::testing
