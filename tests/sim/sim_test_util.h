// Shared expectations of the simulator's tests: the gesture's bytes as the
// controller sends them, the events the driver should make of them, and the
// handshake run by hand.
#ifndef ELO_TESTS_SIM_SIM_TEST_UTIL_H
#define ELO_TESTS_SIM_SIM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_host.h"
#include "host_end.h"
#include "simulator.h"

namespace elo::testing {

// An acknowledge reply: 'A', seven zero bytes, checksum.
inline const Bytes kAcknowledge = {0x55, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x40};

// The reports of a gesture, one after the other, as on the line.
Bytes reportStream(const std::vector<sim::Report> &reports);
// The events the driver owes the host for these reports.
std::vector<TouchEvent> expectedEvents(const std::vector<sim::Report> &reports);
// The driver's events for these runs of bytes, each run handed to the
// processRawEvents slot as it was read.
std::vector<TouchEvent> driverEvents(const std::vector<Bytes> &runs);

// The whole handshake by hand, every reply checked against kAcknowledge,
// then the device closed and opened again, as the driver and the run loop
// do: the controller then begins its gesture. Use with ASSERT_NO_FATAL_FAILURE.
void configure(HostEnd &host, int silentAfterReset = 1);

// Names parameterised tests by the gesture's command-line name.
std::string gestureTestName(const ::testing::TestParamInfo<sim::Gesture> &info);

}  // namespace elo::testing

#endif  // ELO_TESTS_SIM_SIM_TEST_UTIL_H
