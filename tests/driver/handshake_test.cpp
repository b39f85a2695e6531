// The configuration handshake, driven through eloConfig against the fake
// host's controller model: the port trace of the happy path and of every
// failure, which line is logged, and which port and slot each call reaches.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "elo_internal.h"
#include "fake_host.h"

namespace elo::testing {
namespace {

using Trace = std::vector<std::string>;

Trace repeated(int n, const Trace &part) {
    Trace trace;
    for (int i = 0; i < n; ++i) {
        trace.insert(trace.end(), part.begin(), part.end());
    }
    return trace;
}

// Every reply at once, the port as condensedTrace shows it.
// clang-format off
const Trace kHappyTrace = {
    "open", "control 0 8N1,9600",                           // enable
    "control 6", "packet a", "delay 100000", "reads 10",    // acknowledge request
    "control 6", "packet R", "control 6",                   // reset
    "packet a", "delay 100000", "reads 10",                 // acknowledge after the reset
    "control 6", "packet M", "delay 100000", "reads 10",    // 'M' command
    "control 6", "packet E", "delay 100000", "reads 10",    // emulate command
    "control 6", "control 2", "close",                      // finish, then disable
};
// clang-format on

// The five packets of the happy path, byte for byte.
const std::vector<uint8_t> kHappyWire = {
    0x55, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60,  // 'a'
    0x55, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51,  // 'R'
    0x55, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60,  // 'a'
    0x55, 0x4D, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53,  // 'M'
    0x55, 0x45, 0x31, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA9,  // 'E'
};

const Trace kOpened = {"open", "control 0 8N1,9600"};
const Trace kThroughReset = join(
    {kOpened, {"control 6", "packet a", "delay 100000", "reads 10"}, {"control 6", "packet R", "control 6"}});
Trace attempt(const char *reads) {
    return {"packet a", "delay 100000", reads};
}
Trace command(const char *packet, const char *reads) {
    return {"control 6", packet, "delay 100000", reads};
}
const Trace kFinish = {"control 6", "control 2", "close"};

// Controller packets in the order the handshake sends them.
enum PacketIndex { kFirstAck = 0, kResetPacket = 1, kAckAfterReset = 2, kModePacket = 3, kEmulatePacket = 4 };

// A reply whose checksum byte is one off.
std::vector<uint8_t> badWire(const Packet &packet) {
    std::vector<uint8_t> bytes = bytesOf(packet);
    bytes.back() = static_cast<uint8_t>(bytes.back() + 1);
    return bytes;
}

struct Scenario {
    const char *name;
    // The controller's answers that differ from a real one's, by packet index.
    std::map<int, std::optional<uint8_t>> answers;
    // Bytes the line carries after packet n, after the controller's answer.
    std::map<int, std::vector<uint8_t>> extraBytes;
    int32_t result;
    std::vector<std::string> log;
    Trace trace;
};

std::map<int, std::optional<uint8_t>> silentFrom(int first, int last) {
    std::map<int, std::optional<uint8_t>> answers;
    for (int i = first; i <= last; ++i) {
        answers[i] = std::nullopt;
    }
    return answers;
}

// A delay always carries 100000, follows the last byte of a packet that awaits
// a reply and comes right before that reply's first read.
void expectDelaysOnlyBeforeReplies(const Trace &trace) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind("delay", 0) != 0) {
            continue;
        }
        EXPECT_EQ(trace[i], "delay 100000");
        ASSERT_GT(i, 0u);
        ASSERT_LT(i + 1, trace.size());
        EXPECT_TRUE(trace[i - 1] == "packet a" || trace[i - 1] == "packet M" || trace[i - 1] == "packet E")
            << "delay after " << trace[i - 1];
        EXPECT_EQ(trace[i + 1].rfind("reads ", 0), 0u) << "delay before " << trace[i + 1];
    }
}

