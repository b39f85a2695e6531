// The tool's own view of the line, held against the driver (its checksum, its
// rule for what starts a report) and the simulator (its encoding), and the
// trace that marks the line with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "elo_internal.h"
#include "output/output.h"
#include "output/stream_monitor.h"
#include "reference_decoder.h"
#include "simulator.h"

namespace elo::tool {
namespace {

using elo::testing::join;

using Bytes = std::vector<uint8_t>;

// The simulator encodes the packet, so the monitor is held against bytes it did not make itself.
// Both coordinates go low byte first: x 0x0400 and y 0x0C00 become 00 04 00 0C, as the trace test
// below spells out.
Bytes report(uint8_t status, uint16_t x, uint16_t rawY) {
    return sim::encodeReport(sim::Report{status, x, rawY});
}

// Builds a ten-byte reply by hand: the lead byte, the letter, seven zeros and the checksum. The
// last zero in the list only holds the place that the checksum overwrites.
Bytes reply(uint8_t letter) {
    Bytes bytes = {kWireLeadByte, letter, 0, 0, 0, 0, 0, 0, 0, 0};
    // The checksum runs over the eight bytes between the lead byte and the checksum itself, so the
    // lead byte is left out here. For 'A' it comes to 0x40.
    const uint8_t body[8] = {letter, 0, 0, 0, 0, 0, 0, 0};
    bytes.back() = elo::packetChecksum(body);
    return bytes;
}

// The view has to match the one the monitor ran with, because the same dropped bytes are worded
// differently for reports and for replies.
std::vector<std::string> describeAll(const std::vector<StreamMark> &marks, StreamView view) {
    std::vector<std::string> lines;
    for (const StreamMark &mark : marks) {
        lines.push_back(describeMark(mark, view));
    }
    return lines;
}

// The stream through the monitor, all at once, then finished.
std::vector<std::string> marksOf(const Bytes &stream, StreamView view, StreamCounts *counts = nullptr) {
    StreamMonitor monitor(view);
    std::vector<StreamMark> marks = monitor.push(stream);
    // Noise at the very end has no packet after it to close its run, so its mark comes only from
    // finish; without this loop the trailing noise row would lack its last line.
    for (StreamMark &mark : monitor.finish()) {
        marks.push_back(std::move(mark));
    }
    // Read after finish, so the counts cover the whole stream.
    if (counts != nullptr) {
        *counts = monitor.counts();
    }
    return describeAll(marks, view);
}

TEST(StreamMonitorTest, MarksReportsDropsAndBadChecksumsAsTheDriverReadsTheStream) {
    Bytes damaged = report(0x02, 700, 800);
    // One more than the right checksum is wrong for every report; the cast wraps 0xFF round to
    // 0x00. Taking one off again below recovers the value the body gives, so the expected text
    // needs no fixed number.
    damaged.back() = static_cast<uint8_t>(damaged.back() + 1);
    const uint8_t carried = damaged.back();
    const uint8_t gives = static_cast<uint8_t>(carried - 1);
    const Bytes whole = report(1, 2, 3);
    // Six of the ten bytes, with 'U' 'T' at their start: the beginning of a report and not noise,
    // which is why its row expects no mark and no dropped byte.
    const Bytes cutShort(whole.begin(), whole.begin() + 6);
    char badLine[96];
    std::snprintf(badLine, sizeof badLine,
                  "report bad checksum (carried %02X, body gives %02X); the driver takes it all the same",
                  carried, gives);
    // The last three numbers of a row are good packets, bad packets and dropped bytes. In the row
    // with two extra lead bytes the stream begins U U U T: the first two are each followed by 'U',
    // so both are dropped under one mark, and the third opens the report.
    const struct {
        const char *name;
        Bytes stream;
        std::vector<std::string> marks;
        uint64_t good, bad, dropped;
    } cases[] = {
        {"back-to-back reports",
         join({report(1, 10, 20), report(4, 10, 20)}),
         {"report ok", "report ok"},
         2,
         0,
         0},
        {"noise before a report",
         join({{0x00, 0x13, 0x54}, report(1, 10, 20)}),
         {"dropped 3 bytes (no 'U' 'T' at their start)", "report ok"},
         1,
         0,
         3},
        {"lead bytes not followed by 'T' are dropped one by one",
         join({{kWireLeadByte, kWireLeadByte}, report(1, 1, 1)}),
         {"dropped 2 bytes (no 'U' 'T' at their start)", "report ok"},
         1,
         0,
         2},
        {"a 'U' 'U' 'T' keeps the second 'U'",
         join({{kWireLeadByte}, report(2, 5, 6)}),
         {"dropped 1 byte (no 'U' 'T' at their start)", "report ok"},
         1,
         0,
         1},
        {"a bad checksum is counted but the report is taken", damaged, {badLine}, 0, 1, 0},
        {"trailing noise is marked at the end",
         join({report(1, 2, 3), {0x01, 0x02}}),
         {"report ok", "dropped 2 bytes (no 'U' 'T' at their start)"},
         1,
         0,
         2},
        {"a report cut short stays pending, neither good nor dropped", cutShort, {}, 0, 0, 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        StreamCounts counts;
        EXPECT_EQ(marksOf(row.stream, StreamView::Reports, &counts), row.marks);
        EXPECT_EQ(counts.goodPackets, row.good);
        EXPECT_EQ(counts.badPackets, row.bad);
        EXPECT_EQ(counts.droppedBytes, row.dropped);
    }
}

TEST(StreamMonitorTest, RepliesAreFramedFromTheLeadByteAndABadOneIsThrownAwayWhole) {
    Bytes bad = reply('A');
    // Any value but 0x40, the right checksum of this reply, would do; the expected line below
    // names both.
    bad.back() = 0xBF;
    // The 0x41 in the noise is the letter 'A' with no lead byte before it, so it must not open a
    // packet.
    EXPECT_EQ(marksOf(join({{0x00, 0x41}, reply('A')}), StreamView::Replies),
              (std::vector<std::string>{"dropped 2 bytes while hunting for the lead byte", "packet A ok"}));
    EXPECT_EQ(marksOf(join({bad, reply('N')}), StreamView::Replies),
              (std::vector<std::string>{"packet A bad checksum (carried BF, body gives 40); thrown away",
                                        "packet N ok"}));
    // In a reply the byte after the lead is taken whatever it is: 'U' 'U' is
    // a packet whose letter is 'U', not a resynchronisation.
    StreamCounts counts;
    // Eleven bytes go in. The first ten, U U A and seven zeros, make one packet with the letter
    // 'U', and 0x40 is left over. The sum of good and bad is checked because only the framing
    // matters here, not whether that packet's checksum fits.
    marksOf(join({{kWireLeadByte}, reply('A')}), StreamView::Replies, &counts);
    EXPECT_EQ(counts.goodPackets + counts.badPackets, 1u);
}

// The monitor's verdicts on random streams, cut at random points, are those of
// the touch path: every report it calls whole is one the driver's sink gets,
// in order, and nothing else.
TEST(StreamMonitorTest, FindsTheReportsTheDriverDecodesInRandomStreamsCutAnywhere) {
    // The fixed seed gives the same streams on every run, so a round named in a failure can be
    // reached again.
    std::mt19937 engine(7);
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        const int pieces = static_cast<int>(engine() % 12);
        for (int i = 0; i < pieces; ++i) {
            if (engine() % 2 == 0) {
                const auto x = static_cast<uint16_t>(engine() % 4096);
                const auto y = static_cast<uint16_t>(engine() % 4096);
                const Bytes one = report(static_cast<uint8_t>(engine() % 8), x, y);
                stream.insert(stream.end(), one.begin(), one.end());
            } else {
                for (auto n = engine() % 5; n > 0; --n) {
                    // Half the noise is lead bytes or report letters, so false starts are common.
                    // A 'U' 'T' in the noise swallows bytes of the report behind it, and the
                    // monitor must then go astray exactly as the driver does.
                    const auto pick = engine() % 4;
                    stream.push_back(pick == 0   ? kWireLeadByte
                                     : pick == 1 ? kWireReportLetter
                                                 : static_cast<uint8_t>(engine()));
                }
            }
        }
        // What the touch path takes: the reference decoder, a byte at a time.
        ByteRing ring{};
        // Both positions at the start of the data make the ring empty.
        ring.readPos = ring.data;
        ring.writePos = ring.data;
        std::vector<std::pair<uint16_t, uint16_t>> driverEvents;
        testing::referenceProcess(
            ring, stream.data(), static_cast<int32_t>(stream.size()),
            [&](const TouchEvent &event) { driverEvents.emplace_back(event.x, event.y); });
        StreamMonitor monitor(StreamView::Reports);
        std::vector<Bytes> seen;
        for (std::size_t at = 0; at < stream.size();) {
            // Cuts of one to seven bytes are shorter than a packet, so every report is spread over
            // at least two pushes and the monitor must carry its state between them. At least one
            // byte is taken each time, which ends the loop.
            const std::size_t n = std::min<std::size_t>(1 + engine() % 7, stream.size() - at);
            for (const StreamMark &mark : monitor.push(std::span(stream).subspan(at, n))) {
                // Packets with a bad checksum are kept too, since the driver takes those reports
                // all the same.
                if (mark.kind == StreamMark::Kind::Packet) {
                    seen.push_back(mark.bytes);
                }
            }
            at += n;
        }
        monitor.finish();
        std::vector<std::pair<uint16_t, uint16_t>> monitorEvents;
        for (const Bytes &bytes : seen) {
            // The driver's own decoding turns the monitor's raw bytes into an event, so the two
            // lists compare like with like.
            const TouchEvent event = elo::decodeReport(bytes.data());
            monitorEvents.emplace_back(event.x, event.y);
        }
        ASSERT_EQ(monitorEvents, driverEvents) << "round " << round;
        // For example, 3 bytes of noise, a whole report and 6 bytes of another give 3 + 10 + 6 =
        // 19.
        EXPECT_EQ(monitor.counts().droppedBytes + seen.size() * kWirePacketSize + monitor.pendingBytes(),
                  stream.size())
            << "every byte is a report's, dropped or pending";
    }
}

TEST(StreamMonitorTest, ChecksumAgreesWithTheDriverAndTheSimulator) {
    for (const sim::Gesture gesture : {sim::Gesture::Stroke, sim::Gesture::Calibration}) {
        for (const sim::Report &each : sim::gestureReports(gesture)) {
            const Bytes bytes = sim::encodeReport(each);
            ASSERT_EQ(bytes.size(), kWirePacketSize);
            // Skips the lead byte, which the checksum does not cover.
            EXPECT_EQ(bytes.back(), elo::packetChecksum(bytes.data() + 1));
            StreamMonitor monitor(StreamView::Reports);
            const std::vector<StreamMark> marks = monitor.push(bytes);
            ASSERT_EQ(marks.size(), 1u);
            EXPECT_TRUE(marks[0].checksumOk);
        }
    }
    EXPECT_EQ(kWireLeadByte, elo::kLeadByte);
    EXPECT_EQ(kWireReportLetter, elo::kReportLetter);
    EXPECT_EQ(static_cast<int>(kWirePacketSize), elo::kPacketSize);
}

// The trace of a short session into a memory file, without the times.
class TraceCapture {
public:
    TraceCapture() : file_(std::tmpfile()), printer_(std::make_unique<TracePrinter>(file_)) {}
    ~TraceCapture() { std::fclose(file_); }

