// The runtime in this process, over real pseudo-terminals, with the driver
// module loaded as the tool loads it and the controller simulator on the far
// end of each line.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "log_route.h"
#include "module_loader.h"
#include "recording.h"
#include "replay_device.h"
#include "simulator.h"
#include "tool_checks.h"
#include "tty_device.h"

namespace elo::runtime {
namespace {

using namespace std::chrono_literals;
using elo::testing::builtModule;

// The fields of a delivered event that the tests compare. The defaulted equality lets whole
// vectors of touches be checked in one expectation, which catches a lost, repeated or reordered
// event as well as a wrong value.
struct Touch {
    uint16_t type, code, x, y, touching;
    friend bool operator==(const Touch &, const Touch &) = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable touches when a comparison
// fails, instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Touch &touch) {
    return out << "(" << touch.type << ", " << touch.code << ", x " << touch.x << ", y " << touch.y << ", "
               << (touch.touching != 0 ? "touching" : "released") << ")";
}

// What the host must see for each report of a gesture: y turned over within
// 4096, contact while status bit 2 is clear.
std::vector<Touch> expectedTouches(const std::vector<sim::Report> &reports) {
    std::vector<Touch> touches;
    for (const sim::Report &report : reports) {
        // Every expected event carries type 6 and code 52. A rawY of 96 gives y 4000, and a rawY
        // of 0 gives 4096, not 0. The mask keeps the low 16 bits, so a rawY of 4097 would wrap to
        // 65535.
        touches.push_back(Touch{6, 52, report.x, static_cast<uint16_t>((4096 - report.rawY) & 0xFFFF),
                                static_cast<uint16_t>((report.status & 0x04) == 0 ? 1 : 0)});
    }
    return touches;
}

// Builds a whole packet: lead byte 0x55, the body, then a one-byte sum that starts at 0xFF and
// wraps at 256. For 'a' and seven zeros, 0xFF + 0x61 is 0x160, so the sum is 0x60 and the packet
// is ten bytes long. The body is taken by value because it is extended in place.
std::vector<uint8_t> packetOf(std::vector<uint8_t> body) {
    uint8_t sum = 0xFF;
    for (const uint8_t byte : body) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The lead byte goes in after the loop, so it is not added to the sum.
    body.insert(body.begin(), 0x55);
    body.push_back(sum);
    return body;
}

// One simulated controller and the device that reads it.
struct Line {
    // Declared before the device and so destroyed after it: the far end of the line outlives its
    // reader.
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<TtyDevice> device;
    std::vector<Touch> touches;
    // Parallel to touches: entry i is the timestamp that came with touch i.
    std::vector<uint64_t> times;
    // Filled only when a run uses the options from untilFinished(); other runs leave it empty.
    std::vector<RecordedRun> runs;

    // Returns null after recording a failure, because a fatal assertion cannot be used in a
    // function that returns a value. Callers therefore check the pointer before going on.
    static std::unique_ptr<Line> start(const sim::Options &options, int readTimeoutMs = 100) {
        auto line = std::make_unique<Line>();
        std::string error;
        line->simulator = sim::Simulator::start(options, &error);
        if (!line->simulator) {
            ADD_FAILURE() << "simulator: " << error;
            return nullptr;
        }
        line->device = TtyDevice::create(line->simulator->devicePath(), readTimeoutMs);
        // The handler keeps a raw pointer to the Line, which is why the Line lives on the heap:
        // handing over the unique_ptr does not move the object.
        line->device->setEventHandler([raw = line.get()](const TouchEvent &event, uint64_t micros) {
            raw->touches.push_back(Touch{event.type, event.code, event.x, event.y, event.touching});
            raw->times.push_back(micros);
        });
        return line;
    }

