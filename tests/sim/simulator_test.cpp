// The simulated controller over a real pseudo-terminal, driven by hand from
// the host's end: the handshake's replies byte for byte, the fault modes as a
// host sees them, and the gestures decoded by the driver.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "elo_internal.h"
#include "sim_test_util.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::Gesture;

constexpr int kWaitMs = 10'000;
// Long enough for a reply that is coming to arrive: replies are due one
// packet's time (about 10 ms) after the command, at once when flat out.
constexpr auto kSilenceWindow = 200ms;

std::unique_ptr<sim::Simulator> startSimulator(const sim::Options &options) {
    std::string error;
    auto simulator = sim::Simulator::start(options, &error);
    EXPECT_TRUE(simulator) << error;
    return simulator;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes replyOf(uint8_t letter) {
    return hostPacket({letter, 0, 0, 0, 0, 0, 0, 0});
}

TEST(SimHandshakeTest, AnswersEachCommandByteForByteAndRecordsAllItReceived) {
    const auto simulator = startSimulator(sim::Options{});
    ASSERT_TRUE(simulator);
    EXPECT_EQ(simulator->devicePath().rfind("/dev/pts/", 0), 0u) << simulator->devicePath();
    HostEnd host(simulator->devicePath());
    ASSERT_TRUE(host.isOpen());

    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    EXPECT_EQ(host.read(10), kAcknowledge);
    EXPECT_FALSE(simulator->finished());

    // The host closes and opens the device between steps: the line stays up.
    ASSERT_TRUE(host.reopen());
    ASSERT_TRUE(host.write(kReset));
    ASSERT_TRUE(host.write(kAcknowledgeRequest));  // the one left unanswered after the reset
    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    EXPECT_EQ(host.read(10), kAcknowledge);
    ASSERT_TRUE(host.write(kModeCommand));
    EXPECT_EQ(host.read(10), kAcknowledge);
    ASSERT_TRUE(host.write(kEmulateCommand));
    EXPECT_EQ(host.read(10), kAcknowledge);
    EXPECT_EQ(kAcknowledge.back(), packetChecksum(kAcknowledge.data() + 1)) << "the driver's rule";

    EXPECT_EQ(simulator->received(), concat({kAcknowledgeRequest, kReset, kAcknowledgeRequest,
                                             kAcknowledgeRequest, kModeCommand, kEmulateCommand}));
}

// The reset and the acknowledge requests it silences get nothing: a refused
// 'M' is the first reply on the line after them.
class ResetSilenceTest : public ::testing::TestWithParam<int> {};

TEST_P(ResetSilenceTest, AcknowledgeRequestsAfterTheResetGoUnanswered) {
    sim::Options options;
    options.fault = Fault::Nak;
    options.nakCommand = 'M';
    options.silentAfterReset = GetParam();
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());

    ASSERT_TRUE(host.write(kReset));
    for (int i = 0; i < GetParam(); ++i) {
        ASSERT_TRUE(host.write(kAcknowledgeRequest));
    }
    ASSERT_TRUE(host.write(kModeCommand));
    EXPECT_EQ(host.read(10), replyOf('N'));
    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    EXPECT_EQ(host.read(10), kAcknowledge) << "the silence is over";
}

INSTANTIATE_TEST_SUITE_P(Counts, ResetSilenceTest, ::testing::Values(0, 1, 3));

