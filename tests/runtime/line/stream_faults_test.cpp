// The line failing once the controller streams: the far end vanishing, a
// flood of garbage at full rate with reports inside it, and a stop signal.
// Every report that reached the host before the fault must come out of it,
// and none that was not on the line.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "line/far_end.h"
#include "line/line_fault_support.h"
#include "tty_device.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A device of the runtime in this process that keeps every touch it gets.
struct Host {
    std::unique_ptr<runtime::TtyDevice> device;
    std::vector<Touch> touches;  // written by the run's thread, read after it
    std::size_t bytesRead = 0;

    explicit Host(const std::string &path) : device(runtime::TtyDevice::create(path, kReadTimeoutMs)) {
        device->setEventHandler(
            [this](const TouchEvent &event, uint64_t) { touches.push_back(touchOf(event)); });
    }

    bool configure() {
        auto configuring =
            std::async(std::launch::async, [this] { return device->configure(builtModule().config()); });
        return configuring.wait_for(30s) == std::future_status::ready && configuring.get() == 0;
    }

    runtime::RunOptions counting() {
        runtime::RunOptions options;
        options.onRun = [this](uint64_t, std::span<const uint8_t> bytes) { bytesRead += bytes.size(); };
        return options;
    }
};

// elo-touch streaming the far end's line as JSON lines, the controller's points as sent, once it
// has opened the line the second time, to stream; nothing when it never does.
std::unique_ptr<Child> startStreaming(const FarEnd &farEnd, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"--device", farEnd.devicePath(), "--json", "--raw"};
    args.insert(args.end(), more.begin(), more.end());
    std::unique_ptr<Child> child = Child::spawn(kTool, args);
    if (!farEnd.waitOpens(2, 30s)) {
        ADD_FAILURE() << "the tool never opened the line to stream";
        return nullptr;
    }
    return child;
}

// A stream that ended as it should: exit 0, nothing on standard error, every report on the line
// printed and none other, and the terminal released for the next program.
void expectEveryReportPrintedAndTheLineReleased(const ChildResult &result,
                                                const std::vector<sim::Report> &reports,
                                                const FarEnd &farEnd) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(touchesOfJson(result.out), touchesOf(reports));
    EXPECT_EQ(farEnd.exclusive(), std::optional<bool>(false)) << "the terminal is released";
}

TEST(StreamHangUpTest, RuntimeKeepsEveryReportReadBeforeTheLineWentAwayAndLeavesNoDescriptor) {
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    builtModule();
    const Descriptors before = openDescriptors();
    ASSERT_EQ(std::count_if(before.begin(), before.end(),
                            [&](const auto &entry) { return entry.second == farEnd->devicePath(); }),
              1)
        << "the far end's own side of the line is among the descriptors looked at";
    {
        Host host(farEnd->devicePath());
        ASSERT_TRUE(host.configure());
        auto running = std::async(std::launch::async, [&] { return host.device->run(host.counting()); });
        ASSERT_TRUE(farEnd->waitOpens(2, 10s)) << "the run never opened the line";

        // Three reports and the first four bytes of a fourth, then the line goes.
        const std::vector<sim::Report> reports = randomReports(4, 3);
        std::vector<uint8_t> bytes = lineBytesOf(reports);
        bytes.resize(bytes.size() - 6);
        farEnd->send(bytes);
        farEnd->hangUpWhenDrained();
        ASSERT_TRUE(farEnd->waitHungUp(10s));
        const Clock::time_point hungUp = *farEnd->hungUpAt();
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the run did not see the hang-up";
        const Clock::time_point ended = Clock::now();

        const runtime::RunResult result = running.get();
        EXPECT_EQ(result.end, runtime::RunEnd::LineLost);
        EXPECT_EQ(result.message.rfind(farEnd->devicePath() + ": line lost: ", 0), 0u) << result.message;
        EXPECT_EQ(host.bytesRead, bytes.size());
        EXPECT_EQ(host.touches, touchesOf({reports.begin(), reports.begin() + 3}));
        EXPECT_EQ(host.device->port().handle, -1) << "closed through the disable slot";
        EXPECT_LT(ended - hungUp, kReadTimeout) << millisBetween(hungUp, ended) << " ms after the hang-up";
    }
    EXPECT_EQ(newDescriptors(before, openDescriptors()), std::vector<std::string>{});
}

// 1 MiB of garbage with 10 000 reports in it, written as fast as the
// terminal takes it.
constexpr std::size_t kFloodReports = 10000;
constexpr std::size_t kFloodGarbage = std::size_t{1} << 20;

