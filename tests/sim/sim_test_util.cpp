/*
 * Turns a list of reports into the bytes they make on the line and the events the driver should
 * raise, and obtains the driver's actual events by feeding runs of bytes to a configured fake
 * host. The handshake helper ends by dropping the runs recorded so far, so that the runs a test
 * later replays hold none of the handshake's replies.
 */
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include "elo_internal.h"

namespace elo::testing {

Bytes reportStream(const std::vector<sim::Report> &reports) {
    Bytes stream;
    for (const sim::Report &report : reports) {
        const Bytes bytes = sim::encodeReport(report);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

std::vector<TouchEvent> expectedEvents(const std::vector<sim::Report> &reports) {
    std::vector<TouchEvent> events;
    for (const sim::Report &report : reports) {
        // Y is turned over as the driver must do it, and the last field is 1 unless the no-contact
        // bit is set.
        events.push_back(TouchEvent{kEventType, kEventCode, report.x,
                                    static_cast<uint16_t>(kYTurnOver - report.rawY),
                                    static_cast<uint16_t>((report.status & kNoContactBit) == 0 ? 1 : 0)});
    }
    return events;
}

std::vector<TouchEvent> driverEvents(const std::vector<Bytes> &runs) {
    FakeHost host;
    host.fake.controller = ControllerModel{};
    EXPECT_EQ(host.config(), 0) << "the fake controller configures the driver";
    for (const Bytes &run : runs) {
        host.feed(run);
    }
    return host.events;
}

void configure(HostEnd &host, int silentAfterReset) {
    ASSERT_TRUE(host.isOpen());
    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    ASSERT_EQ(host.read(10), kAcknowledge) << "acknowledge request";
    ASSERT_TRUE(host.write(kReset));
    // No reply is read for these, so the count must match the simulator's own silentAfterReset for
    // the next request to be the first one answered.
    for (int i = 0; i < silentAfterReset; ++i) {
        ASSERT_TRUE(host.write(kAcknowledgeRequest));
    }
    ASSERT_TRUE(host.write(kAcknowledgeRequest));
    ASSERT_EQ(host.read(10), kAcknowledge) << "acknowledge request after the reset";
    ASSERT_TRUE(host.write(kModeCommand));
    ASSERT_EQ(host.read(10), kAcknowledge) << "'M' command";
    ASSERT_TRUE(host.write(kEmulateCommand));
    ASSERT_EQ(host.read(10), kAcknowledge) << "emulate command";
    ASSERT_TRUE(host.reopen());
    host.forgetRuns();
}

std::string gestureTestName(const ::testing::TestParamInfo<sim::Gesture> &info) {
    // The enum value serves as index, so gestureNames() must keep the enum's order.
    return sim::gestureNames().at(static_cast<std::size_t>(info.param));
}

}  // namespace elo::testing