// Bytes before a command that do not make a packet: the controller finds
// the command all the same, even when its lead byte sits inside a frame that
// failed its checksum.
TEST(SimFramingTest, FindsTheCommandAfterNoiseAndBrokenFrames) {
    const Bytes badChecksum = [] {
        Bytes packet = kModeCommand;
        packet.back() ^= 0x01;
        return packet;
    }();
    const struct {
        const char *name;
        Bytes before;
    } cases[] = {
        {"noise", {0x00, 0x13, 0xFF, 0x41}},
        {"a frame cut short", {0x55, 0x01, 0x02}},
        {"lead bytes", {0x55, 0x55}},
        {"a wrong checksum", badChecksum},
        {"half a command", Bytes(kEmulateCommand.begin(), kEmulateCommand.begin() + 5)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        sim::Options options;
        options.flatOut = true;
        const auto simulator = startSimulator(options);
        ASSERT_TRUE(simulator);
        HostEnd host(simulator->devicePath());
        ASSERT_TRUE(host.write(concat({row.before, kAcknowledgeRequest})));
        EXPECT_EQ(host.read(10), kAcknowledge);
        EXPECT_EQ(simulator->received(), concat({row.before, kAcknowledgeRequest}));
    }
}

TEST(SimFramingTest, CommandsItDoesNotKnowGetNoReply) {
    sim::Options options;
    options.fault = Fault::Nak;
    options.nakCommand = 'M';
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    ASSERT_TRUE(host.write(concat(
        {hostPacket({'Z', 1, 2, 3, 4, 5, 6, 7}), hostPacket({'A', 0, 0, 0, 0, 0, 0, 0}), kModeCommand})));
    EXPECT_EQ(host.read(10), replyOf('N')) << "nothing came before the refused 'M'";
}

// The line starts as a freshly plugged adapter's does: in the kernel's default
// settings at 9600 baud. A host that leaves it so has the controller's own
// bytes echoed back to the controller, as on a real line; the simulator never
// sets the host's side itself.
TEST(SimLineTest, TheLineStartsInTheKernelsDefaultSettingsAndEchoesForAHostThatKeepsThem) {
    sim::Options options;
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath(), /*raw=*/false);
    ASSERT_TRUE(host.isOpen());
    termios settings{};
    ASSERT_EQ(::tcgetattr(host.fd(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
    EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), static_cast<tcflag_t>(ICRNL | IXON));
    EXPECT_EQ(::cfgetospeed(&settings), B9600);

    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    ASSERT_TRUE(simulator->waitReceived(kAcknowledgeRequest.size() + 2, kWaitMs))
        << "the controller's reply was not echoed back to it";
    const Bytes received = simulator->received();
    EXPECT_EQ(Bytes(received.begin(), received.begin() + static_cast<long>(kAcknowledgeRequest.size())),
              kAcknowledgeRequest);
    const Bytes echo(received.begin() + static_cast<long>(kAcknowledgeRequest.size()), received.end());
    EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 2), Bytes({'U', 'A'})) << "the reply's echo begins it";
}

// The simulator's own side passes every byte as it is: a host that has set
// its line raw gets the reply and no echo, and bytes that a cooked terminal
// would eat or translate (carriage return, ^C, XOFF, DEL) reach the
// controller as they were sent.
TEST(SimLineTest, NothingIsEchoedOrTranslatedOnceTheHostSetsTheLineRaw) {
    sim::Options options;
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    ASSERT_TRUE(host.isOpen());

    const Bytes control = {0x0D, 0x03, 0x13, 0x7F, 0x0A, 0x11};
    ASSERT_TRUE(host.write(concat({control, kAcknowledgeRequest})));
    EXPECT_EQ(host.read(10), kAcknowledge) << "the reply and nothing echoed before it";
    EXPECT_EQ(simulator->received(), concat({control, kAcknowledgeRequest}));
}

class SimGestureTest : public ::testing::TestWithParam<Gesture> {};

