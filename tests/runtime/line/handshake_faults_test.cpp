// The line failing while the controller is being configured: the far end
// vanishing at each step of the handshake, and a stop signal at each step.
// Through the runtime in this process (the log lines, no descriptor left
// behind) and through the built elo-touch (exit code, one line, the terminal
// released, promptly).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "line/far_end.h"
#include "line/line_fault_support.h"
#include "log_route.h"
#include "tty_device.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The handshake's own schedule: up to ten acknowledge attempts after the
// reset, each after a delay of 100 ms, fail at once on a line that is gone.
constexpr auto kAttemptsAfterReset = 10 * 100ms;

const std::string kBadAcknowledge = "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response. \n";
const std::string kBadAfterReset =
    "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after reset. \n";
const std::string kBadAfterEmulate =
    "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after Emulate command. \n";

struct HangUpCase {
    const char *when;
    FarEndScript script;
    // The driver's line for the step that fails; either one of them where
    // the fault may land on either side of a step. "" stands for no line.
    std::vector<std::string> driverLines;
};

FarEndScript hangUpAfter(std::size_t bytes, std::size_t answeredUpTo = SIZE_MAX) {
    FarEndScript script;
    script.answeredUpTo = answeredUpTo;
    script.hangUpAfterBytes = bytes;
    return script;
}

FarEndScript hangUpAfterFirstReply() {
    FarEndScript script;
    script.hangUpAfterFirstReply = true;
    return script;
}

// Every step but the 'M' command names its failure; that one is below.
const std::vector<HangUpCase> kNamedHangUps = {
    {"inside the first acknowledge request", hangUpAfter(5), {kBadAcknowledge}},
    {"after the first acknowledge request, unanswered",
     hangUpAfter(kFirstAcknowledgeEnds, 0),
     {kBadAcknowledge}},
    // Closed at once, the reply may be thrown away before the host reads it.
    {"right after the first reply", hangUpAfterFirstReply(), {kBadAcknowledge, kBadAfterReset}},
    {"after the first reply was read", hangUpAfter(kFirstAcknowledgeEnds), {kBadAfterReset}},
    {"inside the reset", hangUpAfter(15), {kBadAfterReset}},
    {"inside the acknowledge request after the reset", hangUpAfter(25), {kBadAfterReset}},
    {"inside the emulate command", hangUpAfter(45), {kBadAfterEmulate}},
};

const HangUpCase kHangUpInsideModeCommand = {"inside the 'M' command", hangUpAfter(35), {""}};

// How long a host that noticed the fault may take after it: the rest of its
// schedule, plus a margin for a loaded machine.
std::chrono::milliseconds allowance(const HangUpCase &row) {
    const bool attemptsAfterReset =
        std::find(row.driverLines.begin(), row.driverLines.end(), kBadAfterReset) != row.driverLines.end();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        (attemptsAfterReset ? kAttemptsAfterReset : 0ms) + kReadTimeout);
}

// The runtime in this process: eloConfig fails with the step's line, and
// once the device is gone nothing of it stays open.
void checkRuntime(const HangUpCase &row) {
    SCOPED_TRACE(row.when);
    const auto farEnd = startFarEnd(row.script);
    ASSERT_TRUE(farEnd);
    builtModule();
    const Descriptors before = openDescriptors();
    {
        const auto device = runtime::TtyDevice::create(farEnd->devicePath(), kReadTimeoutMs);
        std::vector<std::string> log;
        auto configuring = std::async(std::launch::async, [&] {
            const runtime::ScopedLogRoute capture([&log](std::string_view text) { log.emplace_back(text); });
            return device->configure(builtModule().config());
        });
        ASSERT_TRUE(farEnd->waitHungUp(10s)) << "the far end never hung up";
        const Clock::time_point hungUp = *farEnd->hungUpAt();
        ASSERT_EQ(configuring.wait_for(allowance(row) + 10s), std::future_status::ready);
        const Clock::time_point ended = Clock::now();
        EXPECT_EQ(configuring.get(), 1);
        EXPECT_LT(ended - hungUp, allowance(row)) << millisBetween(hungUp, ended) << " ms after the hang-up";

        ASSERT_LE(log.size(), 1u) << "at most one line per failure";
        const std::string line = log.empty() ? "" : log.front();
        EXPECT_NE(std::find(row.driverLines.begin(), row.driverLines.end(), line), row.driverLines.end())
            << "logged: \"" << line << "\"";
    }
    EXPECT_EQ(newDescriptors(before, openDescriptors()), std::vector<std::string>{});
}

// The built tool: exit code 1, exactly the driver's line, promptly.
void checkTool(const HangUpCase &row) {
    SCOPED_TRACE(row.when);
    const auto farEnd = startFarEnd(row.script);
    ASSERT_TRUE(farEnd);
    const auto child = Child::spawn(
        kTool, {"--device", farEnd->devicePath(), "--read-timeout-ms", std::to_string(kReadTimeoutMs)});
    ASSERT_TRUE(farEnd->waitHungUp(10s)) << "the far end never hung up";
    const Clock::time_point hungUp = *farEnd->hungUpAt();
    const ChildResult result = child->finish(allowance(row) + 10s);
    const Clock::time_point ended = Clock::now();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_LT(ended - hungUp, allowance(row)) << millisBetween(hungUp, ended) << " ms after the hang-up";
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 2u) << "the driver's line and the next step, got:\n" << result.err;
    EXPECT_NE(std::find(row.driverLines.begin(), row.driverLines.end(), lines.front() + "\n"),
              row.driverLines.end())
        << lines.front();
    EXPECT_EQ(lines.back(), doctorStepLine(farEnd->devicePath()));
}

