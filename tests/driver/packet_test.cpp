// The packet exchange at byte level: the checksum rule, the ten writes of a
// send, and the reply wait's state machine with its byte budget and bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "elo_internal.h"
#include "fake_host.h"

namespace elo::testing {
namespace {

using Script = std::vector<ReadItem>;

// Each value becomes one read that succeeds and delivers that byte.
Script bytes(const std::vector<uint8_t> &values) {
    Script script;
    for (const uint8_t value : values) {
        script.push_back({true, value});
    }
    return script;
}

// n bytes that are never the lead byte, varied so that no value is special.
Script nonLead(int n) {
    Script script;
    for (int i = 0; i < n; ++i) {
        // 255 values are left once the lead byte is taken out. Values from 0x55 up move by one: i
        // = 84 gives 84, i = 85 gives 86, i = 254 gives 255, and i = 255 starts again at 0.
        int value = i % 255;
        if (value >= kLeadByte) {
            ++value;
        }
        script.push_back({true, static_cast<uint8_t>(value)});
    }
    return script;
}

// Ten of these in a row form a packet with a bad checksum: eight body bytes of 0x55 need 0xA7, not
// 0x55.
Script leads(int n) {
    return Script(static_cast<std::size_t>(n), ReadItem{true, kLeadByte});
}

Script packet(const Body &body) {
    const Packet wire = makePacket(body);
    return bytes({wire.begin(), wire.end()});
}

// A packet whose checksum byte is one off.
Script badPacket(const Body &body) {
    Packet wire = makePacket(body);
    // Byte 9 is the checksum. For kAck it goes from 0x40 to 0x41, so the bad packet holds no
    // second 0x55 that could be taken for a lead byte.
    wire[9] = static_cast<uint8_t>(wire[9] + 1);
    return bytes({wire.begin(), wire.end()});
}

// One read that fails. It takes up an item of the script and counts as a read, though it delivers
// no byte.
Script failure() {
    return {ReadItem{false, 0}};
}

Script repeated(int n, const Script &part) {
    Script script;
    for (int i = 0; i < n; ++i) {
        script.insert(script.end(), part.begin(), part.end());
    }
    return script;
}

// The two bodies differ in their first byte, so the reply buffer shows which packet a wait
// accepted.
constexpr Body kAck = {0x41, 0, 0, 0, 0, 0, 0, 0};
constexpr Body kOther = {0x42, 0, 0, 0, 0, 0, 0, 0};

long countPrefixed(const std::vector<std::string> &trace, const std::string &prefix) {
    // Searching back from position 0 can match only at the start of the line, so this is a
    // starts-with test.
    return std::count_if(trace.begin(), trace.end(),
                         [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

struct SendCase {
    const char *name;
    Body body;
    std::vector<uint8_t> wire;
    int writeResult;
};

TEST(PacketSend, PutsLeadBodyAndChecksumOnTheLineOneWriteEach) {
    // The checksum is 0xFF plus the eight body bytes, cut to eight bits. 0x45 + 0x31 + 0x34 is
    // 0xAA, and with 0xFF that makes 0x1A9, sent as 0xA9. Eight bytes of 0xFF give 0x8F7, sent as
    // 0xF7.
    const SendCase cases[] = {
        {"acknowledge request", {0x61, 0, 0, 0, 0, 0, 0, 0}, {0x55, 0x61, 0, 0, 0, 0, 0, 0, 0, 0x60}, 0},
        {"sum passing 255",
         {0x45, 0x31, 0x34, 0, 0, 0, 0, 0},
         {0x55, 0x45, 0x31, 0x34, 0, 0, 0, 0, 0, 0xA9},
         0},
        {"parameter in body byte 2",
         {0x4D, 0, 0x07, 0, 0, 0, 0, 0},
         {0x55, 0x4D, 0, 0x07, 0, 0, 0, 0, 0, 0x53},
         0},
        {"sum wrapping several times",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF7},
         0},
        {"every write fails", {0x52, 0, 0, 0, 0, 0, 0, 0}, {0x55, 0x52, 0, 0, 0, 0, 0, 0, 0, 0x51}, 1},
        {"lead bytes in the body, writes failing negative",
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
         {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xA7},
         -1},
    };
    for (const SendCase &row : cases) {
        SCOPED_TRACE(row.name);
        // Checked on its own first, so that a wrong sum can be told from a wrong send.
        EXPECT_EQ(packetChecksum(row.body.data()), row.wire.back());

        FakeHost host;
        host.fake.writeResult = row.writeResult;
        // The port writes a count of its own back after a call. Were that count 1, a sender that
        // forgot to set it again before each write would go unnoticed by the badCounts check.
        ASSERT_NE(host.fake.countLeftByPort, 1) << "the port must leave another count to show the reset";
        eloSendPacket(&host.record, row.body.data());

        // The full ten bytes are expected even where every write fails: the send neither stops
        // early nor repeats a byte.
        EXPECT_EQ(host.fake.written, row.wire);
        // Ten writes and nothing else: no read, no control call.
        EXPECT_EQ(host.trace.size(), 10u);
        EXPECT_EQ(countPrefixed(host.trace, "write "), 10);
        EXPECT_EQ(host.fake.badCounts, 0);
        EXPECT_TRUE(host.log.empty());
    }
}

struct WaitCase {
    const char *name;
    Script script;
    int result;
    long reads;  // read calls made by the wait, failed ones included
    // The reply buffer afterwards, pre-filled with 0xEE; nullopt: not looked at.
    std::optional<Body> reply;
};

// Marks the reply bytes a wait has not stored: after a read failure with three body bytes in, the
// other five must still hold it.
constexpr uint8_t kFill = 0xEE;

TEST(PacketWait, FollowsTheReplyStateMachineAndItsBudget) {
    // Each reads value can be counted out. For the bad checksum byte 0x55: 10 bytes of bad packet,
    // 9 dropped while hunting, 10 of the good packet, 29 in all; taken as a lead byte, that 0x55
    // would have completed a packet at read 19. For 495 non-lead bytes and a bad packet: the
    // packet ends at byte 505 and byte 506 ends the wait. For 9 non-lead bytes and endless bad
    // packets: the last packet is led by byte 500 and ends at 509, so the wait ends at 510.
    const WaitCase cases[] = {
        {"a good reply takes exactly 10 reads and leaves the rest unread",
         join({packet(kAck), nonLead(3), packet(kOther)}), 0, 10, kAck},
        {"bytes before the lead byte are dropped", join({nonLead(3), packet(kAck)}), 0, 13, kAck},
        {"0x55 inside the body is an ordinary body byte",
         bytes({0x55, 0x41, 0x55, 0, 0, 0, 0, 0, 0x55, 0xEA}), 0, 10, Body{0x41, 0x55, 0, 0, 0, 0, 0, 0x55}},
        {"a bad checksum byte 0x55 starts no packet",
         join({bytes({0x55, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x55}), bytes({0x41, 0, 0, 0, 0, 0, 0, 0, 0x40}),
               packet(kOther)}),
         0, 29, kOther},
        {"a bad packet followed at once by a good one", join({badPacket(kAck), packet(kOther)}), 0, 20,
         kOther},
        {"read failing at once", join({failure(), packet(kAck)}), 1, 1, std::nullopt},
        {"read failing mid-packet keeps the body bytes stored so far",
         join({bytes({0x55, 0x41, 0x12, 0x34}), failure(), packet(kAck)}), 1, 5,
         Body{0x41, 0x12, 0x34, kFill, kFill, kFill, kFill, kFill}},
        {"read failing where the checksum is due",
         join({bytes({0x55, 0x41, 0, 0, 0, 0, 0, 0, 0}), failure(), packet(kAck)}), 1, 10, std::nullopt},

        // The budget: a non-lead byte read while hunting as the 500th or later ends the wait.
        {"499 non-lead bytes, then a good packet led by the 500th byte", join({nonLead(499), packet(kAck)}),
         0, 509, kAck},
        {"500 non-lead bytes end the wait at the 500th read", nonLead(600), 1, 500, std::nullopt},
        {"495 non-lead, a bad packet, then non-lead: fails at byte 506",
         join({nonLead(495), badPacket(kAck), nonLead(100)}), 1, 506, std::nullopt},
        {"495 non-lead, then a good packet: done at byte 505",
         join({nonLead(495), packet(kAck), nonLead(100)}), 0, 505, kAck},

        // The bound: nothing new starts once the budget is below zero.
        {"endless 0x55: fifty bad packets, then the 501st byte ends the wait", leads(3000), 1, 501,
         std::nullopt},
        {"endless bad packets from the first byte", repeated(300, badPacket(kAck)), 1, 501, std::nullopt},
        {"endless bad packets, the last one led by the 500th byte",
         join({nonLead(9), repeated(300, badPacket(kAck))}), 1, 510, std::nullopt},
        {"499 non-lead, then endless 0x55", join({nonLead(499), leads(3000)}), 1, 510, std::nullopt},
        {"49 bad packets, then a good packet led by the 500th byte",
         join({nonLead(9), repeated(49, badPacket(kAck)), packet(kOther)}), 0, 509, kOther},
        {"a good packet led by the 501st byte is not started",
         join({nonLead(490), badPacket(kAck), packet(kOther)}), 1, 501, std::nullopt},
    };
    for (const WaitCase &row : cases) {
        SCOPED_TRACE(row.name);
        FakeHost host;
        ASSERT_NE(host.fake.countLeftByPort, 1) << "the port must leave another count to show the reset";
        // The script is copied into the port's queue, and the original is kept to work out how
        // many items were left.
        host.fake.reads.assign(row.script.begin(), row.script.end());
        Body reply;
        reply.fill(kFill);

        EXPECT_EQ(eloWaitReply(&host.record, reply.data()), row.result);

        EXPECT_EQ(countPrefixed(host.trace, "read "), row.reads);
        EXPECT_EQ(host.trace.size(), static_cast<std::size_t>(row.reads)) << "a wait only reads";
        // A wait must not read ahead: whatever follows its last read belongs to the next wait.
        EXPECT_EQ(host.fake.reads.size(), row.script.size() - static_cast<std::size_t>(row.reads))
            << "the bytes after the wait's last read stay in the port";
        // Only rows that name a reply check the buffer; the others leave its contents after a
        // failure open.
        if (row.reply) {
            EXPECT_EQ(reply, *row.reply);
        }
        EXPECT_EQ(host.fake.badCounts, 0);
        EXPECT_TRUE(host.log.empty());
    }
}

// Whatever the alignment of a stream that never completes a good packet, the
// wait ends on its own within 510 reads: a packet led by the 500th byte at the
// latest is collected to its checksum, and the next byte ends the wait.
TEST(PacketWait, EndsWithin510ReadsOnEveryAlignmentOfAnEndlessStream) {
    const Script bad = badPacket(kAck);
    // Stops at 499 because 500 non-lead bytes end the wait at read 500, before any packet starts,
    // which is below the lower bound checked here.
    for (int prefix = 0; prefix < 500; ++prefix) {
        // Either tail is far longer than the 510 reads allowed, so a wait cannot end merely
        // because the script ran out.
        for (const Script &tail : {leads(1000), repeated(100, bad)}) {
            SCOPED_TRACE("non-lead prefix " + std::to_string(prefix) +
                         (tail.size() == 1000 ? ", endless 0x55" : ", endless bad packets"));
            FakeHost host;
            const Script script = join({nonLead(prefix), tail});
            host.fake.reads.assign(script.begin(), script.end());
            Body reply{};
            ASSERT_EQ(eloWaitReply(&host.record, reply.data()), 1);
            // Each read takes one item from the queue, so the shrinkage is the number of reads.
            const std::size_t reads = script.size() - host.fake.reads.size();
            // Packets follow one another every ten bytes, so the end depends on the prefix's last
            // digit: prefix 0 ends at read 501, prefix 1 at 502, prefix 9 at 510, and prefix 490
            // at 501 again.
            ASSERT_GE(reads, 501u);
            ASSERT_LE(reads, 510u);
        }
    }
}

// Each wait starts afresh: a failed wait leaves no position or budget behind.
TEST(PacketWait, EveryWaitStartsWithAFullBudgetAtHunting) {
    FakeHost host;
    // The first wait stops at read 454, with 453 bytes used and a packet begun. The second needs
    // all 499 non-lead bytes plus ten: a budget carried over would run out, and a position carried
    // over would take non-lead bytes as body.
    const Script script =
        join({nonLead(450), bytes({0x55, 0x41, 0x00}), failure(), nonLead(499), packet(kAck)});
    host.fake.reads.assign(script.begin(), script.end());
    Body reply{};
    ASSERT_EQ(eloWaitReply(&host.record, reply.data()), 1);
    // The failed read is used up as well, so exactly the second wait's bytes remain.
    EXPECT_EQ(host.fake.reads.size(), 499u + 10u);
    EXPECT_EQ(eloWaitReply(&host.record, reply.data()), 0);
    // The buffer still held bytes from the broken packet; a good reply overwrites all eight.
    EXPECT_EQ(reply, kAck);
    EXPECT_TRUE(host.fake.reads.empty());
}

}  // namespace
}  // namespace elo::testing