    // Options for a run that ends once the simulator reports it is finished, and that records the
    // bytes it was given. Both callbacks capture this, so the options must not be used after the
    // Line is gone.
    RunOptions untilFinished() {
        RunOptions options;
        options.sourceFinished = [this] { return simulator->finished(); };
        options.onRun = [this](uint64_t micros, std::span<const uint8_t> bytes) {
            // A span does not own its bytes, so they are copied to keep the recording valid after
            // the callback returns.
            runs.push_back(RecordedRun{micros, std::vector<uint8_t>(bytes.begin(), bytes.end())});
        };
        return options;
    }
};

// Runs `body` on a thread and waits for it, bounded, so that a hang fails the
// test instead of stalling it.
template <typename Body>
auto bounded(Body body, std::chrono::seconds limit = 30s) {
    // The explicit async policy matters: a deferred task would never report ready and would look
    // like a hang. Since the caller waits here until the body is done, bodies may capture the
    // caller's locals by reference.
    auto future = std::async(std::launch::async, std::move(body));
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "did not finish within %lld s\n", static_cast<long long>(limit.count()));
        std::abort();  // a thread still blocked cannot be joined; end the test program
    }
    // Passes on the body's result, or rethrows its exception on the test's thread. It also makes
    // what the body wrote visible to the caller.
    return future.get();
}

// Carries no state of its own; the parameter is the gesture that the simulator plays.
class EndToEndTest : public ::testing::TestWithParam<sim::Gesture> {};

TEST_P(EndToEndTest, HappyPathGivesExactlyTheGesture) {
    sim::Options options;
    options.gesture = GetParam();
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    std::vector<std::string> log;
    // Starts at a value that means failure here, so the 0 checked below can only come from
    // configure().
    int32_t configured = 1;
    {
        // The inner block limits the capture to configure(), so the log checks below are not
        // affected by the run.
        const ScopedLogRoute capture([&log](std::string_view text) { log.emplace_back(text); });
        configured = bounded([&] { return line->device->configure(builtModule().config()); });
    }
    // This check can fail with nothing logged, so front() needs the guard. The next check streams
    // its message only when log is not empty, so it needs none.
    ASSERT_EQ(configured, 0) << (log.empty() ? "" : log.front());
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(line->device->port().handle, -1) << "eloConfig leaves the port closed";

    const RunResult result = bounded([&] { return line->device->run(line->untilFinished()); });
    EXPECT_EQ(result.end, RunEnd::SourceFinished) << result.message;
    EXPECT_EQ(line->touches, expectedTouches(sim::gestureReports(GetParam())));
    EXPECT_EQ(line->device->port().handle, -1) << "the run ends through the disable slot";
    // Equal neighbouring timestamps pass; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(line->times.begin(), line->times.end()));
}

// Supplies the last part of each test's name, which GoogleTest requires to be unique and made of
// plain name characters. The switch has no default, so compilers that warn about unhandled
// enumerators can point out a new gesture.
std::string gestureName(const ::testing::TestParamInfo<sim::Gesture> &info) {
    switch (info.param) {
        case sim::Gesture::Tap:
            return "Tap";
        case sim::Gesture::Stroke:
            return "Stroke";
        case sim::Gesture::Circle:
            return "Circle";
        case sim::Gesture::Calibration:
            return "Calibration";
        case sim::Gesture::CalibrationVerify:
            return "CalibrationVerify";
        case sim::Gesture::CalibrationMisclick:
            return "CalibrationMisclick";
        case sim::Gesture::CalibrationMoving:
            return "CalibrationMoving";
    }
    return "Unknown";
}

// Only these four gestures run through the happy path; gestureName can name others too.
INSTANTIATE_TEST_SUITE_P(Gestures, EndToEndTest,
                         ::testing::Values(sim::Gesture::Tap, sim::Gesture::Stroke, sim::Gesture::Circle,
                                           sim::Gesture::Calibration),
                         gestureName);

TEST(EndToEndRunTest, NoiseAndSplitReportsStillGiveTheGesture) {
    // Each fault gets a fresh Line. A fatal assertion leaves the whole test, so a failure to start
    // or configure under the first fault skips the second.
    for (const sim::Fault fault : {sim::Fault::Noise, sim::Fault::Split}) {
        sim::Options options;
        options.gesture = sim::Gesture::Stroke;
        options.fault = fault;
        options.flatOut = true;
        const auto line = Line::start(options);
        ASSERT_TRUE(line);
        ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);
        const RunResult result = bounded([&] { return line->device->run(line->untilFinished()); });
        EXPECT_EQ(result.end, RunEnd::SourceFinished) << result.message;
        EXPECT_EQ(line->touches, expectedTouches(sim::gestureReports(sim::Gesture::Stroke)))
            << "fault " << static_cast<int>(fault);
    }
}

