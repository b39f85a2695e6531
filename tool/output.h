// What elo-touch writes: a line per touch event on standard output, and the
// port trace on standard error.
#ifndef ELO_TOOL_OUTPUT_H
#define ELO_TOOL_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "input_driver.h"

namespace elo::tool {

// "t=       12.480 ms  x= 2048  y= 1024  touching" or, as JSON,
// {"t_ms":12.48,"x":2048,"y":1024,"touching":true}. No newline.
std::string formatEvent(const TouchEvent &event, uint64_t micros, bool json);

// Writes each event line and flushes it at once, so that a reader on a pipe
// sees every touch as it comes.
class EventPrinter {
public:
    EventPrinter(std::FILE *out, bool json) : out_(out), json_(json) {}
    // False once the output could not be written; errorNumber() tells why.
    bool print(const TouchEvent &event, uint64_t micros);
    int errorNumber() const { return errorNumber_; }

private:
    std::FILE *out_;
    bool json_;
    int errorNumber_ = 0;
};

// Port traffic, one line per packet or run:
//   [    0.210 ms] > 55 61 00 00 00 00 00 00 00 60
//   [  101.442 ms] < 55 41 00 00 00 00 00 00 00 40
//   [  101.460 ms] = control 6
// The handshake moves one byte per port call; consecutive bytes of one
// direction are gathered into a line of up to one packet.
class TracePrinter {
public:
    explicit TracePrinter(std::FILE *out) : out_(out) {}
    ~TracePrinter() { flush(); }
    TracePrinter(const TracePrinter &) = delete;
    TracePrinter &operator=(const TracePrinter &) = delete;

    void add(const runtime::TraceEntry &entry);
    void flush();

private:
    void line(uint64_t micros, const std::string &text);
    std::FILE *out_;
    runtime::TraceKind pendingKind_ = runtime::TraceKind::Written;
    uint64_t pendingMicros_ = 0;
    std::vector<uint8_t> pending_;
};

}  // namespace elo::tool

#endif  // ELO_TOOL_OUTPUT_H
