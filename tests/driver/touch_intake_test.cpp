// Touch intake through the record's processRawEvents slot: the report's
// fields, reports among other bytes and split over calls, calls larger than
// the ring, positions at the end of data, and what the sink sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "fake_host.h"

namespace elo::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<TouchEvent>;

constexpr std::size_t kSize = BYTE_RING_SIZE;

// Fills in the two leading values that these tests expect in their events, so a case names just x,
// y and contact. The y is the delivered one, already turned over, not the raw y of the report.
TouchEvent eventOf(uint16_t x, uint16_t y, uint16_t touching) {
    return TouchEvent{6, 52, x, y, touching};
}

// The driver installed into the fake host (its port cannot be opened, so no
// handshake runs) with the log cleared.
class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        // This must come before config, since the installation is what tries to open the port.
        host.fake.port.openTarget = 0;
        ASSERT_EQ(host.config(), 1);
        // Clears what the installation logged, so that TearDown judges the touch path alone.
        host.log.clear();
    }

    // Feeds the bytes in calls of `chunk` bytes (0: all in one call).
    void feedInChunks(const Bytes &bytes, std::size_t chunk) {
        if (chunk == 0) {
            chunk = bytes.size();
        }
        // The last call takes what is left: 23 bytes in calls of 10 go in as 10, 10 and 3. With an
        // empty stream the chunk stays 0, but then the loop does not run.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, bytes.size() - at);
            // A failed assertion here ends this helper, not the test that called it.
            ASSERT_EQ(host.feed(bytes.data() + at, static_cast<int32_t>(n)), 0);
        }
    }

    // Installation again: the ring is reset, and "bytes fed" counts from here.
    void reinstall() {
        // The result is not checked here, and host.events is left to the caller. The log is
        // cleared because TearDown expects to find it empty.
        host.config();
        host.log.clear();
    }

    void TearDown() override { EXPECT_TRUE(host.log.empty()) << "the touch path logs nothing"; }

    FakeHost host;
};

TEST(TouchIntake, OneReportInOneCallGivesOneEvent) {
    FakeHost host;
    ASSERT_EQ(host.config(), 1);
    // A raw y of 0x0F00 is 3840, and 4096 - 3840 gives the 256 expected below. Status 0 means the
    // screen is touched, so the last value is 1.
    const Packet report = makeReport(0x00, 42, 0x0F00);
    EXPECT_EQ(host.feed({report.begin(), report.end()}), 0);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0], (TouchEvent{6, 52, 42, 256, 1}));
    EXPECT_EQ(host.ring.count, 0);
}

TEST_F(Intake, StatusBitTwoAloneDecidesContact) {
    struct Case {
        uint8_t status;
        uint16_t touching;
    };
    // The deciding mask is 0x04, and contact is reported when it is clear. 0xFB sets each bit
    // except that one and still touches, while 0x04 sets it alone and does not.
    const Case cases[] = {{0x00, 1}, {0x01, 1}, {0x02, 1}, {0x80, 1},
                          {0xFB, 1}, {0x04, 0}, {0xFF, 0}, {0x0C, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << int{c.status});
        host.events.clear();
        host.feed(bytesOf(makeReport(c.status, 100, 200)));
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0], eventOf(100, 4096 - 200, c.touching));
    }
}

TEST_F(Intake, RawYIsTurnedOverWithinSixteenBits) {
    struct Case {
        uint8_t rawLow, rawHigh;
        uint8_t yLow, yHigh;
    };
    // The expected y is 4096 - raw, kept to sixteen bits. Raw 0x0FFF gives 1, raw 0x1001 gives -1,
    // which is stored as 0xFFFF, and raw 0x8000 gives 0x9000.
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x10}, {0xFF, 0x0F, 0x01, 0x00}, {0x00, 0x10, 0x00, 0x00},
        {0x01, 0x10, 0xFF, 0xFF}, {0x00, 0x80, 0x00, 0x90}, {0xFF, 0xFF, 0x01, 0x10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "raw y " << int{c.rawLow} << " " << int{c.rawHigh});
        host.events.clear();
        Bytes report = bytesOf(makeReport(0, 0, 0));
        // Raw y sits in bytes 5 and 6, low byte first. Writing the bytes directly keeps the case
        // independent of how makeReport packs them. The last byte of the report is not updated to
        // match, which the intake does not mind.
        report[5] = c.rawLow;
        report[6] = c.rawHigh;
        host.feed(report);
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].y, c.yLow | c.yHigh << 8);
    }
}

