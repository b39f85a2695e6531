// The simulator's gestures, names and wire format, without a terminal: the
// reports held against the driver's checksum and decoding, and the noise and
// split plans against the rule that the host must still find every report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "elo_internal.h"
#include "line_plan.h"
#include "sim_test_util.h"
#include "wire.h"

namespace elo::testing {
namespace {

using sim::Fault;
using sim::Gesture;

// The gestures of one contact; the calibration gesture is a touch per mark.
const Gesture kGestures[] = {Gesture::Tap, Gesture::Stroke, Gesture::Circle};
// The names test takes its expected count from the length of this list, so a gesture that gains a
// name has to be added here too, or that test fails.
const Gesture kAllGestures[] = {Gesture::Tap,
                                Gesture::Stroke,
                                Gesture::Circle,
                                Gesture::Calibration,
                                Gesture::CalibrationVerify,
                                Gesture::CalibrationMisclick,
                                Gesture::CalibrationMoving};

// Each listed name is looked up and the resulting values are gathered in a set, where two names
// with the same value would count once. The sizes of the sets then tell whether values went
// missing or were shared.
TEST(SimNamesTest, EveryNameMapsToItsOwnValueAndBack) {
    std::set<Gesture> gestures;
    for (const std::string &name : sim::gestureNames()) {
        const std::optional<Gesture> gesture = sim::gestureFromName(name);
        ASSERT_TRUE(gesture) << name;
        gestures.insert(*gesture);
    }
    // Counts distinct gestures: a name that returned some other gesture's value would leave the
    // set one short of the list.
    EXPECT_EQ(gestures.size(), std::size(kAllGestures));

    std::set<Fault> faults;
    for (const std::string &name : sim::faultNames()) {
        const std::optional<Fault> fault = sim::faultFromName(name);
        ASSERT_TRUE(fault) << name;
        faults.insert(*fault);
    }
    // Faults are compared with the number of names instead, so two names that lead to one fault
    // make the set smaller and fail here.
    EXPECT_EQ(faults.size(), sim::faultNames().size());
    EXPECT_EQ(sim::faultFromName("none"), Fault::None);
    EXPECT_EQ(sim::faultFromName("no-reply"), Fault::NoReply);
    EXPECT_EQ(sim::faultFromName("hangup"), Fault::Hangup);
    EXPECT_EQ(sim::gestureFromName("circle"), Gesture::Circle);
}

TEST(SimNamesTest, NamesAreMatchedExactly) {
    // Each near miss goes through both lookups: empty text, a capital, a trailing space, an
    // underscore or a space for the hyphen, a missing hyphen and an extra letter. No trimming,
    // case folding or prefix matching may creep into either lookup.
    for (const char *name : {"", "Tap", "tap ", "no_reply", "noreply", "bad checksum", "splits"}) {
        EXPECT_FALSE(sim::gestureFromName(name)) << '"' << name << '"';
        EXPECT_FALSE(sim::faultFromName(name)) << '"' << name << '"';
    }
}

class GestureShapeTest : public ::testing::TestWithParam<Gesture> {};

TEST_P(GestureShapeTest, OneContactInTheControllersRangeThenTheLift) {
    const std::vector<sim::Report> reports = sim::gestureReports(GetParam());
    // Two contact reports and the lift are the least that makes a touch. It is an ASSERT because
    // the code below indexes the last report but one, which would wrap around on an empty list.
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        // Coordinates run from 0 to 4095, the largest value of twelve bits.
        EXPECT_LE(reports[i].x, 4095);
        EXPECT_LE(reports[i].rawY, 4095);
        const bool lifted = (reports[i].status & kNoContactBit) != 0;
        // A set bit means no contact, so it must be clear on each report except the last; with
        // five reports, only index 4 may have it.
        EXPECT_EQ(lifted, i + 1 == reports.size()) << "only the last report lifts";
    }
    EXPECT_EQ(reports.back().x, reports[reports.size() - 2].x) << "the lift is where the contact ended";
    EXPECT_EQ(reports.back().rawY, reports[reports.size() - 2].rawY);
    EXPECT_EQ(sim::gestureReports(GetParam()).size(), reports.size()) << "deterministic";
}

INSTANTIATE_TEST_SUITE_P(Gestures, GestureShapeTest, ::testing::ValuesIn(kGestures), gestureTestName);

// The loop includes the lift, so that report must carry the same position as the contact too.
TEST(GesturePathTest, TapStaysInPlace) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Tap);
    for (const sim::Report &report : reports) {
        EXPECT_EQ(report.x, reports.front().x);
        EXPECT_EQ(report.rawY, reports.front().rawY);
    }
}

