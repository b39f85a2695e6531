// What the line fault tests share: the touches a host must see for the
// reports put on the line, the streams (a flood of garbage with reports
// inside it), the process's open descriptors, and the loaded module.
#ifndef ELO_TESTS_LINE_FAULTS_LINE_FAULT_SUPPORT_H
#define ELO_TESTS_LINE_FAULTS_LINE_FAULT_SUPPORT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input_driver.h"
#include "line/far_end.h"
#include "module_loader.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {

inline constexpr const char *kTool = ELO_TOOL_PATH;

// Long enough that a read which missed the fault is plain to see: a host that
// noticed it ends well within one read timeout.
inline constexpr int kReadTimeoutMs = 3000;
inline constexpr auto kReadTimeout = std::chrono::milliseconds(kReadTimeoutMs);

// A far end playing `script`, or nullptr after a test failure naming why.
std::unique_ptr<FarEnd> startFarEnd(const FarEndScript &script = FarEndScript{});

// The touch a host must make of a report: y turned over within 4096,
// contact while status bit 2 is clear.
Touch touchOf(const sim::Report &report);
std::vector<Touch> touchesOf(const std::vector<sim::Report> &reports);
Touch touchOf(const TouchEvent &event);

// Reports with values from all over their fields, status bit 2 both ways.
std::vector<sim::Report> randomReports(std::size_t count, uint32_t seed);
// The reports on the line back to back.
std::vector<uint8_t> lineBytesOf(const std::vector<sim::Report> &reports);

// A flood: the reports, each after a run of garbage, and garbage after the
// last. The garbage is hostile (lead bytes, 'T' bytes, whole acknowledge
// packets, anything) but never has a 'U' directly followed by a 'T', so the
// reports are exactly the touches that it holds.
std::vector<uint8_t> floodBytesOf(const std::vector<sim::Report> &reports, std::size_t garbageBytes,
                                  uint32_t seed);

// The process's open descriptors: number -> what it points at.
using Descriptors = std::map<int, std::string>;
Descriptors openDescriptors();
// The descriptors of `after` that `before` did not have, one line each.
std::vector<std::string> newDescriptors(const Descriptors &before, const Descriptors &after);

// The number of complete lines of a text.
std::size_t lineCount(const std::string &text);

// Milliseconds between two instants, for messages.
long long millisBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace elo::testing

#endif  // ELO_TESTS_LINE_FAULTS_LINE_FAULT_SUPPORT_H