TEST_F(Intake, XArrivesUnchangedLowByteFirst) {
    // 0x1234 would come out as 0x3412 if the bytes were swapped, and the values from 4096 up show
    // that x is neither clipped nor turned over as y is.
    for (const uint16_t x :
         std::initializer_list<uint16_t>{0, 1, 0x00FF, 0x0100, 0x1234, 4095, 4096, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(x);
        host.events.clear();
        host.feed(bytesOf(makeReport(0, x, 0)));
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].x, x);
    }
}

TEST_F(Intake, ChecksumAndUnusedBytesChangeNothing) {
    const Bytes good = bytesOf(makeReport(0x04, 1234, 567));
    host.feed(good);
    ASSERT_EQ(host.events.size(), 1u);
    const TouchEvent expected = host.events[0];
    // Each tail replaces bytes 7 to 9. The second one spells 'U' 'T' 'U', which looks like the
    // start of another report, and the third makes the last byte one more than the value
    // makeReport gave it.
    for (const std::array<uint8_t, 3> tail :
         {std::array<uint8_t, 3>{0xFF, 0xFF, 0x00}, std::array<uint8_t, 3>{0x55, 0x54, 0x55},
          std::array<uint8_t, 3>{0, 0, static_cast<uint8_t>(good[9] + 1)}}) {
        Bytes report = good;
        std::copy(tail.begin(), tail.end(), report.begin() + 7);
        host.events.clear();
        host.feed(report);
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0], expected);
        // An empty ring shows that all ten bytes went with the report, so a 'U' 'T' in its tail
        // did not start another one.
        EXPECT_EQ(host.ring.count, 0);
    }
}

TEST_F(Intake, ReportSplitOverCallsGivesItsEventWithTheLastPiece) {
    const Bytes report = bytesOf(makeReport(0x00, 42, 0x0F00));
    // The sizes in each list must add up to ten, the length of the report, or the loop would read
    // past its end or stop before the event.
    const std::vector<std::vector<std::size_t>> splits = {
        {4, 5, 1}, {1, 9}, {9, 1}, {5, 5}, {2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    for (const auto &split : splits) {
        SCOPED_TRACE(::testing::PrintToString(split));
        host.events.clear();
        std::size_t at = 0;
        for (const std::size_t n : split) {
            host.feed(report.data() + at, static_cast<int32_t>(n));
            at += n;
            if (at < report.size()) {
                EXPECT_TRUE(host.events.empty());
                // Until the tenth byte arrives, all the pieces stay held. The split 4, 5, 1 shows
                // counts of 4, then 9, and the last byte brings the event and empties the ring.
                EXPECT_EQ(host.ring.count, static_cast<int32_t>(at));
            }
        }
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0], eventOf(42, 256, 1));
        EXPECT_EQ(host.ring.count, 0);
    }
}