TEST(GesturePathTest, StrokeCrossesTheScreenInSmallSteps) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Stroke);
    // The lift repeats the last contact position, so back() stands for the end of the stroke even
    // though it is not a contact report.
    EXPECT_GT(reports.back().x - reports.front().x, 2048) << "more than half the width";
    EXPECT_GT(reports.back().rawY - reports.front().rawY, 2048) << "more than half the height";
    // Stops before the last report: the lift has the same position as the one before it and would
    // fail the strict increase. With six reports, i runs from 1 to 4 and compares contact reports
    // only.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_GT(reports[i].x, reports[i - 1].x) << i;
        EXPECT_GT(reports[i].rawY, reports[i - 1].rawY) << i;
        EXPECT_LT(reports[i].x - reports[i - 1].x, 256) << i;
    }
}

// One contact per mark, each held within a unit or two of where the skewed
// screen puts the mark (in the host's frame: y turned over within 4096), and
// the skew a modest one: no mark is reported a tenth of the axis away or more.
TEST(GesturePathTest, CalibrationTouchesEachMarkWhereTheSkewedScreenReportsIt) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Calibration);
    const std::vector<sim::ScreenPoint> marks = sim::calibrationMarks();
    ASSERT_EQ(marks.size(), 5u);
    // Index of the mark now being touched. Contact reports leave it alone and each lift moves it
    // on, so the order of the touches must be the order of the marks.
    std::size_t mark = 0;
    for (const sim::Report &report : reports) {
        // Guards marks[mark] below. After the fifth lift the index is 5, so any further report,
        // even a lift, ends the test here.
        ASSERT_LT(mark, marks.size());
        if ((report.status & kNoContactBit) != 0) {
            ++mark;
            continue;
        }
        const sim::ScreenPoint seen = sim::skewedPoint(sim::kCalibrationSkew, marks[mark]);
        // Turns the simulator's y over into the frame of the marks: a rawY of 3840 becomes 256.
        const double y = 4096.0 - report.rawY;
        EXPECT_NEAR(report.x, seen.x, 3.0) << "mark " << mark;
        EXPECT_NEAR(y, seen.y, 3.0) << "mark " << mark;
        // Without this lower bound, a skew that did nothing would pass, since the reports are
        // compared with skewedPoint() itself. The upper bound on the next line works out at 409.5
        // units.
        EXPECT_GT(std::hypot(seen.x - marks[mark].x, seen.y - marks[mark].y), 10.0) << "skewed at all";
        EXPECT_LT(std::hypot(seen.x - marks[mark].x, seen.y - marks[mark].y), 0.1 * 4095) << mark;
    }
    EXPECT_EQ(mark, marks.size()) << "every touch ends with a lift";
}

TEST(GesturePathTest, CircleGoesRoundAndCloses) {
    const std::vector<sim::Report> reports = sim::gestureReports(Gesture::Circle);
    // Leaves out the lift, so that front and back are the first and last contact reports. Closing
    // the circle is then a statement about the path and not about the lift's repeated position.
    const std::vector<sim::Report> contact(reports.begin(), reports.end() - 1);
    EXPECT_EQ(contact.front().x, contact.back().x);
    EXPECT_EQ(contact.front().rawY, contact.back().rawY);
    // Yields iterators into contact, not values, so contact must stay unchanged while the extremes
    // are in use.
    const auto [minX, maxX] = std::minmax_element(contact.begin(), contact.end(),
                                                  [](const auto &a, const auto &b) { return a.x < b.x; });
    const auto [minY, maxY] = std::minmax_element(
        contact.begin(), contact.end(), [](const auto &a, const auto &b) { return a.rawY < b.rawY; });
    // As wide as it is high, about the same middle.
    EXPECT_NEAR(maxX->x - minX->x, maxY->rawY - minY->rawY, 2);
    EXPECT_NEAR((maxX->x + minX->x) / 2, (maxY->rawY + minY->rawY) / 2, 2);
    EXPECT_GT(maxX->x - minX->x, 1024);
}