TEST(FloodTest, RuntimeDecodesEveryReportInAFloodAndInventsNone) {
    const std::vector<sim::Report> reports = randomReports(kFloodReports, 7);
    const std::vector<uint8_t> bytes = floodBytesOf(reports, kFloodGarbage, 11);
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    builtModule();
    const Descriptors before = openDescriptors();
    {
        Host host(farEnd->devicePath());
        ASSERT_TRUE(host.configure());
        std::atomic<bool> allRead{false};
        Clock::time_point started{};
        auto feeding = std::async(std::launch::async, [&] {
            if (!farEnd->waitOpens(2, 10s)) {
                return false;
            }
            started = Clock::now();
            farEnd->send(bytes);
            const bool drained = farEnd->waitDrained(120s);
            allRead = true;
            return drained;
        });
        runtime::RunOptions options = host.counting();
        options.sourceFinished = [&allRead] { return allRead.load(); };
        auto running = std::async(std::launch::async, [&] { return host.device->run(options); });
        ASSERT_EQ(running.wait_for(180s), std::future_status::ready);
        const Clock::time_point ended = Clock::now();
        EXPECT_TRUE(feeding.get()) << "the host did not read the whole flood";
        EXPECT_EQ(running.get().end, runtime::RunEnd::SourceFinished);

        EXPECT_EQ(host.bytesRead, bytes.size());
        EXPECT_EQ(host.touches.size(), reports.size());
        EXPECT_EQ(host.touches, touchesOf(reports));
        const double seconds = std::chrono::duration<double>(ended - started).count();
        RecordProperty("flood_bytes", std::to_string(bytes.size()));
        RecordProperty("flood_megabytes_per_second",
                       std::to_string(static_cast<double>(bytes.size()) / seconds / 1e6));
    }
    EXPECT_EQ(newDescriptors(before, openDescriptors()), std::vector<std::string>{});
}

TEST(FloodTest, ToolKeepsUpWithAFloodAndPrintsEveryReport) {
    const std::vector<sim::Report> reports = randomReports(kFloodReports, 21);
    const std::vector<uint8_t> bytes = floodBytesOf(reports, kFloodGarbage, 23);
    const auto farEnd = startFarEnd();
    ASSERT_TRUE(farEnd);
    // --count ends the run at the last report: a lost report would leave the
    // tool waiting, an invented one would show in the events.
    const auto child = startStreaming(*farEnd, {"--count", std::to_string(reports.size())});
    ASSERT_TRUE(child);
    farEnd->send(bytes);
    const ChildResult result = child->finish(180s);
    ASSERT_FALSE(result.timedOut) << lineCount(result.out) << " of " << reports.size() << " events printed";
    EXPECT_EQ(touchesOfJson(result.out).size(), reports.size());
    expectEveryReportPrintedAndTheLineReleased(result, reports, *farEnd);
}

TEST(StreamSignalTest, StopSignalKeepsEveryReportReadAndReleasesTheLine) {
    for (const int signalNumber : kStopSignals) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        const auto farEnd = startFarEnd();
        ASSERT_TRUE(farEnd);
        const auto child = startStreaming(*farEnd);
        ASSERT_TRUE(child);
        const std::vector<sim::Report> reports = randomReports(5, static_cast<uint32_t>(signalNumber));
        farEnd->send(lineBytesOf(reports));
        ASSERT_TRUE(child->waitFor(
            [&](const std::string &out, const std::string &) { return lineCount(out) >= reports.size(); },
            20s));
        const Clock::time_point signalled = Clock::now();
        child->sendSignal(signalNumber);
        const ChildResult result = child->finish(2 * kReadTimeout);
        const Clock::time_point ended = Clock::now();
        ASSERT_FALSE(result.timedOut);
        EXPECT_LT(ended - signalled, kReadTimeout)
            << millisBetween(signalled, ended) << " ms after the signal";
        expectEveryReportPrintedAndTheLineReleased(result, reports, *farEnd);
    }
}

// Reports that stand complete in the host's input queue when the signal
// comes have reached the host: the tool is held stopped while they arrive,
// so that the signal finds them there unread.
TEST(StreamSignalTest, StopSignalStillPrintsReportsWaitingOnTheHostsLine) {
    for (const int signalNumber : kStopSignals) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        const auto farEnd = startFarEnd();
        ASSERT_TRUE(farEnd);
        const auto child = startStreaming(*farEnd);
        ASSERT_TRUE(child);
        const std::vector<sim::Report> reports = randomReports(5, 40 + static_cast<uint32_t>(signalNumber));
        farEnd->send(lineBytesOf({reports.front()}));
        ASSERT_TRUE(child->waitFor(
            [](const std::string &out, const std::string &) { return lineCount(out) >= 1; }, 20s));

        child->sendSignal(SIGSTOP);
        ASSERT_TRUE(child->waitStopped(10s));
        const std::vector<uint8_t> waiting = lineBytesOf({reports.begin() + 1, reports.end()});
        farEnd->send(waiting);
        ASSERT_TRUE(farEnd->waitUnreadByHost(static_cast<int>(waiting.size()), 10s));
        child->sendSignal(signalNumber);
        child->sendSignal(SIGCONT);

        const ChildResult result = child->finish(2 * kReadTimeout);
        ASSERT_FALSE(result.timedOut);
        expectEveryReportPrintedAndTheLineReleased(result, reports, *farEnd);
    }
}

}  // namespace
}  // namespace elo::testing