TEST(EndToEndRunTest, TwoDevicesInOneProcessStayApart) {
    sim::Options tap;
    tap.gesture = sim::Gesture::Tap;
    sim::Options circle;
    circle.gesture = sim::Gesture::Circle;
    const auto first = Line::start(tap);
    const auto second = Line::start(circle);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->simulator->devicePath(), second->simulator->devicePath());

    // Both handshakes and both runs at once, each on its own thread.
    const auto session = [](Line *line) {
        // Runs off the test's main thread, so a failed configure is returned as a result and shows
        // up in the checks on the main thread.
        if (line->device->configure(builtModule().config()) != 0) {
            return RunResult{RunEnd::EnableFailed, "not configured"};
        }
        return line->device->run(line->untilFinished());
    };
    // Started without a wait so that it overlaps the second session. Its time limit comes later,
    // when bounded() waits on get().
    auto firstRun = std::async(std::launch::async, session, first.get());
    const RunResult secondResult = bounded([&] { return session(second.get()); });
    const RunResult firstResult = bounded([&] { return firstRun.get(); });

    EXPECT_EQ(firstResult.end, RunEnd::SourceFinished) << firstResult.message;
    EXPECT_EQ(secondResult.end, RunEnd::SourceFinished) << secondResult.message;
    EXPECT_EQ(first->touches, expectedTouches(sim::gestureReports(sim::Gesture::Tap)));
    EXPECT_EQ(second->touches, expectedTouches(sim::gestureReports(sim::Gesture::Circle)));
}

TEST(EndToEndRunTest, VanishedLineEndsTheRunWithTheDeviceAndTheReason) {
    sim::Options options;
    options.gesture = sim::Gesture::Circle;
    options.fault = sim::Fault::Hangup;
    // Must match the three touches kept from the expected list below.
    options.hangupAfterReports = 3;
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);

    // No sourceFinished: only the hang-up itself may end this run.
    RunOptions run;
    const RunResult result = bounded([&] { return line->device->run(run); }, 10s);
    EXPECT_EQ(result.end, RunEnd::LineLost);
    // A starts-with check: rfind from position 0 can match only at the front. The text after the
    // prefix is left open.
    EXPECT_EQ(result.message.rfind(line->simulator->devicePath() + ": line lost: ", 0), 0u) << result.message;
    std::vector<Touch> firstThree = expectedTouches(sim::gestureReports(sim::Gesture::Circle));
    firstThree.resize(3);
    // Reports that arrived before the hang-up must still be delivered, in full and in order.
    EXPECT_EQ(line->touches, firstThree);
    EXPECT_EQ(line->device->port().handle, -1);
}

TEST(EndToEndRunTest, StopRequestEndsTheRunThroughTheDisableSlot) {
    const sim::Options options = testing::quietController();  // configured, then silent
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);
    std::vector<std::string> calls;
    // Installed after configure(), so the opening and closing done there are not in the list.
    // Other kinds of trace entry are ignored.
    line->device->setTrace([&calls](const TraceEntry &entry) {
        if (entry.kind == TraceKind::Control) {
            calls.push_back("control " + std::to_string(entry.controlCode));
        } else if (entry.kind == TraceKind::Opened || entry.kind == TraceKind::Closed) {
            calls.push_back(entry.kind == TraceKind::Opened ? "open" : "close");
        }
    });
    // Requested before the run begins: the request must not be lost, yet the run still has to open
    // the port and close it again.
    line->device->requestStop();
    const RunResult result = bounded([&] { return line->device->run(RunOptions{}); }, 10s);
    EXPECT_EQ(result.end, RunEnd::Stopped);
    const std::vector<std::string> expected = {"open", "control 0", "control 2", "close"};
    EXPECT_EQ(calls, expected) << "enable, then disable: drain and close";
    EXPECT_TRUE(line->touches.empty());
}