// Streams with what they give, each fed whole and in calls of several sizes
// (a byte at a time, a few, and more than a report).
TEST_F(Intake, StreamsGiveTheirEventsInOrderHoweverTheyAreCut) {
    const Packet first = makeReport(0x00, 10, 100);
    const Packet second = makeReport(0x04, 20, 200);
    const Packet third = makeReport(0x01, 30, 300);
    // A report whose x bytes are 'U' 'T': its inner bytes are never looked at.
    const Packet innerPair = makeReport(0x00, 'U' | 'T' << 8, 0);
    const Bytes tenNoise = noise(10);
    const Bytes twentyNoise = noise(20);
    // One stream, the events it must give in order, and the bytes that must still be in the ring
    // afterwards.
    struct Case {
        const char *name;
        Bytes stream;
        Events events;
        Bytes held;
    };
    // In the case that begins with a zero, the eight bytes after 'U' 'T' read as status 0x04, x
    // 0xFFFF and raw y 0x1000, so the event has no contact and y 0. Where more than nine bytes
    // follow the last report, the newest nine stay: twenty noise bytes and 'U' 'T' leave seven
    // noise bytes and the pair.
    const Case cases[] = {
        {"noise before a report", join({{1, 2, 'U', 3}, bytesOf(first)}), {eventOf(10, 3996, 1)}, {}},
        {"lone 'U' before a report", join({{'U'}, bytesOf(first)}), {eventOf(10, 3996, 1)}, {}},
        {"'U' 'U' 'T'", join({{'U'}, bytesOf(second)}), {eventOf(20, 3896, 0)}, {}},
        {"acknowledge reply before a report",
         join({bytesOf(makeReply('A')), bytesOf(first)}),
         {eventOf(10, 3996, 1)},
         {}},
        {"a zero, then 'U' 'T' and any eight bytes",
         {0, 'U', 'T', 0x04, 0xFF, 0xFF, 0x00, 0x10, 9, 9, 9},
         {eventOf(0xFFFF, 0, 0)},
         {}},
        {"three reports and 'U' 'T' 0",
         join({bytesOf(first), bytesOf(second), bytesOf(third), {'U', 'T', 0}}),
         {eventOf(10, 3996, 1), eventOf(20, 3896, 0), eventOf(30, 3796, 1)},
         {'U', 'T', 0}},
        {"report with 'U' 'T' inside, then eight bytes",
         join({bytesOf(innerPair), noise(8)}),
         {eventOf('U' | 'T' << 8, 4096, 1)},
         noise(8)},
        {"nine noise bytes", noise(9), {}, noise(9)},
        {"ten noise bytes", tenNoise, {}, Bytes(tenNoise.begin() + 1, tenNoise.end())},
        {"report, then 'U' 'T' at the very end",
         join({bytesOf(first), twentyNoise, {'U', 'T'}}),
         {eventOf(10, 3996, 1)},
         join({Bytes(twentyNoise.end() - 7, twentyNoise.end()), {'U', 'T'}})},
    };
    for (const Case &c : cases) {
        // A size of 0 feeds the stream whole. Calls of 11 and 17 bytes can end one report and
        // begin the next within the same call.
        for (const std::size_t chunk : std::initializer_list<std::size_t>{0, 1, 3, 11, 17}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", calls of " << chunk);
            host.events.clear();
            // Each run needs an empty ring. A 'U' 'T' 0 held over from the run before would
            // otherwise become the head of a false report.
            host.placeRing(0);
            feedInChunks(c.stream, chunk);
            EXPECT_EQ(host.events, c.events);
            EXPECT_EQ(host.heldBytes(), c.held);
        }
    }
}

TEST_F(Intake, NineHeldBytesStayNineWhenOneMoreComes) {
    const Bytes bytes = noise(10);
    host.feed(bytes.data(), 9);
    EXPECT_EQ(host.heldBytes(), Bytes(bytes.begin(), bytes.begin() + 9));
    host.feed(bytes.data() + 9, 1);
    EXPECT_EQ(host.heldBytes(), Bytes(bytes.begin() + 1, bytes.end())) << "the oldest byte goes";
    // One byte was dropped and ten were stored, so the positions stand at 1 and 10. Nine is the
    // most that needs keeping, because an unfinished report is at most nine bytes long.
    EXPECT_EQ(host.readIndex(), 1u);
    EXPECT_EQ(host.writeIndex(), 10u);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(Intake, CountOfZeroOrLessStoresNothing) {
    // Starting just before the end of data makes the held bytes lie across it, so the comparison
    // below also covers the first slots of data.
    host.placeRing(8190);
    host.feed({'U', 'T', 1, 2, 3});
    const ByteRing before = host.ring;
    const Bytes report = bytesOf(makeReport(0, 1, 1));
    for (const int32_t count : {0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(host.feed(report.data(), count), 0);
        // A null pointer is allowed when the count is zero or less, so the count has to be judged
        // before any byte is read.
        EXPECT_EQ(host.feed(nullptr, count), 0);
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(std::memcmp(&host.ring, &before, sizeof before), 0);
    }
}

TEST_F(Intake, RecordWithoutRingDoesNothingAndReadsNoByte) {
    host.record.ring = nullptr;
    // A null byte pointer with a positive count: any read would fault.
    EXPECT_EQ(host.feed(nullptr, 10), 0);
    EXPECT_EQ(host.feed(bytesOf(makeReport(0, 1, 1))), 0);
    EXPECT_TRUE(host.events.empty());
    // The host's ring still exists but the record no longer points to it, so it must stay as the
    // installation left it.
    EXPECT_EQ(host.ring.count, 0);
    EXPECT_EQ(host.writeIndex(), 0u);
}

// Nothing is lost: a call larger than the ring's room goes through the ring
// in parts, so the positions move by every byte fed since the reset.
TEST_F(Intake, NoiseFloodLeavesTheNewestNineHeld) {
    // The sizes lie on and just past one and two fills of the ring. In 9, 8192, 7 the second call
    // finds nine bytes already held, so a call no larger than the ring still exceeds the free
    // room.
    const std::vector<std::vector<std::size_t>> calls = {
        {8193},  {8200},          {10000},      {16384},      {16385},
        {20000}, {3 * kSize + 5}, {5000, 5000}, {9, 8192, 7}, {8192},
    };
    for (const auto &sizes : calls) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        host.events.clear();
        // Puts both positions back at index 0; without that, the total fed would not give the
        // write index.
        reinstall();
        std::size_t fed = 0;
        Bytes all;
        for (const std::size_t n : sizes) {
            const Bytes call = noise(n, static_cast<uint8_t>(fed));
            host.feed(call);
            fed += n;
            all.insert(all.end(), call.begin(), call.end());
        }
        EXPECT_TRUE(host.events.empty());
        EXPECT_EQ(host.ring.count, 9);
        // For 8193 bytes the write index is 1 and the read index is 8184, nine slots behind it
        // across the end of data.
        EXPECT_EQ(host.writeIndex(), fed % kSize);
        EXPECT_EQ(host.readIndex(), (fed - 9) % kSize);
        EXPECT_EQ(host.heldBytes(), Bytes(all.end() - 9, all.end()));
    }
}

TEST_F(Intake, NoiseThatAlmostFillsTheRingThenAReportGivesThatReportsEvent) {
    // These sizes move the report over the end of the first fill. After kSize - 10 noise bytes it
    // ends in the last slot, after kSize - 9 its final byte is left over, after kSize - 2 just 'U'
    // 'T' fits, and from kSize on all of it belongs to the second fill.
    for (const std::size_t noiseBytes : {kSize - 2, kSize - 9, kSize - 10, kSize, kSize + 1}) {
        SCOPED_TRACE(noiseBytes);
        host.events.clear();
        host.placeRing(0);
        host.feed(join({noise(noiseBytes), bytesOf(makeReport(0x04, 1000, 2000))}));
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0], eventOf(1000, 2096, 0));
        EXPECT_EQ(host.ring.count, 0);
        EXPECT_EQ(host.writeIndex(), (noiseBytes + 10) % kSize);

        // The next report is taken on its own, not glued to the last one's head.
        host.feed(bytesOf(makeReport(0x00, 9, 0)));
        ASSERT_EQ(host.events.size(), 2u);
        EXPECT_EQ(host.events[1], eventOf(9, 4096, 1));
        EXPECT_EQ(host.ring.count, 0);
    }
}