// At the 9600-baud pace: the reports come once the host has opened the
// configured device again, the driver makes exactly the gesture's events of
// them, and they take at least the line's time to arrive.
TEST_P(SimGestureTest, DriverDecodesExactlyTheGestureAtTheLinesPace) {
    sim::Options options;
    options.gesture = GetParam();
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    // Taken before the reopen that starts the gesture's clock, so that a
    // scheduling delay on either side can only lengthen what is measured.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(configure(host));

    const std::vector<sim::Report> reports = sim::gestureReports(GetParam());
    const Bytes expected = reportStream(reports);
    const Bytes received = host.read(expected.size());
    const auto lastArrived = std::chrono::steady_clock::now();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(driverEvents(host.runs()), expectedEvents(reports));
    EXPECT_TRUE(simulator->waitFinished(kWaitMs));

    // A report is 10 bytes of 10 bits at 9600 baud: about 10.4 ms on the
    // line, and the last report cannot arrive before all of them have had it.
    const auto reportTime = std::chrono::microseconds(10 * 10 * 1'000'000 / 9600);
    EXPECT_GE(lastArrived - start, reportTime * static_cast<long>(reports.size()) * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Gestures, SimGestureTest,
                         ::testing::Values(Gesture::Tap, Gesture::Stroke, Gesture::Circle), gestureTestName);

// A simulator of the tap, flat out, and the host's end of its line.
class SimGestureStartTest : public ::testing::Test {
protected:
    void start(sim::Options options = {}) {
        options.flatOut = true;
        simulator = startSimulator(options);
        ASSERT_TRUE(simulator);
        host = std::make_unique<HostEnd>(simulator->devicePath());
    }
    // The handshake up to the 'E' acknowledge, with no reopen after it: every command answered,
    // and no report within the silence window.
    void configureWithoutReopen(const char *ifAReportCame) {
        ASSERT_TRUE(host->write(concat({kAcknowledgeRequest, kReset, kAcknowledgeRequest, kAcknowledgeRequest,
                                        kModeCommand, kEmulateCommand})));
        EXPECT_EQ(host->read(40), concat({kAcknowledge, kAcknowledge, kAcknowledge, kAcknowledge}));
        EXPECT_FALSE(host->readableWithin(kSilenceWindow)) << ifAReportCame;
    }

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<HostEnd> host;
};

TEST_F(SimGestureStartTest, NoReportBeforeTheHostOpensTheConfiguredDeviceAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configureWithoutReopen("a report was sent to a host that still configures"));
    EXPECT_FALSE(simulator->finished());

    ASSERT_TRUE(host->reopen());
    const Bytes expected = reportStream(sim::gestureReports(Gesture::Tap));
    EXPECT_EQ(host->read(expected.size()), expected);
    EXPECT_TRUE(simulator->waitFinished(kWaitMs));
}

// A host behind a line that stays open (a virtual machine's serial port) is
// never seen to reopen the device: with startAfterAckMs the gesture starts
// that long after the 'E' acknowledge all the same, and not before.
TEST_F(SimGestureStartTest, StartsAfterTheAcknowledgeWithoutAReopenWhenAsked) {
    sim::Options options;
    options.startAfterAckMs = 400;
    ASSERT_NO_FATAL_FAILURE(start(options));
    // The delay counts from the simulator's last acknowledge, which it sends only after this write:
    // the time before the write is a bound the start can never beat, however late this test reads.
    const auto beforeCommands = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(configureWithoutReopen("the gesture started before its delay"));

    const Bytes expected = reportStream(sim::gestureReports(Gesture::Tap));
    const Bytes first = host->read(kPacketSize);
    EXPECT_GE(std::chrono::steady_clock::now() - beforeCommands, 400ms);
    Bytes received = first;
    const Bytes rest = host->read(expected.size() - first.size());
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(simulator->waitFinished(kWaitMs));
}

TEST_F(SimGestureStartTest, WaitDrainedTellsWhetherTheHostReadEverything) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(*host, 1));
    ASSERT_TRUE(simulator->waitFinished(kWaitMs));
    EXPECT_FALSE(simulator->waitDrained(20)) << "the whole tap waits unread";
    const Bytes expected = reportStream(sim::gestureReports(Gesture::Tap));
    EXPECT_EQ(host->read(expected.size()), expected);
    EXPECT_TRUE(simulator->waitDrained(kWaitMs));
}

