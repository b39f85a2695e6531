// The run loop beside the bytes: the wake-ups a stage asks for, the run's
// clock, and a handler that throws. The far end is the tests' own controller;
// the replay device plays the recorded runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"
#include "line/far_end.h"
#include "line/line_fault_support.h"
#include "replay_device.h"
#include "tty_device.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A device on the far end, configured, with its touches and their times.
struct Line {
    std::unique_ptr<FarEnd> farEnd;
    std::unique_ptr<runtime::TtyDevice> device;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> eventTimes;  // written by the run's thread

    bool start() {
        farEnd = startFarEnd();
        if (!farEnd) {
            return false;
        }
        device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
        device->setEventHandler([this](const TouchEvent &, uint64_t micros) {
            const std::lock_guard lock(mutex);
            eventTimes.push_back(micros);
            changed.notify_all();
        });
        auto configuring =
            std::async(std::launch::async, [this] { return device->configure(builtModule().config()); });
        return configuring.wait_for(30s) == std::future_status::ready && configuring.get() == 0;
    }

    // Waits until `ready` holds under the lock, or the timeout.
    template <typename Ready>
    bool waitUntil(Ready ready, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, ready);
    }
};

TEST(RunLoopWakeTest, TheLoopWakesWhenAStageAsksAndNotAtAllWhileNothingIsHeld) {
    Line line;
    ASSERT_TRUE(line.start());
    constexpr uint64_t kWakeAt = 150'000;
    std::optional<uint64_t> wakeAt = kWakeAt;  // the run's thread's own
    std::vector<uint64_t> woken;
    int queries = 0;
    runtime::RunOptions options;
    options.nextWake = [&] {
        const std::lock_guard lock(line.mutex);
        ++queries;
        return wakeAt;
    };
    options.onWake = [&](uint64_t micros) {
        const std::lock_guard lock(line.mutex);
        woken.push_back(micros);
        wakeAt.reset();
        line.changed.notify_all();
    };
    const Clock::time_point started = Clock::now();
    auto running = std::async(std::launch::async, [&] { return line.device->run(options); });

    ASSERT_TRUE(line.waitUntil([&] { return !woken.empty(); }, 10s)) << "never woken, and no byte came";
    const auto wokenAfter = Clock::now() - started;
    int queriesWhenWoken = 0;
    {
        const std::lock_guard lock(line.mutex);
        queriesWhenWoken = queries;
        ASSERT_EQ(woken.size(), 1u);
        EXPECT_GE(woken[0], kWakeAt) << "not before the time asked for";
    }
    EXPECT_GE(wokenAfter, std::chrono::microseconds(kWakeAt));
    EXPECT_LT(wokenAfter, 5s);

    // Nothing is held now: the idle loop must not come round again. Any
    // wake-up would ask the query once more; give it a while to.
    EXPECT_FALSE(line.waitUntil([&] { return queries > queriesWhenWoken + 1; }, 300ms))
        << queries - queriesWhenWoken << " idle rounds with nothing held";

    // A byte still wakes it at once.
    line.farEnd->send(lineBytesOf(randomReports(1, 5)));
    EXPECT_TRUE(line.waitUntil([&] { return !line.eventTimes.empty(); }, 10s));
    line.device->requestStop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get().end, runtime::RunEnd::Stopped);
    EXPECT_EQ(woken.size(), 1u);
}

