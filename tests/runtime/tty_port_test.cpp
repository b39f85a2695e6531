// The tty port ops over a pseudo-terminal whose far end the test holds: open
// and exclusivity, the line settings, the discard and the reads and writes
// with their bounds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_route.h"
#include "module_loader.h"
#include "tty_device.h"

namespace elo::runtime {
namespace {

using namespace std::chrono_literals;

// The controller's end of a pseudo-terminal.
class PtyFar {
public:
    // Leaves path_ empty if a step fails, and the fixture's SetUp checks for that. The far end can
    // only be opened by name after grantpt and unlockpt, so ptsname comes last. O_NOCTTY keeps the
    // pseudo-terminal from becoming the test process's controlling terminal.
    PtyFar() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0) {
            path_ = ::ptsname(fd_);
        }
    }
    ~PtyFar() { hangUp(); }
    const std::string &path() const { return path_; }
    // Expects all the bytes to go out in one write. ASSERT_EQ returns from this function only, so
    // after a failed send the calling test goes on with the failure recorded.
    void send(const std::vector<uint8_t> &bytes) const {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next byte the host wrote, within a bounded wait.
    std::optional<uint8_t> receive() const {
        // Polling first is what bounds the wait: a bare read would block for good if the host
        // wrote nothing. One byte is taken per call, so further bytes stay queued for the next
        // one.
        pollfd ready{fd_, POLLIN, 0};
        uint8_t byte = 0;
        if (::poll(&ready, 1, 5000) == 1 && ::read(fd_, &byte, 1) == 1) {
            return byte;
        }
        return std::nullopt;
    }
    // May be called more than once. A test can hang up early and the destructor then finds -1, so
    // it cannot close a descriptor number that has since been given to something else.
    void hangUp() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Collects the runtime's messages for the length of a test.
class LogCapture {
public:
    LogCapture() : route_([this](std::string_view text) { lines.emplace_back(text); }) {}
    // Declared before route_, so it exists before the callback can run and is destroyed after the
    // route is. The callback holds this, so a capture must stay where it was built.
    std::vector<std::string> lines;

private:
    ScopedLogRoute route_;
};

// The helpers call through the port's ops table, so the tests exercise the same entry points a
// user of the port has. The devices are locals of each test and are gone before far_ closes the
// pseudo-terminal.
class TtyPortTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take the path as
    // valid.
    void SetUp() override { ASSERT_FALSE(far_.path().empty()) << "no pseudo-terminal"; }

    std::unique_ptr<TtyDevice> makeDevice(int readTimeoutMs = kDefaultReadTimeoutMs) {
        return TtyDevice::create(far_.path(), readTimeoutMs);
    }
    static int open(TtyDevice &device) { return device.port().ops->open(&device.port()); }
    static int close(TtyDevice &device) { return device.port().ops->close(&device.port()); }
    static int control(TtyDevice &device, int code, const void *arg) {
        return device.port().ops->control(&device.port(), code, arg);
    }
    // The count goes in as the number of bytes wanted, here one, and comes back as the number
    // read. Whatever the caller had in it is overwritten first.
    static int read(TtyDevice &device, uint8_t *byte, int *count) {
        *count = 1;
        return device.port().ops->read(&device.port(), count, byte);
    }
    static int write(TtyDevice &device, uint8_t byte) {
        int count = 1;
        return device.port().ops->write(&device.port(), &count, &byte);
    }
    // Reads the settings through the port's own handle, so the port must be open. With a handle of
    // -1 tcgetattr fails, which is recorded as a failure, and the zeroed settings come back.
    static termios lineOf(TtyDevice &device) {
        termios settings{};
        EXPECT_EQ(::tcgetattr(device.port().handle, &settings), 0);
        return settings;
    }
    // Waits, bounded, until the host side has input to read.
    static bool inputArrives(TtyDevice &device) {
        pollfd ready{device.port().handle, POLLIN, 0};
        return ::poll(&ready, 1, 5000) == 1;
    }

    PtyFar far_;
};

TEST_F(TtyPortTest, OpenSetsTheHandleAndCloseClearsIt) {
    const auto device = makeDevice();
    ASSERT_EQ(device->port().handle, -1);
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    EXPECT_GE(device->port().handle, 0);
    EXPECT_EQ(::isatty(device->port().handle), 1);
    // Close-on-exec keeps a program started by this process from inheriting the line and holding
    // it open.
    EXPECT_NE(::fcntl(device->port().handle, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(device->openFailure(), "");
    EXPECT_EQ(close(*device), 0);
    EXPECT_EQ(device->port().handle, -1);
}

TEST_F(TtyPortTest, SettingsTextAppliesRaw8N1AtItsRate) {
    const struct {
        const char *text;
        speed_t speed;
    } cases[] = {{"8N1,9600", B9600}, {"8N1,19200", B19200}, {"8N1,115200", B115200}, {"8N1,300", B300}};
    // One open serves all the rows, so each row also shows a change from the rate the row before
    // it left.
    const auto device = makeDevice();
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    for (const auto &row : cases) {
        EXPECT_EQ(control(*device, 0, row.text), 0) << row.text;
        const termios line = lineOf(*device);
        EXPECT_EQ(::cfgetospeed(&line), row.speed) << row.text;
        EXPECT_EQ(::cfgetispeed(&line), row.speed) << row.text;
        // CSIZE covers more than one bit, so the masked field is compared with CS8 as a whole;
        // testing for a set bit would not tell the sizes apart.
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << row.text;
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << row.text;
        // With these off, bytes arrive without waiting for a line end, nothing is echoed to the
        // far end, and a byte such as 0x03 does not raise a signal.
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << row.text;
        // IXON would swallow 0x11 and 0x13 as flow control, and ICRNL would turn a received 0x0D
        // into 0x0A.
        EXPECT_EQ(line.c_iflag & (IXON | ICRNL), 0u) << row.text;
        EXPECT_EQ(line.c_oflag & OPOST, 0u) << row.text;
    }
}

TEST_F(TtyPortTest, RefusedSettingsLeaveTheLineAsItWasAndSayWhy) {
    // Three kinds of refusal: a well-formed text whose rate is not supported, a text of the wrong
    // shape, which is quoted back, and no text at all. A space after the comma or a trailing
    // letter counts as wrong shape, even though 19200 alone would be accepted.
    const struct {
        const char *text;
        std::string reason;
    } cases[] = {
        {"8N1,12345", "unsupported baud rate 12345"},
        {"8N1,0", "unsupported baud rate 0"},
        {"8N1,-1", "unsupported baud rate -1"},
        {"7E1,9600", "malformed line settings \"7E1,9600\""},
        {"8N1, 19200", "malformed line settings \"8N1, 19200\""},
        {"8N1,19200x", "malformed line settings \"8N1,19200x\""},
        {nullptr, "line settings missing"},
    };
    const auto device = makeDevice();
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    // A known starting point that differs from what the refused texts ask for: a half-applied
    // "8N1, 19200" would show in the speed, and a half-applied 7E1 in c_cflag.
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    const termios before = lineOf(*device);
    for (const auto &row : cases) {
        // A fresh capture for each row, so the count of one line below covers this row's refusal
        // alone.
        const LogCapture log;
        EXPECT_EQ(control(*device, 0, row.text), 1) << row.reason;
        const termios after = lineOf(*device);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before)) << row.reason;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << row.reason;
        EXPECT_EQ(after.c_lflag, before.c_lflag) << row.reason;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << row.reason;
        // Fatal, because the checks after it index the first line.
        ASSERT_EQ(log.lines.size(), 1u) << row.reason;
        EXPECT_NE(log.lines[0].find(far_.path()), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(row.reason), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find("line left unchanged"), std::string::npos) << log.lines[0];
    }
}

TEST_F(TtyPortTest, UnknownControlCodeIsRefusedAndLogged) {
    const auto device = makeDevice();
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    const LogCapture log;
    // Code 4 stands for one the port does not handle; the other tests use 0 for the settings and 6
    // for the discard. The result is 1, as for refused settings.
    EXPECT_EQ(control(*device, 4, nullptr), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("unknown port control code 4"), std::string::npos) << log.lines[0];
}

TEST_F(TtyPortTest, ReadsWhatTheControllerSentAndWritesReachIt) {
    const auto device = makeDevice();
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    // Both bytes go out together but are read one by one, so the second read shows that the first
    // left the rest in the queue.
    far_.send({0x55, 0x41});
    uint8_t byte = 0;
    int count = 0;
    ASSERT_EQ(read(*device, &byte, &count), 0);
    EXPECT_EQ(byte, 0x55);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(read(*device, &byte, &count), 0);
    EXPECT_EQ(byte, 0x41);

    // Raw output: a 0x0A stays a single 0x0A on the line.
    for (const uint8_t out : {uint8_t{0xA9}, uint8_t{0x0A}, uint8_t{0x00}}) {
        EXPECT_EQ(write(*device, out), 0);
        // The received value is an optional, so a wait that ran out compares unequal and fails.
        // Had the 0x0A been expanded to 0x0D 0x0A, the first byte received would be 0x0D.
        EXPECT_EQ(far_.receive(), out);
    }
}

TEST_F(TtyPortTest, ReadGivesUpWhenNothingComes) {
    // A short timeout, because this read has to wait it out in full.
    const auto device = makeDevice(20);
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    uint8_t byte = 0;
    int count = 1;
    EXPECT_NE(read(*device, &byte, &count), 0);
    // The helper set the count to 1 before the call, so a 0 here was written by the read itself.
    EXPECT_EQ(count, 0);
}

TEST_F(TtyPortTest, DiscardDropsPendingInput) {
    const auto device = makeDevice(20);
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    far_.send({1, 2, 3});
    // Without this wait the discard could run before the bytes had reached the host side, and they
    // would then turn up in the read that must find nothing.
    ASSERT_TRUE(inputArrives(*device));
    EXPECT_EQ(control(*device, 6, nullptr), 0);
    uint8_t byte = 0;
    int count = 0;
    EXPECT_NE(read(*device, &byte, &count), 0);
    // The line still works after the discard.
    far_.send({0x42});
    EXPECT_EQ(read(*device, &byte, &count), 0);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(TtyPortTest, ReadReturnsPromptlyOnceAStopIsRequested) {
    // The reader writes a byte and then reads; the stop is requested once
    // that byte reaches the far end, which mostly finds the reader already
    // waiting in poll. A few rounds make sure that case is met. Each round
    // leaves a byte unread; the line is raw before the first open, as each
    // close gives it back as found, so no round's byte is echoed into the next.
    {
        const int line = ::open(far_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        ASSERT_EQ(setRawLine(line, B9600), "");
        ::close(line);
    }
    for (int round = 0; round < 5; ++round) {
        // The read timeout is far longer than the 10 s allowed below, so a read that ends in time
        // was ended by the stop and not by its own timeout.
        const auto device = makeDevice(60'000);
        ASSERT_EQ(open(*device), 0) << device->openFailure();
        ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
        ASSERT_EQ(control(*device, 6, nullptr), 0);  // the last round's byte
        // The async policy is needed: a deferred task would not start until get, and wait_for
        // would never report it ready. If an assertion leaves the test early, the future's
        // destructor still waits for the read to end, so device is not destroyed under it.
        auto reading = std::async(std::launch::async, [&] {
            write(*device, 0x61);
            uint8_t byte = 0;
            int count = 0;
            return read(*device, &byte, &count);
        });
        ASSERT_EQ(far_.receive(), 0x61);
        device->requestStop();
        ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "read ignored the stop";
        EXPECT_NE(reading.get(), 0);
        // Later reads do not wait at all, even with a byte there to read.
        uint8_t byte = 0;
        int count = 0;
        far_.send({0x55});
        EXPECT_NE(read(*device, &byte, &count), 0);
    }
}

TEST_F(TtyPortTest, ReadEndsWhenTheLineHangsUp) {
    // Again a timeout well past the 10 s wait, so only the hang-up can explain a read that ends in
    // time.
    const auto device = makeDevice(60'000);
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        int count = 0;
        return read(*device, &byte, &count);
    });
    // Nothing tells whether the reader is already waiting at this point. The read has to fail
    // either way, whether the line dies before it starts or during its wait.
    far_.hangUp();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "read waited on a dead line";
    EXPECT_NE(reading.get(), 0);
}

TEST_F(TtyPortTest, SecondOpenOfAHeldDeviceFailsAsBusy) {
    auto first = makeDevice();
    // Creating a second device on the same path is no conflict; the line is claimed at open.
    const auto second = makeDevice();
    ASSERT_EQ(open(*first), 0) << first->openFailure();
    const std::string busy = far_.path() + ": Device or resource busy (another program holds it)";
    EXPECT_NE(open(*second), 0);
    EXPECT_EQ(second->port().handle, -1);
    EXPECT_EQ(second->openFailure(), busy);
    // The port's close between the handshake and the run does not let the
    // line go: the first reopens it, and the other is still refused.
    EXPECT_EQ(close(*first), 0);
    // The claim belongs to the device object and not to the open port, so it outlasts the close
    // and ends when first is destroyed.
    EXPECT_NE(open(*second), 0);
    EXPECT_EQ(second->openFailure(), busy);
    ASSERT_EQ(open(*first), 0) << first->openFailure();
    EXPECT_EQ(close(*first), 0);
    // Once the first lets it go, the other may take it.
    first.reset();
    EXPECT_EQ(open(*second), 0) << second->openFailure();
    // A successful open clears the text left by the earlier refusals.
    EXPECT_EQ(second->openFailure(), "");
}

TEST(TtyPortOpenTest, FailuresNameTheDeviceAndTheReason) {
    // Each path fails at a different point: the first does not exist, /dev/null opens but is no
    // terminal, and a directory cannot be opened for writing.
    const struct {
        std::string path;
        std::string failure;
    } cases[] = {
        {"/dev/nonexistent-elo-tty", "/dev/nonexistent-elo-tty: No such file or directory"},
        {"/dev/null", "/dev/null: not a terminal"},
        {"/", "/: Is a directory"},
    };
    for (const auto &row : cases) {
        // Creating the device succeeds even for a bad path; the failure appears at open and is
        // kept as text for openFailure.
        const auto device = TtyDevice::create(row.path);
        EXPECT_NE(device->port().ops->open(&device->port()), 0) << row.path;
        EXPECT_EQ(device->port().handle, -1) << row.path;
        EXPECT_EQ(device->openFailure(), row.failure);
    }
}

TEST_F(TtyPortTest, TraceShowsEveryPortCallInOrder) {
    const auto device = makeDevice(20);
    std::vector<std::string> trace;
    device->setTrace([&trace](const TraceEntry &entry) {
        std::string line;
        switch (entry.kind) {
            case TraceKind::Opened:
                line = "open";
                break;
            case TraceKind::Closed:
                line = "close";
                break;
            case TraceKind::Control:
                // The detail may be empty, and the separating space is still added, which is why
                // the discard is expected as "control 6 " with a trailing space.
                line = "control " + std::to_string(entry.controlCode) + " " + std::string(entry.detail);
                break;
            case TraceKind::Written:
            case TraceKind::Read:
                line = entry.kind == TraceKind::Written ? "write" : "read";
                // Bytes are written in decimal, so 0x55 appears as "write 85" and 0x41 as "read
                // 65".
                for (const uint8_t byte : entry.bytes) {
                    line += " " + std::to_string(byte);
                }
                break;
        }
        trace.push_back(line);
    });
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    ASSERT_EQ(write(*device, 0x55), 0);
    far_.send({0x41});
    uint8_t byte = 0;
    int count = 0;
    ASSERT_EQ(read(*device, &byte, &count), 0);
    ASSERT_NE(read(*device, &byte, &count), 0);  // a timeout traces nothing
    ASSERT_EQ(control(*device, 6, nullptr), 0);
    ASSERT_EQ(close(*device), 0);
    // Seven port calls are made but six entries are expected, as the read that timed out leaves
    // none.
    const std::vector<std::string> expected = {"open",    "control 0 8N1,9600", "write 85",
                                               "read 65", "control 6 ",         "close"};
    EXPECT_EQ(trace, expected);
}

// A tty opened by mistake (the user's own terminal) is given back as it was
// found, its speed, its echo and its line editing, once the device lets it go;
// until then it stays raw, through the port's close as much as while open.
TEST_F(TtyPortTest, TheLineStaysRawThroughACloseAndGoesBackAsFoundWhenTheDeviceLetsItGo) {
    // A second descriptor on the same line, kept open to the end so the settings can be seen while
    // the port is closed. It is opened before the device claims the line, since a later open could
    // be refused.
    const int user = ::open(far_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(user, 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(user, &found), 0);
    // Echo, line editing and 38400 are set explicitly so that they differ from the raw line at
    // 9600; otherwise a missing restore could go unnoticed.
    found.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::cfsetspeed(&found, B38400), 0);
    ASSERT_EQ(::tcsetattr(user, TCSANOW, &found), 0);
    const auto userLine = [user] {
        termios settings{};
        EXPECT_EQ(::tcgetattr(user, &settings), 0);
        return settings;
    };

    auto device = makeDevice();
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    const termios opened = userLine();
    EXPECT_EQ(opened.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw from the open on";
    EXPECT_EQ(::cfgetospeed(&opened), B38400) << "at the speed it had until the driver names one";
    ASSERT_EQ(control(*device, 0, "8N1,9600"), 0);
    EXPECT_EQ(close(*device), 0);
    const termios closed = userLine();
    EXPECT_EQ(closed.c_lflag & (ECHO | ICANON | ISIG), 0u) << "still raw while the port is closed";
    EXPECT_EQ(::cfgetospeed(&closed), B9600) << "at the driver's speed";
    // A second open finds the line already raw at 9600. If it took that as the state to give back,
    // the checks after the reset would see 9600 and no echo.
    ASSERT_EQ(open(*device), 0) << device->openFailure();
    EXPECT_EQ(close(*device), 0);

    // Destroying the device is what gives the line back, so the settings are read after this and
    // before the user's descriptor is closed.
    device.reset();
    const termios after = userLine();
    ::close(user);
    EXPECT_EQ(::cfgetospeed(&after), B38400);
    EXPECT_EQ(::cfgetispeed(&after), B38400);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_oflag, found.c_oflag);
}

// A device that is not a controller but sends a byte every 100 ms: each read
// of the handshake gets a byte within its timeout, so only a bound on the
// whole handshake ends it.
TEST_F(TtyPortTest, HandshakeOnALineThatDripsEndsAtItsLimitWithOneLine) {
    std::string error;
    const auto module = DriverModule::load(ELO_MODULE_PATH, &error);
    ASSERT_TRUE(module) << error;
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread drip([&] {
        std::unique_lock lock(mutex);
        // Each 100 ms that pass without a stop make wait_for return false, and a byte is sent.
        // Once stopping is set it returns true and the loop ends. The lock is released while
        // waiting, so the test thread can set the flag.
        while (!stop.wait_for(lock, 100ms, [&] { return stopping; })) {
            far_.send({'x'});
        }
    });
    const auto device = makeDevice();
    // The limit of 1500 ms is what the expected message gives as 1.5 s; at one byte every 100 ms
    // the line drips about fifteen times before it.
    device->setHandshakeLimit(1500ms);
    std::vector<std::string> lines;
    auto configuring = std::async(std::launch::async, [&] {
        const ScopedLogRoute route([&lines](std::string_view text) { lines.emplace_back(text); });
        return device->configure(module->config());
    });
    // Kept in a variable and not asserted here: returning before the drip thread is joined would
    // destroy a joinable std::thread, which terminates the program.
    const bool ended = configuring.wait_for(20s) == std::future_status::ready;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    drip.join();
    ASSERT_TRUE(ended) << "the handshake went on past its limit";
    EXPECT_NE(configuring.get(), 0);
    ASSERT_FALSE(lines.empty());
    // The last line is compared whole, newline included; lines logged before it are allowed.
    EXPECT_EQ(lines.back(), "elo-runtime: " + far_.path() +
                                ": not answering like a controller (no complete handshake within 1.5 s)\n");
}

}  // namespace
}  // namespace elo::runtime
