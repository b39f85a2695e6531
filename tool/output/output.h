// What elo-touch writes: a line per touch event on standard output, and the
// port trace on standard error.
#ifndef ELO_TOOL_OUTPUT_H
#define ELO_TOOL_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"
#include "input_driver.h"
#include "output/stream_monitor.h"
#include "touch/pipeline.h"

namespace elo::tool {

// "t=       12.480 ms  x= 2048  y= 1024  touching" or, as JSON,
// {"t_ms":12.48,"x":2048,"y":1024,"touching":true}. No newline.
std::string formatEvent(const TouchEvent &event, uint64_t micros, bool json);

// An output that could not be written. Thrown by an output of the pipeline;
// the session then ends the run. A reader that went away (EPIPE) is an
// ordinary end.
class OutputError : public std::runtime_error {
public:
    OutputError(const std::string &message, int errorNumber)
        : std::runtime_error(message), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// What a line shows of a sample, fixed for the run.
enum class LineShows {
    // The controller's event as it stands, x and y as the driver gave them: a run whose pipeline
    // changes no point.
    ControllerEvent,
    // The point as the pipeline made it, within 0..4095: a run with an orientation, a
    // calibration (or one a reload may bring) or a filter.
    Point,
};

// The line output of the pipeline: writes each sample's line and flushes it
// at once, so that a reader on a pipe sees every touch as it comes. A line
// that cannot be written throws OutputError ("standard output: ...").
class EventPrinter : public touch::SampleSink {
public:
    EventPrinter(std::FILE *out, bool json, LineShows shows) : out_(out), json_(json), shows_(shows) {}
    void take(const touch::TouchSample &sample) override;

private:
    std::FILE *out_;
    bool json_;
    LineShows shows_;
};

// Port traffic, one line per packet or run, and after the bytes a mark for
// each packet the tool recognises in them and each run of bytes dropped while
// resynchronising:
//   [    0.210 ms] > 55 61 00 00 00 00 00 00 00 60
//   [    0.210 ms] # sent packet a
//   [  101.442 ms] < 55 41 00 00 00 00 00 00 00 40
//   [  101.442 ms] # packet A ok
//   [  101.460 ms] = control 6
//   [  912.003 ms] < 00 13 55 54 01 00 04 00 0C 00 00 66
//   [  912.003 ms] # dropped 2 bytes (no 'U' 'T' at their start)
//   [  912.003 ms] # report ok
// The handshake moves one byte per port call; consecutive bytes of one
// direction are gathered into a line of up to one packet. The bytes read are
// judged as the driver reads them at that moment: as replies during the
// handshake, as touch reports once streaming (see StreamMonitor).
class TracePrinter {
public:
    explicit TracePrinter(std::FILE *out) : out_(out) {}
    ~TracePrinter() { flush(); }
    TracePrinter(const TracePrinter &) = delete;
    TracePrinter &operator=(const TracePrinter &) = delete;

    void add(const runtime::TraceEntry &entry);
    // Marks what is still open (a run of dropped bytes) and writes the
    // gathered bytes.
    void flush();
    // The driver is about to run the handshake on a newly opened port.
    void beginHandshake();
    // The port is about to stream touch reports.
    void beginStreaming();

private:
    void line(uint64_t micros, const std::string &text);
    void writePending();
    void mark(uint64_t micros, const std::vector<StreamMark> &marks, const StreamMonitor &monitor, bool sent);
    std::FILE *out_;
    runtime::TraceKind pendingKind_ = runtime::TraceKind::Written;
    uint64_t pendingMicros_ = 0;
    uint64_t lastMicros_ = 0;
    std::vector<uint8_t> pending_;
    StreamMonitor received_{StreamView::Replies};
    StreamMonitor sent_{StreamView::Replies};
};

}  // namespace elo::tool

#endif  // ELO_TOOL_OUTPUT_H