TEST(EndToEndRunTest, DurationEndsAQuietRun) {
    const sim::Options options = testing::quietController();
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);
    RunOptions run;
    // Shorter than the default read timeout of 100 ms. The test checks the reason for ending, not
    // how long the run took, beyond the 10 s bound.
    run.duration = 50ms;
    const RunResult result = bounded([&] { return line->device->run(run); }, 10s);
    EXPECT_EQ(result.end, RunEnd::DurationElapsed);
    EXPECT_TRUE(line->touches.empty());
}

TEST(EndToEndRunTest, EventLimitStopsAfterExactlyThatMany) {
    sim::Options options;
    options.gesture = sim::Gesture::Circle;
    options.flatOut = true;  // many reports per read: the limit must cut inside a run
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);
    // The finished check stays in place as a fallback: if the limit were ignored, the run would
    // end with SourceFinished and fail the test promptly.
    RunOptions run = line->untilFinished();
    run.maxEvents = 2;
    const RunResult result = bounded([&] { return line->device->run(run); });
    EXPECT_EQ(result.end, RunEnd::EventLimit);
    std::vector<Touch> firstTwo = expectedTouches(sim::gestureReports(sim::Gesture::Circle));
    firstTwo.resize(2);
    EXPECT_EQ(line->touches, firstTwo);
}

TEST(EndToEndRunTest, SecondInstanceOnAHeldDeviceFailsCleanly) {
    const sim::Options options = testing::quietController();
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);

    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
    line->device->setTrace([&](const TraceEntry &entry) {
        if (entry.kind == TraceKind::Opened) {
            // Setting the flag under the mutex closes the gap between the waiter's check and its
            // sleep, so the wake-up cannot be missed.
            const std::lock_guard lock(mutex);
            isOpen = true;
            opened.notify_all();
        }
    });
    auto running = std::async(std::launch::async, [&] { return line->device->run(RunOptions{}); });
    {
        std::unique_lock lock(mutex);
        // The flag covers an open that happens before this wait starts, as well as spurious
        // wake-ups. Only after this point is the device known to be held.
        ASSERT_TRUE(opened.wait_for(lock, 10s, [&] { return isOpen; }));
    }

    const auto intruder = TtyDevice::create(line->simulator->devicePath(), 50);
    std::vector<std::string> log;
    // Starts at 0, the success value, so the expected 1 must come from the intruder's configure().
    int32_t configured = 0;
    {
        const ScopedLogRoute capture([&log](std::string_view text) { log.emplace_back(text); });
        configured = intruder->configure(builtModule().config());
    }
    EXPECT_EQ(configured, 1);
    // The path and the reason are found here; the two driver lines below name neither.
    EXPECT_EQ(intruder->openFailure(),
              line->simulator->devicePath() + ": Device or resource busy (another program holds it)");
    const std::vector<std::string> driverLines = {"ELO: Failed to open EloTouch device. \n",
                                                  "ELO: Failed to Enable EloTouch device \n"};
    EXPECT_EQ(log, driverLines);

    line->device->requestStop();
    // Waiting with a limit first keeps get() from blocking forever if the stop request has no
    // effect.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get().end, RunEnd::Stopped);
}

TEST(EndToEndReplayTest, ReplayOfALiveRunGivesTheSameEventsAtTheSameTimes) {
    sim::Options options;
    options.gesture = sim::Gesture::Stroke;
    options.fault = sim::Fault::Split;
    const auto line = Line::start(options);
    ASSERT_TRUE(line);
    ASSERT_EQ(bounded([&] { return line->device->configure(builtModule().config()); }), 0);
    ASSERT_EQ(bounded([&] { return line->device->run(line->untilFinished()); }).end, RunEnd::SourceFinished);
    ASSERT_FALSE(line->touches.empty());

    // Through a file, as --record and --replay go.
    std::vector<uint8_t> file = encodeRecordingHeader();
    // Each run is written with its own timestamp and boundaries, so the replay sees the stream cut
    // up as the live run did.
    for (const RecordedRun &run : line->runs) {
        appendRecordedRun(file, run.micros, run.bytes);
    }
    const ParsedRecording recording = parseRecording(file);
    ASSERT_FALSE(recording.error) << recording.error->message();

    const auto replay = ReplayDevice::create();
    std::vector<Touch> touches;
    std::vector<uint64_t> times;
    replay->setEventHandler([&](const TouchEvent &event, uint64_t micros) {
        touches.push_back(Touch{event.type, event.code, event.x, event.y, event.touching});
        times.push_back(micros);
    });
    std::vector<std::string> log;
    {
        const ScopedLogRoute capture([&log](std::string_view text) { log.emplace_back(text); });
        ASSERT_EQ(replay->configure(builtModule().config()), 0);
    }
    EXPECT_TRUE(log.empty()) << "the in-memory controller configures silently";
    const RunResult result = replay->replay(recording.runs, RunOptions{});
    EXPECT_EQ(result.end, RunEnd::SourceFinished);
    EXPECT_EQ(touches, line->touches);
    // Exact equality holds only if the replay takes its times from the recording and not from a
    // clock.
    EXPECT_EQ(times, line->times);
    EXPECT_EQ(replay->port().handle, -1);
}

