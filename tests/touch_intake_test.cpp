/*
 * Feeds a configured host one whole report in a single call and expects one event, with nothing
 * left over in the ring.
 */
#include <gtest/gtest.h>

#include "fake_host.h"

namespace elo::testing {
namespace {

TEST(TouchIntake, OneReportInOneCallGivesOneEvent) {
    FakeHost host;
    ASSERT_EQ(host.config(), 1);
    const Packet report = makeReport(0x00, 42, 0x0F00);
    EXPECT_EQ(host.feed({report.begin(), report.end()}), 0);
    ASSERT_EQ(host.events.size(), 1u);
    // The y axis is turned over: 4096 - 0x0F00 (3840) = 256.
    EXPECT_EQ(host.events[0], (TouchEvent{6, 52, 42, 256, 1}));
    EXPECT_EQ(host.ring.count, 0);
}

}  // namespace
}  // namespace elo::testing