TEST_F(Intake, ReportAnywhereInACallOfAnySizeIsDecoded) {
    // One size is far below the ring's, three lie around it, and the last needs more than two
    // fills.
    for (const std::size_t size : {std::size_t{20}, kSize - 1, kSize, kSize + 8, std::size_t{20000}}) {
        for (const std::size_t offset :
             {std::size_t{0}, std::size_t{7}, kSize - 11, kSize - 10, kSize - 9, kSize - 2, kSize - 1, kSize,
              kSize + 3, std::size_t{12345}, size - 10}) {
            // The offsets are shared by all the sizes, so those where the report would not fit are
            // skipped. The last offset, size - 10, puts the report at the very end of the call.
            if (offset + 10 > size) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "size " << size << " report at " << offset);
            host.events.clear();
            host.placeRing(0);
            Bytes call = noise(size);
            // Using the offset as x ties the event to this report. The largest offset, 19990,
            // still fits in sixteen bits.
            const Packet report = makeReport(0x00, static_cast<uint16_t>(offset), 77);
            std::copy(report.begin(), report.end(), call.begin() + static_cast<std::ptrdiff_t>(offset));
            host.feed(call);
            ASSERT_EQ(host.events.size(), 1u);
            EXPECT_EQ(host.events[0], eventOf(static_cast<uint16_t>(offset), 4096 - 77, 1));
            // The bytes behind the report, of which at most nine stay held: a report at 7 in a
            // call of 20 leaves 3, and one at 0 leaves 10, cut to 9.
            const std::size_t after = size - offset - 10;
            EXPECT_EQ(host.ring.count, static_cast<int32_t>(std::min<std::size_t>(after, 9)));
            EXPECT_EQ(host.writeIndex(), size % kSize);
        }
    }
}