// A loop that comes late to a wake-up (here its own handler held it up, as a busy host does) finds
// the next report already waiting: the report is read first, timed before the wake-up, so a stage
// holding a spike judges it by the report that came, not by the time the host was away.
TEST(RunLoopWakeTest, BytesWaitingWhenTheLoopComesLateToAWakeUpComeFirst) {
    Line line;
    ASSERT_TRUE(line.start());
    struct Call {
        const char *what;
        uint64_t micros;
    };
    std::vector<Call> calls;  // the run's thread's own until it has ended
    std::optional<uint64_t> wakeAt;
    const std::vector<uint8_t> second = lineBytesOf(randomReports(1, 21));
    runtime::RunOptions options;
    options.onRun = [&](uint64_t micros, std::span<const uint8_t>) {
        calls.push_back({"run", micros});
        if (calls.size() == 1) {
            // Due a moment after the first report; the host is away until the second is waiting.
            wakeAt = micros + 1;
            line.farEnd->send(second);
            EXPECT_TRUE(line.farEnd->waitUnreadByHost(static_cast<int>(second.size()), 10s));
        }
    };
    options.nextWake = [&] { return wakeAt; };
    options.onWake = [&](uint64_t micros) {
        calls.push_back({"wake", micros});
        wakeAt.reset();
        line.device->requestStop();
    };
    auto running = std::async(std::launch::async, [&] { return line.device->run(options); });
    ASSERT_TRUE(line.farEnd->waitOpens(2, 10s));
    line.farEnd->send(lineBytesOf(randomReports(1, 20)));
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(running.get().end, runtime::RunEnd::Stopped);

    ASSERT_EQ(calls.size(), 3u);
    const std::vector<std::string> order = {calls[0].what, calls[1].what, calls[2].what};
    EXPECT_EQ(order, (std::vector<std::string>{"run", "run", "wake"}));
    const uint64_t due = calls[0].micros + 1;
    EXPECT_LT(calls[1].micros, due) << "the waiting report is timed before the wake-up";
    EXPECT_GE(calls[1].micros, calls[0].micros) << "the times never go back";
    EXPECT_GE(calls[2].micros, due);
}

TEST(RunLoopWakeTest, TheRunsTimesCountFromItsEpoch) {
    Line line;
    ASSERT_TRUE(line.start());
    runtime::RunOptions options;
    const Clock::time_point epoch = Clock::now() - 10s;  // a run that began ten seconds ago
    options.epoch = epoch;
    uint64_t seenAt = 0;
    options.onRun = [&](uint64_t micros, std::span<const uint8_t>) { seenAt = micros; };
    auto running = std::async(std::launch::async, [&] { return line.device->run(options); });
    ASSERT_TRUE(line.farEnd->waitOpens(2, 10s));
    line.farEnd->send(lineBytesOf(randomReports(1, 9)));
    ASSERT_TRUE(line.waitUntil([&] { return !line.eventTimes.empty(); }, 10s));
    const uint64_t upper = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count());
    line.device->requestStop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const std::lock_guard lock(line.mutex);
    EXPECT_GE(line.eventTimes[0], 10'000'000u);
    EXPECT_LE(line.eventTimes[0], upper);
    EXPECT_EQ(seenAt, line.eventTimes[0]) << "the run and its events on one clock";
}

// Where a throw comes from: each is caught where the module or the run loop
// calls out, and none unwinds through the driver.
enum class Thrower { EventHandler, RunObserver, WakeUp, Trace, SourceFinished };