// A host that closes the configured device before reading the gesture will
// never read it: waiting for it to drain the line ends at once, so elo-sim
// does not linger to hand the rest to the next host.
TEST_F(SimGestureStartTest, HostThatClosedTheDeviceHasLeftAndIsNotWaitedFor) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(configure(*host, 1));
    ASSERT_TRUE(simulator->waitFinished(kWaitMs));
    EXPECT_FALSE(simulator->hostLeft()) << "the host holds the device";
    host->close();
    auto draining = std::async(std::launch::async, [&] { return simulator->waitDrained(60'000); });
    ASSERT_EQ(draining.wait_for(20s), std::future_status::ready) << "waited for a host that had gone";
    EXPECT_FALSE(draining.get()) << "nothing was read";
    EXPECT_TRUE(simulator->hostLeft());
}

TEST(SimFaultTest, NoReplyAnswersNothingAndNeverSendsTheGesture) {
    sim::Options options;
    options.fault = Fault::NoReply;
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    const Bytes commands =
        concat({kAcknowledgeRequest, kReset, kAcknowledgeRequest, kModeCommand, kEmulateCommand});
    ASSERT_TRUE(host.write(commands));
    ASSERT_TRUE(simulator->waitReceived(commands.size(), kWaitMs));
    ASSERT_TRUE(host.reopen());
    EXPECT_FALSE(host.readableWithin(kSilenceWindow));
    EXPECT_EQ(simulator->received(), commands);
    EXPECT_FALSE(simulator->finished());
}

TEST(SimFaultTest, BadChecksumSpoilsEveryReply) {
    sim::Options options;
    options.fault = Fault::BadChecksum;
    options.silentAfterReset = 0;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    for (const Bytes &command : {kAcknowledgeRequest, kModeCommand, kEmulateCommand}) {
        SCOPED_TRACE(::testing::Message() << "command " << char(command[1]));
        ASSERT_TRUE(host.write(command));
        const Bytes reply = host.read(10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(Bytes(reply.begin(), reply.end() - 1), Bytes(kAcknowledge.begin(), kAcknowledge.end() - 1));
        EXPECT_NE(reply.back(), packetChecksum(reply.data() + 1));
    }
}

// The refused command's reply is a well-formed packet whose letter is not
// 'A'; every other command is acknowledged. A refused 'E' leaves the
// controller unconfigured: no gesture follows.
TEST(SimFaultTest, NakRefusesExactlyTheNamedCommand) {
    const Bytes commands[] = {kAcknowledgeRequest, kReset, kAcknowledgeRequest, kModeCommand,
                              kEmulateCommand};
    for (const char refused : {'a', 'M', 'E'}) {
        SCOPED_TRACE(::testing::Message() << "refused " << refused);
        sim::Options options;
        options.fault = Fault::Nak;
        options.nakCommand = refused;
        options.silentAfterReset = 0;
        options.flatOut = true;
        const auto simulator = startSimulator(options);
        ASSERT_TRUE(simulator);
        HostEnd host(simulator->devicePath());
        for (const Bytes &command : commands) {
            ASSERT_TRUE(host.write(command));
            if (command == kReset) {
                continue;
            }
            const Bytes reply = host.read(10);
            ASSERT_EQ(reply.size(), 10u) << char(command[1]);
            EXPECT_EQ(reply.back(), packetChecksum(reply.data() + 1)) << char(command[1]);
            if (command[1] == refused) {
                EXPECT_NE(reply[1], 'A') << char(command[1]);
                EXPECT_EQ(reply, replyOf(reply[1])) << char(command[1]);
            } else {
                EXPECT_EQ(reply, kAcknowledge) << char(command[1]);
            }
        }
        ASSERT_TRUE(host.reopen());
        const bool configured = refused != 'E';
        EXPECT_EQ(host.readableWithin(configured ? std::chrono::milliseconds(kWaitMs) : kSilenceWindow),
                  configured);
    }
}

TEST(SimFaultTest, NoiseNeverFormsAReportStartAndTheDriverSeesExactlyTheGesture) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Stroke);
    const Bytes clean = reportStream(reports);
    for (const uint32_t seed : {1u, 7u, 2024u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        sim::Options options;
        options.gesture = Gesture::Stroke;
        options.fault = Fault::Noise;
        options.seed = seed;
        options.flatOut = true;
        const auto simulator = startSimulator(options);
        ASSERT_TRUE(simulator);
        HostEnd host(simulator->devicePath());
        ASSERT_NO_FATAL_FAILURE(configure(host));

        // Noise comes before each report, none after the last: read until
        // the driver has the whole gesture.
        FakeHost driver;
        driver.fake.controller = ControllerModel{};
        ASSERT_EQ(driver.config(), 0);
        Bytes line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (driver.events.size() < reports.size() && std::chrono::steady_clock::now() < deadline) {
            const Bytes byte = host.read(1, 1s);
            line.insert(line.end(), byte.begin(), byte.end());
            driver.feed(byte);
        }
        EXPECT_EQ(driver.events, expectedEvents(reports));
        EXPECT_GT(line.size(), clean.size()) << "noise was sent";

        Bytes starts;
        for (std::size_t at = 0; at + kPacketSize <= line.size(); ++at) {
            if (line[at] == 'U' && line[at + 1] == 'T') {
                starts.insert(starts.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                              line.begin() + static_cast<std::ptrdiff_t>(at + kPacketSize));
            }
        }
        EXPECT_EQ(starts, clean) << "'U' 'T' stands only where a report begins";
        EXPECT_TRUE(simulator->waitFinished(kWaitMs));
    }
}

TEST(SimFaultTest, SplitReportsArriveInPiecesAsTheSameBytes) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Stroke);
    const Bytes expected = reportStream(reports);
    sim::Options options;
    options.gesture = Gesture::Stroke;
    options.fault = Fault::Split;
    options.flatOut = true;
    const auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    ASSERT_NO_FATAL_FAILURE(configure(host));

    EXPECT_EQ(host.read(expected.size()), expected);
    EXPECT_EQ(driverEvents(host.runs()), expectedEvents(reports));
    std::size_t endsInsideAReport = 0;
    std::size_t offset = 0;
    for (const Bytes &run : host.runs()) {
        offset += run.size();
        endsInsideAReport += offset % kPacketSize != 0 ? 1 : 0;
    }
    EXPECT_GT(endsInsideAReport, 0u) << "every read ended on a report's boundary";
    EXPECT_TRUE(simulator->waitFinished(kWaitMs));
}