TEST_F(Intake, ReportAcrossTheEndOfDataGivesTheSameEvent) {
    struct Case {
        std::size_t start;
        Bytes stream;
    };
    const Bytes report = bytesOf(makeReport(0x00, 321, 654));
    const Case cases[] = {
        {kSize - 4, report},                  // last four data bytes and the first six
        {kSize - 1, join({{0x01}, report})},  // noise at the last byte, the report from index 0
        {kSize - 10, report},                 // ends exactly at the end
        {kSize - 9, report},                  // one byte over
        {kSize - 1, report},
        {kSize - 3, join({noise(30), report})},
    };
    for (const Case &c : cases) {
        for (const std::size_t chunk : std::initializer_list<std::size_t>{0, 1, 4, 6}) {
            SCOPED_TRACE(::testing::Message() << "start " << c.start << ", calls of " << chunk);
            host.events.clear();
            host.placeRing(c.start);
            feedInChunks(c.stream, chunk);
            ASSERT_EQ(host.events.size(), 1u);
            EXPECT_EQ(host.events[0], eventOf(321, 4096 - 654, 1));
            EXPECT_EQ(host.ring.count, 0);
            // With nothing left over, both positions have moved by the whole stream. Ten bytes
            // from kSize - 4 bring them to index 6.
            EXPECT_EQ(host.readIndex(), (c.start + c.stream.size()) % kSize);
            EXPECT_EQ(host.writeIndex(), (c.start + c.stream.size()) % kSize);
        }
    }
}

// A call longer than a few bytes first judges the bytes the ring already
// holds (at most nine), which lie wherever the last call left them: also
// round the ring's end. A report may start at any held byte, or at the last
// one with its 'T' as the call's first byte; the free slots after the held
// bytes hold a stale 'U' 'T' that must not count.
TEST_F(Intake, ReportStartingAmongHeldBytesIsFoundWhereverTheyLie) {
    const Bytes report = bytesOf(makeReport(0x00, 0x0234, 0x0567));
    const TouchEvent expected = eventOf(0x0234, 4096 - 0x0567, 1);
    const Bytes tail = noise(23);
    std::vector<std::size_t> starts = {0, 100, kSize - 32, kSize - 17, kSize - 16};
    // Tries each of the last fifteen slots as a start. From kSize - 8 on, nine held bytes no
    // longer fit before the end of data, so their tail lies at index 0 and beyond.
    for (std::size_t s = kSize - 15; s < kSize; ++s) {
        starts.push_back(s);
    }
    for (const std::size_t start : starts) {
        for (std::size_t held = 1; held <= 9; ++held) {
            for (std::size_t at = 0; at < held; ++at) {
                SCOPED_TRACE(::testing::Message()
                             << "ring at " << start << ", " << held << " held, report at " << at);
                // Since at is less than held, the report's 'U' arrives in the first call. When at
                // is held - 1, its 'T' is the first byte of the second call.
                const Bytes stream = join({noise(at, 3), report, tail});
                host.placeRing(start);
                // The stale bytes start at the slot just after the ones that the first call will
                // fill. They have to be laid after the ring is placed and before anything is fed.
                for (std::size_t i = 0; i < 32; ++i) {
                    host.ring.data[(start + held + i) % kSize] = i % 2 == 0 ? 'U' : 'T';
                }
                host.events.clear();
                host.feed(stream.data(), static_cast<int32_t>(held));
                ASSERT_TRUE(host.events.empty());
                host.feed(stream.data() + held, static_cast<int32_t>(stream.size() - held));
                ASSERT_EQ(host.events, Events{expected});
                // The 23 noise bytes behind the report are more than the ring keeps, so its last
                // nine bytes come from that tail.
                EXPECT_EQ(host.heldBytes(), Bytes(stream.end() - 9, stream.end()));
                EXPECT_EQ(host.writeIndex(), (start + stream.size()) % kSize);
            }
        }
    }
}

