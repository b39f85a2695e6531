// A fake host for driver tests: a scripted serial port that records every
// call in order, a log that collects ErrorF lines, a recording event sink, and
// a small controller model that answers packets as a real controller would.
#ifndef ELO_TESTS_FAKE_HOST_H
#define ELO_TESTS_FAKE_HOST_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input_driver.h"

namespace elo::testing {

using Packet = std::array<uint8_t, 10>;
using Body = std::array<uint8_t, 8>;

// A packet as the controller puts it on the line: lead, body, checksum.
Packet makePacket(const Body &body);
// A reply whose letter is `letter` and whose other body bytes are zero.
Packet makeReply(uint8_t letter);
// A touch report with the given status, x and raw y.
Packet makeReport(uint8_t status, uint16_t x, uint16_t rawY);

// One scripted outcome of the port's read: a byte, or a failure (no byte).
struct ReadItem {
    bool ok;
    uint8_t byte;
};

// Answers every complete packet written to the port: 'a', 'M' and 'E' with an
// acknowledge, 'R' with nothing. `answers` overrides the answer to the n-th
// packet (counting from 0): a reply letter, or nullopt for silence.
struct ControllerModel {
    std::map<int, std::optional<uint8_t>> answers;
    int packetsSeen = 0;
};

// A scripted serial port. Every call is appended to *trace as one line:
//   "open", "close", "control 0 8N1,9600", "control 2", "control 6",
//   "write 55", "read 41", "read fail"
// When the read script is empty, read fails, as a port does on a timeout.
class FakePort {
public:
    explicit FakePort(std::vector<std::string> *trace);
    FakePort(const FakePort &) = delete;
    FakePort &operator=(const FakePort &) = delete;

    SerialPort port{};
    SerialPortOps ops{};

    int openResult = 0;
    bool openSetsHandle = true;  // false: open "succeeds" but leaves handle at -1
    int32_t openHandle = 3;
    int writeResult = 0;
    int countLeftByPort = 7;  // what the port leaves in *count after each call
    std::deque<ReadItem> reads;
    std::optional<ControllerModel> controller;
    // Called with the packet's index and bytes after each complete packet written.
    std::function<void(int, const Packet &)> onPacket;

    int badCounts = 0;  // read and write calls entered with *count other than 1
    std::vector<uint8_t> written;
    std::vector<std::string> *trace;

    void queueBytes(const std::vector<uint8_t> &bytes);
    void queuePacket(const Packet &packet);
    void queueFailure();

private:
    static FakePort &of(SerialPort *port);
    static int fakeOpen(SerialPort *port);
    static int fakeClose(SerialPort *port);
    static int fakeControl(SerialPort *port, int code, const void *arg);
    static int fakeHostOp(SerialPort *port);
    static int fakeRead(SerialPort *port, int *count, uint8_t *byte);
    static int fakeWrite(SerialPort *port, int *count, const uint8_t *byte);

    void packetWritten(const Packet &packet);
    std::vector<uint8_t> pendingPacket_;
    int packetIndex_ = 0;
};

// A whole host: one record, its port and ring, the log and the events. While
// it lives, ErrorF and dovDelay on this thread land in it.
class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    std::vector<std::string> trace;  // the port's calls and "delay N" lines, in order
    FakePort fake{&trace};
    ByteRing ring{};
    InputDriverRecord record{};
    std::vector<std::string> log;
    std::vector<TouchEvent> events;

    // eloConfig with the recording sink.
    int32_t config();
    // The record's processRawEvents slot with these bytes.
    int32_t feed(const std::vector<uint8_t> &bytes);
    int32_t feed(const uint8_t *bytes, int32_t count);

    // The trace with each run of writes shown as "packet X" (X the letter of a
    // well-formed packet) or "write 55 61 ..." and each run of reads as
    // "reads N" or "reads N fail" (N bytes, then a failed read).
    std::vector<std::string> condensedTrace() const;

    // Puts the ring's positions at `index` with nothing held.
    void placeRing(std::size_t index);
    std::size_t readIndex() const;
    std::size_t writeIndex() const;
    // The bytes the ring holds, oldest first.
    std::vector<uint8_t> heldBytes() const;

    static int32_t recordingSink(InputDriverRecord *record, const TouchEvent *event);
    static FakeHost &of(InputDriverRecord *record);

private:
    FakeHost *previous_;
};

// The lines the driver logs.
inline constexpr const char *kOpenFailedLine = "ELO: Failed to open EloTouch device. \n";
inline constexpr const char *kEnableFailedLine = "ELO: Failed to Enable EloTouch device \n";
inline constexpr const char *kControlClosedLine = "ELO: Control access on disabled device \n";
inline constexpr const char *kBadAckLine =
    "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response. \n";
inline constexpr const char *kBadAckAfterResetLine =
    "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after reset. \n";
inline constexpr const char *kBadAckAfterEmulateLine =
    "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after Emulate command. \n";

}  // namespace elo::testing

// TouchEvent is the host's plain C record: give it equality and printing for
// the tests' expectations.
bool operator==(const TouchEvent &a, const TouchEvent &b);
void PrintTo(const TouchEvent &event, std::ostream *os);

#endif  // ELO_TESTS_FAKE_HOST_H