// Where the two copies of the wire format meet: every report the simulator
// encodes carries the driver's checksum and decodes to the driver's event.
TEST(SimWireTest, ReportsAgreeWithTheDriversChecksumAndDecoding) {
    // The picked reports cover both ends of the range and payloads that look like framing: 0x0F55
    // and 0x0F54 end in 0x55 and 0x54, the codes of 'U' and 'T' that start a report.
    std::vector<sim::Report> reports = {
        {0x00, 0, 0}, {0x04, 4095, 4095}, {0xFF, 0x0F55, 0x0F54}, {0x55, 0x0155, 0x0054}, {0x02, 42, 3840}};
    for (const Gesture gesture : kGestures) {
        const std::vector<sim::Report> more = sim::gestureReports(gesture);
        reports.insert(reports.end(), more.begin(), more.end());
    }
    for (const sim::Report &report : reports) {
        SCOPED_TRACE(::testing::Message()
                     << "status " << int(report.status) << " x " << report.x << " y " << report.rawY);
        const Bytes bytes = sim::encodeReport(report);
        // Must hold before the fixed positions below are read.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kPacketSize));
        EXPECT_EQ(bytes[0], kLeadByte);
        EXPECT_EQ(bytes[1], kReportLetter);
        // The checksum is taken over the body, which starts after the lead byte, and is held in
        // the packet's last byte.
        EXPECT_EQ(bytes[9], packetChecksum(bytes.data() + 1));
        EXPECT_EQ(decodeReport(bytes.data()), expectedEvents({report}).front());
    }
}

TEST(SimWireTest, PacketChecksumAgreesWithTheDriversForAnyBody) {
    // The first four bodies match the host's commands; the last is all zeros.
    std::vector<sim::wire::Body> bodies = {{'a', 0, 0, 0, 0, 0, 0, 0},
                                           {'R', 0, 0, 0, 0, 0, 0, 0},
                                           {'M', 0, 7, 0, 0, 0, 0, 0},
                                           {'E', '1', '4', 0, 0, 0, 0, 0},
                                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                           {}};
    // A fixed start value gives the same 200 bodies on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps modulo 2^32 by definition.
    uint32_t state = 12345;
    for (int i = 0; i < 200; ++i) {
        sim::wire::Body body{};
        for (uint8_t &byte : body) {
            state = state * 1103515245u + 12345u;
            // Takes the top byte because the low bits of this kind of generator repeat after short
            // periods.
            byte = static_cast<uint8_t>(state >> 24);
        }
        bodies.push_back(body);
    }
    for (const sim::wire::Body &body : bodies) {
        EXPECT_EQ(sim::wire::checksum(body), packetChecksum(body.data()));
    }
}

