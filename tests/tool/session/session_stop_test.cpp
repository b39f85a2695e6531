// A stop asked of the stream session from another thread (a window closed
// while the stream runs on its own thread): it reaches the device of the
// moment, one configured after it, and never one being replaced.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "session/session.h"
#include "simulator.h"
#include "tool_checks.h"
#include "touch/pipeline.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using tool::Configuration;
using tool::SessionSettings;
using tool::StreamSession;

std::unique_ptr<sim::Simulator> startSimulator(sim::Fault fault) {
    sim::Options options;
    options.fault = fault;
    options.startDelayMs = 60'000;  // configured, then silent
    std::string error;
    auto simulator = sim::Simulator::start(options, &error);
    EXPECT_TRUE(simulator) << error;
    return simulator;
}

// Asked before the device exists, the stop is not lost: the handshake that
// would have succeeded is broken off, and the outcome says it was a stop.
TEST(SessionStopTest, AStopAskedBeforeTheHandshakeBreaksItOff) {
    const auto simulator = startSimulator(sim::Fault::None);
    ASSERT_TRUE(simulator);
    touch::TouchPipeline pipeline;
    StreamSession session(SessionSettings{}, builtModule(), pipeline);
    session.requestStop();
    const Configuration outcome = session.configure(simulator->devicePath());
    EXPECT_NE(outcome.result, 0);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(tool::configurationExit(outcome), tool::kExitNotConfigured);
}

// Asked from another thread while a handshake waits on a controller that
// never answers, the stop ends that wait, and every later configure of the
// session is broken off too. Under ThreadSanitizer this also holds the
// device pointer's hand-over between the two threads.
TEST(SessionStopTest, AStopFromAnotherThreadEndsTheHandshakeOfTheMoment) {
    const auto simulator = startSimulator(sim::Fault::NoReply);
    ASSERT_TRUE(simulator);
    touch::TouchPipeline pipeline;
    SessionSettings settings;
    settings.handshakeLimit = 60s;
    StreamSession session(settings, builtModule(), pipeline);
    std::thread stopper([&] {
        // Into the handshake's wait: its first command has reached the controller, which never
        // answers. A stop before it is covered above.
        EXPECT_TRUE(simulator->waitReceived(1, 30000));
        session.requestStop();
    });
    const Configuration first = session.configure(simulator->devicePath());
    stopper.join();
    EXPECT_NE(first.result, 0);
    EXPECT_TRUE(first.stopped);
    const Configuration again = session.configure(simulator->devicePath());
    EXPECT_NE(again.result, 0);
    EXPECT_TRUE(again.stopped);
    EXPECT_TRUE(session.stopRequested());
}

}  // namespace
}  // namespace elo::testing