void runScenario(const Scenario &row) {
    SCOPED_TRACE(row.name);
    FakeHost host;
    ASSERT_NE(host.fake.countLeftByPort, 1) << "the port must leave another count to show the reset";
    host.fake.controller = ControllerModel{row.answers, 0};
    host.fake.onPacket = [&](int index, const Packet &) {
        if (const auto it = row.extraBytes.find(index); it != row.extraBytes.end()) {
            host.fake.queueBytes(it->second);
        }
    };

    EXPECT_EQ(host.config(), row.result);

    const Trace trace = host.condensedTrace();
    EXPECT_EQ(trace, row.trace);
    EXPECT_EQ(host.log, row.log);
    expectDelaysOnlyBeforeReplies(trace);
    EXPECT_EQ(host.fake.badCounts, 0) << "count must be 1 at every read and write";
    if (row.result == kResultOk) {
        EXPECT_EQ(host.fake.port.handle, -1) << "a handshake that passed ends with the port closed";
    } else {
        EXPECT_EQ(host.fake.port.handle, host.fake.openHandle) << "a failed handshake leaves the port open";
    }
    EXPECT_EQ(host.ring.count, 0) << "replies are read from the port, never through the ring";
}

TEST(Handshake, HappyPathTraceLogAndResult) {
    FakeHost host;
    host.fake.controller = ControllerModel{};

    EXPECT_EQ(host.config(), kResultOk);

    EXPECT_EQ(host.condensedTrace(), kHappyTrace);
    EXPECT_EQ(host.fake.written, kHappyWire);
    EXPECT_TRUE(host.log.empty());
    EXPECT_EQ(host.fake.port.handle, -1);
    EXPECT_EQ(host.fake.badCounts, 0);
    EXPECT_TRUE(host.fake.reads.empty()) << "every reply read to its checksum byte, nothing beyond";
}