// The line goes away after the chosen number of reports, once the host has
// read them: the host's end sees the hang-up, reads end and writes fail with
// EIO.
TEST(SimFaultTest, HangupEndsTheLineAfterTheChosenReports) {
    const std::vector<sim::Report> all = sim::gestureReports(Gesture::Tap);
    for (const int after : {0, 3, 1000}) {
        SCOPED_TRACE(::testing::Message() << "after " << after);
        sim::Options options;
        options.fault = Fault::Hangup;
        options.hangupAfterReports = after;
        const auto simulator = startSimulator(options);
        ASSERT_TRUE(simulator);
        HostEnd host(simulator->devicePath());
        ASSERT_NO_FATAL_FAILURE(configure(host));

        std::vector<sim::Report> sent = all;
        sent.resize(std::min(all.size(), static_cast<std::size_t>(after)));
        const Bytes expected = reportStream(sent);
        // Ask for one byte more than is coming: the read ends at the hang-up.
        EXPECT_EQ(host.read(expected.size() + 1), expected);
        EXPECT_NE(host.waitHangup() & POLLHUP, 0);
        EXPECT_TRUE(simulator->waitFinished(kWaitMs));

        uint8_t byte = 0;
        const ssize_t got = ::read(host.fd(), &byte, 1);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got << " " << std::strerror(errno);
        errno = 0;
        EXPECT_EQ(::write(host.fd(), kAcknowledgeRequest.data(), kAcknowledgeRequest.size()), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(HostEnd(simulator->devicePath()).isOpen()) << "the device is gone";
    }
}

TEST(SimLifecycleTest, DestroyingTheSimulatorMidGestureHangsUpTheHost) {
    sim::Options options;
    options.gesture = Gesture::Circle;
    auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    HostEnd host(simulator->devicePath());
    ASSERT_NO_FATAL_FAILURE(configure(host));
    EXPECT_EQ(host.read(kPacketSize).size(), kPacketSize) << "the gesture is under way";
    simulator.reset();
    EXPECT_NE(host.waitHangup() & POLLHUP, 0);
}

TEST(SimLifecycleTest, RefusesOptionsItCannotHonour) {
    const struct {
        const char *name;
        sim::Options options;
        const char *mentions;
    } cases[] = {
        {"negative silence", {.silentAfterReset = -1}, "silentAfterReset"},
        {"negative hang-up", {.fault = Fault::Hangup, .hangupAfterReports = -2}, "hangupAfterReports"},
        {"negative start delay", {.startDelayMs = -5}, "startDelayMs"},
        {"nak of the reset", {.fault = Fault::Nak, .nakCommand = 'R'}, "nakCommand"},
        {"nak of an unknown command", {.fault = Fault::Nak, .nakCommand = 'x'}, "nakCommand"},
    };
    for (const auto &row : cases) {
        std::string error;
        EXPECT_EQ(sim::Simulator::start(row.options, &error), nullptr) << row.name;
        EXPECT_NE(error.find(row.mentions), std::string::npos) << row.name << ": " << error;
    }
}

}  // namespace
}  // namespace elo::testing