// Noise and split plans for many seeds: the concatenated bytes hold 'U'
// directly followed by 'T' exactly where a report begins, and the reports
// come whole and in order.
TEST(SimLinePlanTest, NoiseAndSplitLeaveExactlyTheGesturesReports) {
    // Two faults, three gestures and 200 seeds make 1200 plans, each joined into one byte stream
    // and searched the way a host would look for reports.
    for (const Fault fault : {Fault::Noise, Fault::Split}) {
        for (const Gesture gesture : kGestures) {
            const Bytes reports = reportStream(sim::gestureReports(gesture));
            for (uint32_t seed = 1; seed <= 200; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << "fault " << int(fault) << " gesture " << int(gesture) << " seed " << seed);
                sim::Options options;
                options.gesture = gesture;
                options.fault = fault;
                options.seed = seed;
                Bytes line;
                std::size_t chunks = 0;
                for (const sim::LineChunk &chunk : sim::planGesture(options)) {
                    // Neither fault may end the line, and an empty chunk would inflate the count
                    // that is used below to show that reports were cut.
                    ASSERT_FALSE(chunk.hangup);
                    ASSERT_FALSE(chunk.bytes.empty());
                    line.insert(line.end(), chunk.bytes.begin(), chunk.bytes.end());
                    ++chunks;
                }
                Bytes found;
                // Moves on by one byte even after a match instead of skipping the packet. A 'U'
                // and 'T' that met inside a report, in the noise or across a chunk boundary would
                // therefore add a false packet to found and break the comparison.
                for (std::size_t at = 0; at + 1 < line.size(); ++at) {
                    if (line[at] == kLeadByte && line[at + 1] == kReportLetter) {
                        // A start too near the end would be a truncated report; stopping here also
                        // keeps the iterators below within line.
                        ASSERT_LE(at + kPacketSize, line.size());
                        found.insert(found.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                                     line.begin() + static_cast<std::ptrdiff_t>(at + kPacketSize));
                    }
                }
                EXPECT_EQ(found, reports);
                if (fault == Fault::Noise) {
                    EXPECT_GT(line.size(), reports.size()) << "noise was added";
                } else {
                    EXPECT_EQ(line, reports) << "pieces of the same bytes";
                    // One chunk per report would only equal this quotient, so at least one report
                    // must have been sent in pieces.
                    EXPECT_GT(chunks, reports.size() / kPacketSize) << "reports were cut";
                }
            }
        }
    }
}

TEST(SimLinePlanTest, SplitPiecesArePausedOnlyInsideAReport) {
    sim::Options options;
    options.gesture = Gesture::Stroke;
    options.fault = Fault::Split;
    // Position in the joined stream. Split adds no bytes, so a multiple of kPacketSize is the
    // start of a report. If a ten-byte report came as 4 and 6 bytes, the offsets would be 0
    // without a pause, 4 with one, then 10 without one again.
    std::size_t offset = 0;
    for (const sim::LineChunk &chunk : sim::planGesture(options)) {
        const bool startsReport = offset % kPacketSize == 0;
        if (startsReport) {
            EXPECT_EQ(chunk.pauseBefore.count(), 0) << offset;
        } else {
            EXPECT_GE(chunk.pauseBefore, sim::kMinSplitPause) << offset;
            EXPECT_LE(chunk.pauseBefore, sim::kMaxSplitPause) << offset;
        }
        offset += chunk.bytes.size();
    }
}

TEST(SimLinePlanTest, HangupComesAfterTheChosenNumberOfReports) {
    const std::size_t tapReports = sim::gestureReports(Gesture::Tap).size();
    // The cases are a hang-up before any report, in the middle, right after the last one, and with
    // a number far beyond the gesture, where 1000 is cut down to the reports there are.
    const struct {
        int after;
        std::size_t reports;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {static_cast<int>(tapReports), tapReports}, {1000, tapReports}};
    for (const auto &row : cases) {
        sim::Options options;
        options.gesture = Gesture::Tap;
        options.fault = Fault::Hangup;
        options.hangupAfterReports = row.after;
        const std::vector<sim::LineChunk> plan = sim::planGesture(options);
        // One chunk per report plus the closing hang-up: after 3 reports the plan has 4 entries.
        ASSERT_EQ(plan.size(), row.reports + 1) << "after " << row.after;
        EXPECT_TRUE(plan.back().hangup) << "after " << row.after;
        Bytes line;
        // Leaves out the last entry, the hang-up, so that line holds only report bytes.
        for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
            line.insert(line.end(), plan[i].bytes.begin(), plan[i].bytes.end());
        }
        // Cuts the full gesture down to its first reports, which shows that the hang-up shortens
        // the gesture without altering what came before.
        std::vector<sim::Report> first = sim::gestureReports(Gesture::Tap);
        first.resize(row.reports);
        EXPECT_EQ(line, reportStream(first)) << "after " << row.after;
    }
}

}  // namespace
}  // namespace elo::testing