// The same held bytes with no report among them: a lone 'U' last, whose call
// does not begin with 'T', or a 'T' first after a held byte that is not 'U'.
TEST_F(Intake, HeldBytesWithoutAReportAreDroppedWhereverTheyLie) {
    struct Case {
        Bytes held;
        Bytes call;
    };
    // The first two cases leave a held 'U' followed by something other than 'T'. The third opens
    // the call with 'T' after a held 'x', and the fourth offers a small 't', which must not pass
    // for 'T'.
    const Case cases[] = {
        {{'x', 'U'}, join({{'x'}, noise(20)})},
        {{'U'}, join({{'U', 'x'}, noise(20)})},
        {{'T', 'U', 'U', 'x', 'T', 'T', 'U', 'U', 'x'}, join({{'T'}, noise(20)})},
        {{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'U'}, join({{'t'}, noise(20)})},
    };
    for (const std::size_t start : {std::size_t{0}, kSize - 16, kSize - 9, kSize - 5, kSize - 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "ring at " << start << ", " << ::testing::PrintToString(c.held));
            host.placeRing(start);
            // Here the stale bytes begin with 'T', so a 'U' held last has a 'T' right after it in
            // data. The byte that really follows is the first of the next call, and taking the
            // stale one would give a false report.
            for (std::size_t i = 0; i < 32; ++i) {
                host.ring.data[(start + c.held.size() + i) % kSize] = i % 2 == 0 ? 'T' : 'U';
            }
            host.events.clear();
            host.feed(c.held);
            host.feed(c.call);
            EXPECT_TRUE(host.events.empty());
            // The second call has more than nine bytes, so nothing from the first call may still
            // be held.
            EXPECT_EQ(host.heldBytes(), Bytes(c.call.end() - 9, c.call.end()));
        }
    }
}

// Sinks that find their state through the record's hostWord1.
struct SinkState {
    // Kept apart by sink, so a test can tell which one received an event.
    Events first, second;
    EventSink replacement = nullptr;
    // Used when moveRing is set. A null pointer then takes the ring away from the record
    // altogether.
    ByteRing *otherRing = nullptr;
    bool moveRing = false;
    // This and readIndexSeen get one entry per event, taken while the sink is running.
    std::vector<int32_t> countsSeen;
    std::vector<std::size_t> readIndexSeen;
};

// The host word holds a plain address, so a test must set it before feeding and keep the state
// alive until the feed returns.
SinkState &stateOf(InputDriverRecord *record) {
    return *reinterpret_cast<SinkState *>(record->hostWord1);
}

int32_t secondSink(InputDriverRecord *record, const TouchEvent *event) {
    stateOf(record).second.push_back(*event);
    return 0;
}

// Takes the first event, then hands the sink slot over.
int32_t replacingSink(InputDriverRecord *record, const TouchEvent *event) {
    SinkState &state = stateOf(record);
    state.first.push_back(*event);
    // This changes the record while the driver is still inside its call, so the next event in that
    // same call must already go to the other sink.
    record->eventSink = secondSink;
    if (state.moveRing) {
        record->ring = state.otherRing;
    }
    return 0;
}

// Records what the ring holds while the sink runs.
int32_t ringWatchingSink(InputDriverRecord *record, const TouchEvent *event) {
    SinkState &state = stateOf(record);
    const ByteRing &ring = *record->ring;
    state.first.push_back(*event);
    state.countsSeen.push_back(ring.count);
    state.readIndexSeen.push_back(static_cast<std::size_t>(ring.readPos - ring.data));
    return 0;
}

// The x values 1, 2 and 3 name the reports, so a test can check which sink got which and in what
// order.
Bytes threeReports() {
    return join({bytesOf(makeReport(0, 1, 0)), bytesOf(makeReport(0, 2, 0)), bytesOf(makeReport(0, 3, 0))});
}