TEST(Handshake, StepsThatPass) {
    const Scenario cases[] = {
        {"every reply at once", {}, {}, kResultOk, {}, kHappyTrace},
        {"after the reset a reply with any letter passes",
         {{kAckAfterReset, 'X'}},
         {},
         kResultOk,
         {},
         kHappyTrace},
        {"after the reset 9 failed waits and then a reply",
         silentFrom(kAckAfterReset, kAckAfterReset + 8),
         {},
         kResultOk,
         {},
         join({kThroughReset, repeated(9, attempt("reads 0 fail")), attempt("reads 10"),
               command("packet M", "reads 10"), command("packet E", "reads 10"), kFinish})},
        {"after the reset a wait that spends its budget is a failed attempt",
         {{kAckAfterReset, std::nullopt}},
         {{kAckAfterReset, noise(500)}},
         kResultOk,
         {},
         join({kThroughReset, attempt("reads 500"), attempt("reads 10"), command("packet M", "reads 10"),
               command("packet E", "reads 10"), kFinish})},
        {"a reply 41 FF FF .. is an acknowledge in every step that needs one",
         {{kFirstAck, std::nullopt}, {kModePacket, std::nullopt}, {kEmulatePacket, std::nullopt}},
         {{kFirstAck, bytesOf(makePacket({0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))},
          {kModePacket, bytesOf(makePacket({0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))},
          {kEmulatePacket, bytesOf(makePacket({0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))}},
         kResultOk,
         {},
         kHappyTrace},
        {"noise and a bad packet before the acknowledge",
         {{kFirstAck, std::nullopt}},
         {{kFirstAck, join({{0x00, 0x13}, badWire(makeReply('A')), bytesOf(makeReply('A'))})}},
         kResultOk,
         {},
         join({kOpened,
               {"control 6", "packet a", "delay 100000", "reads 22"},
               {"control 6", "packet R", "control 6"},
               attempt("reads 10"),
               command("packet M", "reads 10"),
               command("packet E", "reads 10"),
               kFinish})},
    };
    for (const Scenario &row : cases) {
        runScenario(row);
    }
}

TEST(Handshake, EachFailureLogsItsLineSendsNothingMoreAndLeavesThePortOpen) {
    const Scenario cases[] = {
        {"first acknowledge with the letter 'B'",
         {{kFirstAck, 'B'}},
         {},
         kResultFailed,
         {kBadAckLine},
         join({kOpened, command("packet a", "reads 10")})},
        {"no reply at all to the first acknowledge request",
         {{kFirstAck, std::nullopt}},
         {},
         kResultFailed,
         {kBadAckLine},
         join({kOpened, command("packet a", "reads 0 fail")})},
        {"a first reply cut off after its letter 'A'",
         {{kFirstAck, std::nullopt}},
         {{kFirstAck, {0x55, 0x41}}},
         kResultFailed,
         {kBadAckLine},
         join({kOpened, command("packet a", "reads 2 fail")})},
        {"the first wait spends its budget on noise",
         {{kFirstAck, std::nullopt}},
         {{kFirstAck, join({noise(500), bytesOf(makeReply('A'))})}},
         kResultFailed,
         {kBadAckLine},
         join({kOpened, command("packet a", "reads 500")})},
        {"after the reset 10 failed waits",
         silentFrom(kAckAfterReset, kAckAfterReset + 9),
         {},
         kResultFailed,
         {kBadAckAfterResetLine},
         join({kThroughReset, repeated(10, attempt("reads 0 fail"))})},
        {"'M' answered with a letter other than 'A'",
         {{kModePacket, 'a'}},
         {},
         kResultFailed,
         {},
         join({kThroughReset, attempt("reads 10"), command("packet M", "reads 10")})},
        {"'M' not answered",
         {{kModePacket, std::nullopt}},
         {},
         kResultFailed,
         {},
         join({kThroughReset, attempt("reads 10"), command("packet M", "reads 0 fail")})},
        {"emulate answered with a letter other than 'A'",
         {{kEmulatePacket, 'E'}},
         {},
         kResultFailed,
         {kBadAckAfterEmulateLine},
         join({kThroughReset, attempt("reads 10"), command("packet M", "reads 10"),
               command("packet E", "reads 10")})},
        {"emulate not answered",
         {{kEmulatePacket, std::nullopt}},
         {},
         kResultFailed,
         {kBadAckAfterEmulateLine},
         join({kThroughReset, attempt("reads 10"), command("packet M", "reads 10"),
               command("packet E", "reads 0 fail")})},
    };
    for (const Scenario &row : cases) {
        runScenario(row);
    }
}

// The packets of the handshake, and a packet as the fake port's raw trace shows it.
const Packet kAcknowledgeRequest = makePacket({0x61, 0, 0, 0, 0, 0, 0, 0});
const Packet kReset = makePacket({0x52, 0, 0, 0, 0, 0, 0, 0});
const Packet kMode = makePacket({0x4D, 0, 0x07, 0, 0, 0, 0, 0});
const Packet kEmulate = makePacket({0x45, 0x31, 0x34, 0, 0, 0, 0, 0});

Trace lines(const std::string &verb, const Packet &packet) {
    Trace trace;
    for (const uint8_t byte : packet) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        trace.push_back(verb + " " + hex);
    }
    return trace;
}

// A port whose calls land in its own trace, to tell two ports apart.
struct SecondPort {
    Trace trace;
    FakePort fake{&trace};
};

TEST(Handshake, ControlCallsKeepTheStartingPortWhilePacketsFollowTheRecord) {
    FakeHost host;
    SecondPort second;
    // The first port answers nothing: a read that stayed on it would fail.
    second.fake.queuePacket(makeReply('A'));  // the reply to the first 'a', sent before the swap
    second.fake.controller = ControllerModel{};
    host.fake.onPacket = [&](int index, const Packet &) {
        if (index == kFirstAck) {
            host.record.port = &second.fake.port;
        }
    };

    EXPECT_EQ(host.config(), kResultOk);

    // clang-format off
    const Trace startingPort = {
        "open", "control 0 8N1,9600",
        "control 6", "packet a", "delay 100000",
        "control 6",                // reset, sent to the record's port
        "control 6", "delay 100000",  // acknowledge after the reset
        "control 6", "delay 100000",  // 'M' command
        "control 6", "delay 100000",  // emulate command
        "control 6",                // finish; disable acts on the record's port
    };
    // clang-format on
    EXPECT_EQ(host.condensedTrace(), startingPort);
    // The record's port sees every read and every later packet; disable, reached
    // through the record, releases the record's port.
    const Trace recordPort = join({lines("read", makeReply('A')),
                                   lines("write", kReset),
                                   lines("write", kAcknowledgeRequest),
                                   lines("read", makeReply('A')),
                                   lines("write", kMode),
                                   lines("read", makeReply('A')),
                                   lines("write", kEmulate),
                                   lines("read", makeReply('A')),
                                   {"control 2", "close"}});
    EXPECT_EQ(second.trace, recordPort);
    EXPECT_TRUE(host.log.empty());
}

// The ops table in effect when eloConfig began keeps the control calls; the
// packet exchange reads the port's ops afresh at each call.
struct OpsLog {
    Trace calls;
    const SerialPortOps *forwardTo;
};

OpsLog &opsLogOf(SerialPort *port) {
    return *reinterpret_cast<OpsLog *>(port->hostWord1);
}

const SerialPortOps kLoggingOps = {
    .open = [](SerialPort *port) { return opsLogOf(port).forwardTo->open(port); },
    .close =
        [](SerialPort *port) {
            opsLogOf(port).calls.push_back("close");
            return opsLogOf(port).forwardTo->close(port);
        },
    .control =
        [](SerialPort *port, int code, const void *arg) {
            opsLogOf(port).calls.push_back("control " + std::to_string(code));
            return opsLogOf(port).forwardTo->control(port, code, arg);
        },
    .hostOp0 = nullptr,
    .hostOp1 = nullptr,
    .read =
        [](SerialPort *port, int *count, uint8_t *byte) {
            opsLogOf(port).calls.push_back("read");
            return opsLogOf(port).forwardTo->read(port, count, byte);
        },
    .write =
        [](SerialPort *port, int *count, const uint8_t *byte) {
            opsLogOf(port).calls.push_back("write");
            return opsLogOf(port).forwardTo->write(port, count, byte);
        },
};

TEST(Handshake, ControlCallsKeepTheStartingOpsWhilePacketsTakeThePortsOpsAfresh) {
    FakeHost host;
    host.fake.controller = ControllerModel{};
    OpsLog swapped{{}, &host.fake.ops};
    host.fake.port.hostWord1 = reinterpret_cast<HostWord>(&swapped);
    host.fake.onPacket = [&](int index, const Packet &) {
        if (index == kFirstAck) {
            host.fake.port.ops = &kLoggingOps;
        }
    };

    EXPECT_EQ(host.config(), kResultOk);

    // Everything still reaches the fake port, in the happy order.
    EXPECT_EQ(host.condensedTrace(), kHappyTrace);
    const Trace reply = repeated(10, {"read"});
    const Trace packet = repeated(10, {"write"});
    const Trace viaSwappedOps =
        join({reply, packet, packet, reply, packet, reply, packet, reply, {"control 2", "close"}});
    EXPECT_EQ(swapped.calls, viaSwappedOps);
}

TEST(Handshake, FinishCallsWhateverTheDisableSlotHoldsThen) {
    FakeHost host;
    host.fake.controller = ControllerModel{};
    // Lands in the host the record belongs to, so it also shows the record passed.
    int32_t (*const replacement)(InputDriverRecord *) = [](InputDriverRecord *record) -> int32_t {
        FakeHost::of(record).trace.push_back("replacement disable");
        return 1;  // not looked at
    };
    host.fake.onPacket = [&](int index, const Packet &) {
        if (index == kEmulatePacket) {
            host.record.disable = replacement;
        }
    };

    EXPECT_EQ(host.config(), kResultOk);

    const Trace expected = join({Trace(kHappyTrace.begin(), kHappyTrace.end() - 2), {"replacement disable"}});
    EXPECT_EQ(host.condensedTrace(), expected);
    EXPECT_EQ(host.fake.port.handle, host.fake.openHandle) << "the replacement does not close the port";
    EXPECT_TRUE(host.log.empty());
}

TEST(Handshake, CountIsOneAtEveryCallWhateverThePortLeaves) {
    for (const int left : {0, -1, 7, 1000}) {
        SCOPED_TRACE("port leaves " + std::to_string(left));
        FakeHost host;
        host.fake.controller = ControllerModel{{{kAckAfterReset, std::nullopt}}, 0};
        host.fake.countLeftByPort = left;
        EXPECT_EQ(host.config(), kResultOk);
        EXPECT_EQ(host.fake.badCounts, 0);
        EXPECT_EQ(host.fake.written.size(), 60u) << "six packets, every one whole";
    }
}

}  // namespace
}  // namespace elo::testing