TEST(HandlerErrorTest, AThrowAnywhereInTheRunEndsItOnceWithTheErrorAndReleasesTheLine) {
    const struct {
        const char *name;
        Thrower thrower;
        // Events the handler saw; for the wake-up, those of the first run of
        // bytes, however the line cut them.
        std::optional<std::size_t> eventsSeen;
    } cases[] = {
        {"event handler", Thrower::EventHandler, 1},
        {"run observer", Thrower::RunObserver, 0},
        {"wake-up", Thrower::WakeUp, std::nullopt},
        {"trace", Thrower::Trace, 0},
        // Asked while the line is idle, which it may be before the first byte or after the last.
        {"finished source", Thrower::SourceFinished, std::nullopt},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const auto farEnd = startFarEnd();
        ASSERT_TRUE(farEnd);
        const auto device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
        std::size_t events = 0;
        device->setEventHandler([&](const TouchEvent &, uint64_t) {
            ++events;
            if (row.thrower == Thrower::EventHandler) {
                throw std::runtime_error("the output broke");
            }
        });
        ASSERT_EQ(device->configure(builtModule().config()), 0);
        runtime::RunOptions options;
        bool asked = false;
        if (row.thrower == Thrower::RunObserver) {
            options.onRun = [](uint64_t, std::span<const uint8_t>) {
                throw std::runtime_error("the output broke");
            };
        }
        if (row.thrower == Thrower::WakeUp) {
            // Due once the first byte has come.
            options.nextWake = [&] { return asked ? std::optional<uint64_t>(0) : std::nullopt; };
            options.onRun = [&](uint64_t, std::span<const uint8_t>) { asked = true; };
            options.onWake = [](uint64_t) { throw std::runtime_error("the output broke"); };
        }
        if (row.thrower == Thrower::SourceFinished) {
            options.sourceFinished = []() -> bool { throw std::runtime_error("the output broke"); };
        }
        if (row.thrower == Thrower::Trace) {
            device->setTrace([](const runtime::TraceEntry &entry) {
                if (entry.kind == runtime::TraceKind::Read) {
                    throw std::runtime_error("the output broke");
                }
            });
        }
        auto running = std::async(std::launch::async, [&] { return device->run(options); });
        ASSERT_TRUE(farEnd->waitOpens(2, 10s));
        farEnd->send(lineBytesOf(randomReports(3, 13)));
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not stop";
        const runtime::RunResult result = running.get();
        EXPECT_EQ(result.end, runtime::RunEnd::HandlerFailed);
        EXPECT_EQ(result.message, "the output broke");
        ASSERT_TRUE(result.error);
        EXPECT_THROW(std::rethrow_exception(result.error), std::runtime_error);
        if (row.eventsSeen) {
            EXPECT_EQ(events, *row.eventsSeen) << "nothing more reaches a handler that failed";
        }
        EXPECT_EQ(device->port().handle, -1) << "closed through the disable slot";
        EXPECT_EQ(farEnd->exclusive(), std::optional<bool>(false)) << "the terminal is released";
    }
}

TEST(HandlerErrorTest, ATraceThatThrowsDuringTheHandshakeFailsTheConfigurationCleanly) {
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    const auto device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
    device->setTrace([](const runtime::TraceEntry &entry) {
        if (entry.kind == runtime::TraceKind::Written) {
            throw std::runtime_error("the trace broke");
        }
    });
    EXPECT_NE(device->configure(builtModule().config()), 0);
    ASSERT_TRUE(device->handlerError());
    EXPECT_THROW(std::rethrow_exception(device->handlerError()), std::runtime_error);
    EXPECT_TRUE(device->stopRequested());
}

TEST(ReplayWakeTest, HeldSamplesAreWokenAtTheirTimesBetweenTheRecordedRuns) {
    const std::vector<uint8_t> report = lineBytesOf(randomReports(1, 17));
    const std::vector<runtime::RecordedRun> runs = {{1000, report}, {5000, report}, {9000, report}};
    const struct {
        std::optional<std::chrono::microseconds> duration;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, {"event 1000", "wake 3000", "event 5000", "wake 8000", "event 9000", "wake 12000"}},
        // The duration ends the replay at 6 ms of recorded time: what is due
        // by then is woken, nothing later.
        {std::chrono::microseconds(6000), {"event 1000", "wake 3000", "event 5000"}},
    };
    for (const auto &row : cases) {
        const auto device = runtime::ReplayDevice::create();
        std::vector<std::string> seen;
        device->setEventHandler(
            [&](const TouchEvent &, uint64_t micros) { seen.push_back("event " + std::to_string(micros)); });
        ASSERT_EQ(device->configure(builtModule().config()), 0);
        std::vector<uint64_t> asks = {3000, 8000, 12000};
        runtime::RunOptions options;
        options.duration = row.duration;
        options.nextWake = [&] { return asks.empty() ? std::nullopt : std::optional(asks.front()); };
        options.onWake = [&](uint64_t micros) {
            seen.push_back("wake " + std::to_string(micros));
            asks.erase(asks.begin());
        };
        device->replay(runs, options);
        EXPECT_EQ(seen, row.expected);
    }
}

}  // namespace
}  // namespace elo::testing