    TracePrinter &printer() { return *printer_; }
    void bytes(runtime::TraceKind kind, const Bytes &data, bool oneAtATime) {
        if (oneAtATime) {
            // Each byte becomes an entry of its own, as when a read returns a single byte; the
            // printer has to gather them into lines and packets.
            for (const uint8_t &byte : data) {
                printer_->add(runtime::TraceEntry{kind, 0, std::span(&byte, 1), 0, {}});
            }
        } else {
            printer_->add(runtime::TraceEntry{kind, 0, data, 0, {}});
        }
    }
    std::vector<std::string> lines() {
        // Flushing first brings out the line and the noise still open; only then is the file read
        // back from its start.
        printer_->flush();
        std::rewind(file_);
        std::vector<std::string> result;
        char line[256];
        while (std::fgets(line, sizeof line, file_) != nullptr) {
            std::string text(line);
            // Cuts the time stamp, up to and including the "] " that closes it, so the expected
            // lines do not depend on the clock.
            text.erase(0, text.find("] ") + 2);
            text.pop_back();
            result.push_back(text);
        }
        return result;
    }

private:
    // Must stay declared before the printer: members are initialised in this order, and the
    // printer is built from the file.
    std::FILE *file_;
    std::unique_ptr<TracePrinter> printer_;
};

TEST(TraceMarksTest, HandshakeRepliesThenStreamedReportsAreMarkedAfterTheirBytes) {
    TraceCapture trace;
    using runtime::TraceKind;
    trace.printer().beginHandshake();
    const uint8_t request[8] = {'a', 0, 0, 0, 0, 0, 0, 0};
    Bytes sent = {kWireLeadByte, 'a', 0, 0, 0, 0, 0, 0, 0, elo::packetChecksum(request)};
    trace.bytes(TraceKind::Written, sent, true);
    trace.bytes(TraceKind::Read, join({{0x07}, reply('A')}), true);
    // From here reads are framed as reports, so the noise below is worded by its missing 'U' 'T'
    // and no longer by the hunt for a lead byte.
    trace.printer().beginStreaming();
    trace.bytes(TraceKind::Read, join({{0x11, 0x22}, report(1, 0x0400, 0x0C00)}), false);
    // The eleven single bytes break into a line of ten and a line of one, while the twelve bytes
    // of one entry stay on one line. The report's checksum follows from its body: 54 + 01 + 04 +
    // 0C is 65 in hex, and one less is 64, just as 'A' (41) gives 40.
    const std::vector<std::string> expected = {
        "> 55 61 00 00 00 00 00 00 00 60",
        "# sent packet a",
        "< 07 55 41 00 00 00 00 00 00 00",
        "< 40",
        "# dropped 1 byte while hunting for the lead byte",
        "# packet A ok",
        "< 11 22 55 54 01 00 04 00 0C 00 00 64",
        "# dropped 2 bytes (no 'U' 'T' at their start)",
        "# report ok",
    };
    EXPECT_EQ(trace.lines(), expected);
}

TEST(TraceMarksTest, NoiseLeftOpenIsMarkedWhenTheTraceIsFlushed) {
    TraceCapture trace;
    trace.printer().beginStreaming();
    // No packet follows to end the noise, so its mark appears only through the flush inside lines.
    trace.bytes(runtime::TraceKind::Read, {0x01, 0x02, 0x03}, false);
    const std::vector<std::string> expected = {"< 01 02 03", "# dropped 3 bytes (no 'U' 'T' at their start)"};
    EXPECT_EQ(trace.lines(), expected);
}

}  // namespace
}  // namespace elo::tool