TEST_F(Intake, SinkIsReadAnewForEachEvent) {
    const Bytes stream = threeReports();
    // The 9000 noise bytes are more than one fill, so the three reports are decoded after the ring
    // has been filled again within the call.
    const Bytes large = join({noise(9000), stream, noise(50)});
    struct Case {
        const char *name;
        const Bytes *bytes;
        std::size_t chunk;
    };
    const Case cases[] = {{"one call", &stream, 0},
                          {"a byte at a time", &stream, 1},
                          {"a report at a time", &stream, 10},
                          {"inside a call larger than the ring", &large, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SinkState state;
        host.record.hostWord1 = reinterpret_cast<HostWord>(&state);
        // Set anew for each case, because the case before left secondSink in the slot.
        host.record.eventSink = replacingSink;
        feedInChunks(*c.bytes, c.chunk);
        ASSERT_EQ(state.first.size(), 1u);
        EXPECT_EQ(state.first[0].x, 1);
        ASSERT_EQ(state.second.size(), 2u);
        EXPECT_EQ(state.second[0].x, 2);
        EXPECT_EQ(state.second[1].x, 3);
        // The sink that was in the slot before the test must not have been called either.
        EXPECT_TRUE(host.events.empty());
    }
}

TEST_F(Intake, RingIsReadOnceAtTheStartOfACall) {
    // The unfinished 'U' 'T' 0 shows which ring the call was still using when it ended.
    const Bytes stream = join({threeReports(), {'U', 'T', 0}});
    for (const bool toOther : {true, false}) {
        SCOPED_TRACE(toOther ? "the sink points the record at another ring" : "the sink takes the ring away");
        ByteRing other{};
        // The braces leave both positions null, so they have to be set before this can serve as an
        // empty ring.
        other.readPos = other.data;
        other.writePos = other.data;
        SinkState state;
        state.moveRing = true;
        state.otherRing = toOther ? &other : nullptr;
        host.record.hostWord1 = reinterpret_cast<HostWord>(&state);
        host.record.eventSink = replacingSink;
        host.placeRing(0);
        host.feed(stream);
        // The record's ring changes during the first event. A call that read it again would find
        // an empty ring or none at all and miss the other two reports.
        EXPECT_EQ(state.first.size() + state.second.size(), 3u) << "the call went on with its own ring";
        EXPECT_EQ(host.heldBytes(), (Bytes{'U', 'T', 0}));
        EXPECT_EQ(other.count, 0);
        EXPECT_EQ(other.writePos, other.data);
        // Puts the host's ring back before other goes out of scope, so the record is not left
        // pointing at it and the next round has a ring to feed.
        host.record.ring = &host.ring;
    }
}

// When the sink runs, the report's bytes have already left the ring: the ring
// holds just the bytes that came after the report.
TEST_F(Intake, SinkRunsWithTheReportAlreadyOutOfTheRing) {
    const Bytes report = bytesOf(makeReport(0, 5, 5));
    // The counts and read indices are what the sink must see at each event, in the order of the
    // events.
    struct Case {
        const char *name;
        std::vector<Bytes> calls;
        std::vector<int32_t> counts;
        std::vector<std::size_t> readIndices;
    };
    // With three reports and three bytes in one call, 33 bytes are stored before decoding. The
    // sink sees 23, 13 and 3 bytes left as the read index moves to 10, 20 and 30. In the split
    // cases the index reaches 10 with the second call, when the report is complete.
    const Case cases[] = {
        {"one report in one call", {report}, {0}, {10}},
        {"split 4 and 6",
         {Bytes(report.begin(), report.begin() + 4), Bytes(report.begin() + 4, report.end())},
         {0},
         {10}},
        {"split 9 and 1",
         {Bytes(report.begin(), report.begin() + 9), Bytes(report.begin() + 9, report.end())},
         {0},
         {10}},
        {"split 4 and 6 with noise after",
         {Bytes(report.begin(), report.begin() + 4),
          join({Bytes(report.begin() + 4, report.end()), noise(14)})},
         {14},
         {10}},
        {"three reports and three bytes", {join({threeReports(), {'U', 'T', 0}})}, {23, 13, 3}, {10, 20, 30}},
        // In a call larger than the ring: the first 8192 bytes are stored,
        // decoded down to fewer than ten, and storing goes on from there.
        {"a report that ends the first fill, another in the second",
         {join({noise(8182), report, noise(8000), report, noise(9000)})},
         {0, 16384 - 16202},
         {0, 16202 - kSize}},
        {"a report three bytes before the end of the first fill, another in the second",
         {join({noise(8179), report, noise(8003), report, noise(9000)})},
         {3, 8189 + 8192 - 16202},
         {8189, 16202 - kSize}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SinkState state;
        host.record.hostWord1 = reinterpret_cast<HostWord>(&state);
        host.record.eventSink = ringWatchingSink;
        // The expected read indices count from 0, so each case has to start there.
        host.placeRing(0);
        for (const Bytes &call : c.calls) {
            host.feed(call);
        }
        EXPECT_EQ(state.first.size(), c.counts.size());
        // In the last case the first report leaves 3 bytes, so the second fill adds 8189 and ends
        // after 16381 bytes. The second report ends at 16202, which leaves 179. In the case before
        // it nothing was left over, the fill ends at 16384, and 182 remain.
        EXPECT_EQ(state.countsSeen, c.counts);
        // A report that ends the first fill leaves the read index at 0, already wrapped. One that
        // ends at byte 16202 leaves it at 16202 - 8192 = 8010.
        EXPECT_EQ(state.readIndexSeen, c.readIndices);
    }
}

TEST(TouchIntakeHostArgument, HostArgumentChangesNothing) {
    const Bytes stream = join({noise(5),
                               bytesOf(makeReport(0, 11, 22)),
                               {'U'},
                               bytesOf(makeReport(4, 33, 44)),
                               noise(9000),
                               bytesOf(makeReport(1, 55, 66)),
                               noise(3)});
    // The 9000 noise bytes make this call larger than the ring, so the argument is also tried
    // where the call is handled in parts.
    const Bytes large = join({noise(10), bytesOf(makeReport(0, 77, 88)), noise(9000), {'U', 'T', 7}});
    struct Outcome {
        Events events;
        Bytes held;
        std::size_t readIndex, writeIndex;
    };
    std::vector<Outcome> outcomes;
    for (const HostWord hostArg : {HostWord{0}, HostWord{1}, UINTPTR_MAX, HostWord{0xDEADBEEF}}) {
        FakeHost host;
        host.fake.port.openTarget = 0;
        host.config();
        // Calls of seven bytes are shorter than a report, so the reports in the stream arrive in
        // pieces.
        for (std::size_t at = 0; at < stream.size(); at += 7) {
            const auto n = static_cast<int32_t>(std::min<std::size_t>(7, stream.size() - at));
            EXPECT_EQ(host.record.processRawEvents(&host.record, hostArg, n, stream.data() + at), 0);
        }
        host.record.processRawEvents(&host.record, hostArg, static_cast<int32_t>(large.size()), large.data());
        outcomes.push_back({host.events, host.heldBytes(), host.readIndex(), host.writeIndex()});
    }
    // Three reports come from the stream and one from the large call. The first outcome is checked
    // by itself, because the loop below shows just that the others are equal to it.
    ASSERT_EQ(outcomes[0].events.size(), 4u);
    EXPECT_EQ(outcomes[0].held, Bytes(large.end() - 9, large.end()));
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].events, outcomes[0].events);
        EXPECT_EQ(outcomes[i].held, outcomes[0].held);
        EXPECT_EQ(outcomes[i].readIndex, outcomes[0].readIndex);
        EXPECT_EQ(outcomes[i].writeIndex, outcomes[0].writeIndex);
    }
}