TEST(HandshakeHangUpTest, RuntimeReportsTheFailedStepAndLeavesNoDescriptor) {
    for (const HangUpCase &row : kNamedHangUps) {
        checkRuntime(row);
    }
    // The driver fails the 'M' step without a line of its own.
    checkRuntime(kHangUpInsideModeCommand);
}

TEST(HandshakeHangUpTest, ToolEndsWithTheDriversLineAndExitOne) {
    for (const HangUpCase &row : kNamedHangUps) {
        checkTool(row);
    }
}

TEST(HandshakeHangUpTest, ToolSaysSomethingWhenTheModeCommandStepFails) {
    const HangUpCase row{
        "inside the 'M' command", hangUpAfter(35), {"elo-touch: the controller was not configured\n"}};
    const auto farEnd = startFarEnd(row.script);
    ASSERT_TRUE(farEnd);
    const ChildResult result = runChild(
        kTool, {"--device", farEnd->devicePath(), "--read-timeout-ms", std::to_string(kReadTimeoutMs)}, 20s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 2u) << "the tool's line and the next step, got:\n\"" << result.err << "\"";
    EXPECT_EQ(lines.front().rfind("elo-touch: the controller was not configured", 0), 0u) << result.err;
    EXPECT_EQ(lines.back(), doctorStepLine(farEnd->devicePath()));
}

// The far end answers the whole handshake, then vanishes before the host
// opens the line again to stream: the run cannot begin. (Through the tool the
// hang-up cannot be placed between the two opens, which follow each other at
// once; it lands in the stream, as StreamHangUpTest has it.)
TEST(HandshakeHangUpTest, LineGoneBeforeTheStreamEndsTheRunWithTheReason) {
    const auto farEnd = startFarEnd(FarEndScript{});
    ASSERT_TRUE(farEnd);
    const std::string path = farEnd->devicePath();
    builtModule();
    const Descriptors before = openDescriptors();
    {
        const auto device = runtime::TtyDevice::create(path, kReadTimeoutMs);
        auto configuring =
            std::async(std::launch::async, [&] { return device->configure(builtModule().config()); });
        ASSERT_EQ(configuring.wait_for(30s), std::future_status::ready);
        ASSERT_EQ(configuring.get(), 0);
        farEnd->hangUpWhenDrained();
        ASSERT_TRUE(farEnd->waitHungUp(10s));

        std::vector<std::string> log;
        runtime::RunResult result{};
        {
            const runtime::ScopedLogRoute capture([&log](std::string_view text) { log.emplace_back(text); });
            result = device->run(runtime::RunOptions{});
        }
        EXPECT_EQ(result.end, runtime::RunEnd::EnableFailed);
        EXPECT_EQ(result.message, path + ": No such file or directory");
        EXPECT_EQ(device->port().handle, -1);
        // What elo-touch puts on standard error after this run: the driver's
        // line, which the run does not hold back, and then the message.
        const std::vector<std::string> driverLines = {"ELO: Failed to open EloTouch device. \n"};
        EXPECT_EQ(log, driverLines);
    }
    EXPECT_EQ(newDescriptors(before, openDescriptors()), std::vector<std::string>{});
}

struct SignalCase {
    const char *step;
    std::size_t answeredUpTo;  // the far end falls silent after this byte
    std::size_t signalAfter;   // bytes received when the signal goes
};

// Silent from the step on, with reads that wait ten seconds: only the
// signal can end these handshakes promptly.
TEST(HandshakeSignalTest, StopSignalAtEveryStepAbandonsTheHandshakeWithExitOne) {
    constexpr int kLongReadMs = 10000;
    const SignalCase steps[] = {
        {"first acknowledge request", 0, kFirstAcknowledgeEnds},
        {"acknowledge attempts after the reset", kResetEnds, kSecondAcknowledgeEnds},
        {"'M' command", kSecondAcknowledgeEnds, kModeCommandEnds},
        {"emulate command", kModeCommandEnds, kEmulateCommandEnds},
    };
    for (const int signalNumber : kStopSignals) {
        for (const SignalCase &row : steps) {
            SCOPED_TRACE(std::string(row.step) + ", signal " + std::to_string(signalNumber));
            FarEndScript script;
            script.answeredUpTo = row.answeredUpTo;
            const auto farEnd = startFarEnd(script);
            ASSERT_TRUE(farEnd);
            const auto child = Child::spawn(
                kTool, {"--device", farEnd->devicePath(), "--read-timeout-ms", std::to_string(kLongReadMs)});
            ASSERT_TRUE(farEnd->waitReceived(row.signalAfter, 20s));
            const Clock::time_point signalled = Clock::now();
            child->sendSignal(signalNumber);
            const ChildResult result = child->finish(std::chrono::milliseconds(2 * kLongReadMs));
            const Clock::time_point ended = Clock::now();
            ASSERT_FALSE(result.timedOut) << "the handshake did not notice the signal";
            EXPECT_LT(ended - signalled, std::chrono::milliseconds(kLongReadMs / 2))
                << millisBetween(signalled, ended) << " ms after the signal";
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(result.err,
                      "elo-touch: interrupted during the handshake; the controller was not configured\n");
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(farEnd->exclusive(), std::optional<bool>(false)) << "the terminal is released";
        }
    }
}

}  // namespace
}  // namespace elo::testing