TEST(EndToEndReplayTest, InMemoryControllerAnswersTheWholeHandshake) {
    const auto replay = ReplayDevice::create();
    ASSERT_EQ(replay->configure(builtModule().config()), 0);
    // Acknowledge request, reset, acknowledge request, 'M', emulate: each sent once.
    std::vector<uint8_t> expected;
    for (const std::vector<uint8_t> &body :
         std::vector<std::vector<uint8_t>>{{'a', 0, 0, 0, 0, 0, 0, 0},
                                           {'R', 0, 0, 0, 0, 0, 0, 0},
                                           {'a', 0, 0, 0, 0, 0, 0, 0},
                                           {'M', 0, 7, 0, 0, 0, 0, 0},
                                           {'E', '1', '4', 0, 0, 0, 0, 0}}) {
        const std::vector<uint8_t> packet = packetOf(body);
        expected.insert(expected.end(), packet.begin(), packet.end());
    }
    // Compares the whole stream, five packets of ten bytes, so an extra, missing or reordered
    // request fails. For example, the 'M' packet ends in 0x53: 0xFF + 0x4D + 0x07 is 0x153, cut to
    // one byte.
    EXPECT_EQ(replay->written(), expected);
}

TEST(EndToEndReplayTest, ReplayStopsAtTheEventLimitAndTheDuration) {
    // Only x varies. It is cut to one byte with a zero after it, so the helper suits values up to
    // 255.
    const auto report = [](uint16_t x) {
        return packetOf({'T', 0x00, static_cast<uint8_t>(x), 0, 0x00, 0x08, 0, 0});
    };
    std::vector<RecordedRun> runs;
    for (uint16_t i = 0; i < 4; ++i) {
        // Gives x 10, 11, 12 and 13 at 0, 1000, 2000 and 3000 microseconds.
        runs.push_back(RecordedRun{uint64_t{i} * 1000, report(static_cast<uint16_t>(10 + i))});
    }
    // A maxEvents of 0 means no limit. With 1500us the runs at 0 and 1000 are delivered and the
    // one at 2000 is too late. With 3000us the last run falls exactly on the limit and still
    // counts, so the recording ends first.
    const struct {
        uint64_t maxEvents;
        std::optional<std::chrono::microseconds> duration;
        RunEnd end;
        std::vector<uint16_t> xs;
    } cases[] = {
        {0, std::nullopt, RunEnd::SourceFinished, {10, 11, 12, 13}},
        {2, std::nullopt, RunEnd::EventLimit, {10, 11}},
        {0, 1500us, RunEnd::DurationElapsed, {10, 11}},
        {0, 3000us, RunEnd::SourceFinished, {10, 11, 12, 13}},
    };
    for (const auto &row : cases) {
        // A new device for each row, so no count or state carries over from the row before.
        const auto replay = ReplayDevice::create();
        std::vector<uint16_t> xs;
        replay->setEventHandler([&xs](const TouchEvent &event, uint64_t) { xs.push_back(event.x); });
        ASSERT_EQ(replay->configure(builtModule().config()), 0);
        RunOptions options;
        options.maxEvents = row.maxEvents;
        options.duration = row.duration;
        EXPECT_EQ(replay->replay(runs, options).end, row.end) << "limit " << row.maxEvents;
        EXPECT_EQ(xs, row.xs) << "limit " << row.maxEvents;
    }
}

}  // namespace
}  // namespace elo::runtime