// The call's bytes are scanned in blocks, so a report must be found whatever
// the call's alignment in memory and wherever the report stands against the
// block edges; and a 'U' as the call's last byte must not pair with a 'T'
// that lies just past the call's end.
TEST(TouchIntakeAlignment, ReportFoundAtEveryOffsetFromEveryAlignment) {
    constexpr std::size_t kCallSize = 200;
    const Packet report = makeReport(0x00, 0x0123, 0x0456);
    const TouchEvent expected{6, 52, 0x0123, static_cast<uint16_t>(4096 - 0x0456), 1};
    // Noise of 'x', 'U' and 'T' in which no 'U' is directly followed by 'T'.
    std::vector<uint8_t> noise(kCallSize);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // A fixed starting state gives the same noise in each run, and the choice is made from the
        // bits above the low sixteen.
        state = state * 1103515245u + 12345u;
        const auto pick = static_cast<uint8_t>("xUT"[(state >> 16) % 3]);
        // A 'T' that would directly follow a 'U' becomes 'x', so the noise has no report start of
        // its own.
        noise[i] = (pick == 'T' && i > 0 && noise[i - 1] == 'U') ? 'x' : pick;
    }
    // Ends the call on a lone 'U', which the 'T' laid just beyond it would complete if the search
    // read one byte too far.
    noise.back() = 'U';
    // The array starts on a 64-byte boundary, so the shift alone sets the call's alignment. The
    // extra room covers the largest shift, 31, and the one byte after the call.
    alignas(64) std::array<uint8_t, kCallSize + 64 + 1> storage{};
    for (std::size_t alignment = 0; alignment < 32; ++alignment) {
        // The report stops before the call's last byte, so the closing 'U' is never overwritten.
        for (std::size_t at = 0; at + std::size_t{10} <= kCallSize - 1; ++at) {
            uint8_t *call = storage.data() + alignment;
            // The noise is copied afresh in each round, which also wipes out the report laid in
            // the round before.
            std::copy(noise.begin(), noise.end(), call);
            std::copy(report.begin(), report.end(), call + at);
            call[kCallSize] = 'T';  // beside the call, never part of it
            // A new host starts with an empty ring. Bytes held from the previous round would
            // otherwise come before this call and could change what is found.
            FakeHost host;
            host.config();
            host.feed(call, static_cast<int32_t>(kCallSize));
            ASSERT_EQ(host.events, std::vector<TouchEvent>{expected})
                << "alignment " << alignment << ", report at " << at;
        }
    }
}

}  // namespace
}  // namespace elo::testing
