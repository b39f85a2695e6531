// Internals of the EloTouch driver module, shared between its sources and
// reached by the project's own tests, benchmarks and fuzzers. Nothing here is
// exported from the loadable module.
#ifndef ELO_DRIVER_ELO_INTERNAL_H
#define ELO_DRIVER_ELO_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "input_driver.h"
#include "protocol.h"

namespace elo {

// A reply wait gives up at the first non-lead byte read while hunting as the
// 500th byte or later, and at any byte read while hunting past the 500th.
inline constexpr int kReplyBudget = 500;

// The event every touch report becomes.
inline constexpr uint16_t kEventType = 6;
inline constexpr uint16_t kEventCode = 52;

// The host's receive ring, used as a circle.
inline constexpr int kRingSize = BYTE_RING_SIZE;

inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultFailed = 1;

// Packet exchange: one byte per port call, straight on the record's port.
// The checksum rule is packetChecksum, with the wire facts.
void eloSendPacket(InputDriverRecord *record, const uint8_t body[kBodySize]);
int eloWaitReply(InputDriverRecord *record, uint8_t reply[kBodySize]);

// The configuration handshake, run by eloConfig once the port is enabled.
// port and ops are the ones eloConfig took at its start.
int32_t eloHandshake(InputDriverRecord *record, SerialPort *port, const SerialPortOps *ops);

// The record's enable, disable and control slots.
int32_t eloEnable(InputDriverRecord *record);
int32_t eloDisable(InputDriverRecord *record);
int32_t eloControl(InputDriverRecord *record, int requestCode, const LineRequest *request);

// The record's processRawEvents slot.
int32_t eloProcessRawEvents(InputDriverRecord *record, HostWord hostArg, int32_t byteCount,
                            const uint8_t *bytes);

// Receive ring operations. ringPut, ringPeek and ringTake accept a null ring
// and then do nothing (ringPeek gives 0).
void ringReset(ByteRing *ring);
void ringPut(ByteRing *ring, const uint8_t *bytes, int32_t count);
int32_t ringPeek(const ByteRing *ring, uint8_t *buffer, int32_t n);
void ringTake(ByteRing *ring, uint8_t *buffer, int32_t n);

// Ring arithmetic for the touch path, which counts in ring indexes (0 to
// 8191) and lets them run on past the end: ringSlot brings one back round.
inline constexpr auto kRingBytes = static_cast<std::size_t>(kRingSize);
static_assert((kRingBytes & (kRingBytes - 1)) == 0, "ring indexes wrap with a mask");

inline std::size_t ringSlot(std::size_t index) {
    return index & (kRingBytes - 1);
}

// The position after `position`, going round from the last byte to the first.
inline uint8_t *ringStep(ByteRing *ring, uint8_t *position) {
    return position == ring->data + (kRingBytes - 1) ? ring->data : position + 1;
}

// Copies n bytes (at most the ring's size) into the ring from `slot` on, in at
// most two pieces around its end. Moves no position.
void ringCopyIn(ByteRing *ring, std::size_t slot, const uint8_t *source, std::size_t n);

// Copies n held bytes from ring index `from` on out of the circle, in at most
// two pieces around its end. Moves no position.
void ringCopyOut(const ByteRing *ring, std::size_t from, uint8_t *buffer, std::size_t n);

// Whether a report starts at `at`: the lead byte, then the report letter. As
// one 16-bit compare: a single branch, which keeps the loops that take report
// after report straight.
inline bool startsReport(const uint8_t *at) {
    constexpr int kStart = kLeadByte | kReportLetter << 8;
    return (at[0] | at[1] << 8) == kStart;
}

// Builds the event of a touch report whose first two bytes are 'U' 'T'.
TouchEvent decodeReport(const uint8_t report[kPacketSize]);

}  // namespace elo

#endif  // ELO_DRIVER_ELO_INTERNAL_H
