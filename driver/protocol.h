// The EloTouch controller's wire: every fact of the bytes on the serial line,
// once. Facts only, no host types: the driver, the runtime's in-memory
// controller and the simulator all read the line by these.
#ifndef ELO_DRIVER_PROTOCOL_H
#define ELO_DRIVER_PROTOCOL_H

#include <cstdint>

namespace elo {

// Controller packet, 10 bytes on the line:
//   0 lead 'U' (0x55) | 1-8 body: letter, then 7 parameter bytes | 9 checksum
// The checksum is 0xFF plus the eight body bytes, modulo 256; the lead byte is
// not added.
inline constexpr uint8_t kLeadByte = 0x55;
inline constexpr int kBodySize = 8;
inline constexpr int kPacketSize = kBodySize + 2;
inline constexpr uint8_t kChecksumSeed = 0xFF;

// The checksum byte of a packet whose body is `body` (kBodySize bytes).
constexpr uint8_t packetChecksum(const uint8_t *body) {
    uint8_t sum = kChecksumSeed;
    for (int i = 0; i < kBodySize; ++i) {
        sum = static_cast<uint8_t>(sum + body[i]);
    }
    return sum;
}

// Letters of the commands the controller answers (the body's first byte).
inline constexpr uint8_t kAcknowledgeRequestLetter = 'a';
inline constexpr uint8_t kResetLetter = 'R';
inline constexpr uint8_t kModeLetter = 'M';
inline constexpr uint8_t kEmulateLetter = 'E';

// Letters of its replies.
inline constexpr uint8_t kAcknowledgeLetter = 'A';
inline constexpr uint8_t kNotAcknowledgedLetter = 'N';

// Touch report, 10 bytes:
//   0 lead 'U' | 1 'T' | 2 status (bit 2 set = no contact) | 3-4 x, low byte first
//   5-6 raw y, low byte first | 7-8 unused | 9 checksum (not checked for reports)
// x and y run 0 to 4095; the controller sends y turned over: raw y = 4096 - y.
inline constexpr uint8_t kReportLetter = 'T';
inline constexpr int kReportStatusAt = 2;
inline constexpr int kReportXAt = 3;
inline constexpr int kReportRawYAt = 5;
inline constexpr uint8_t kTouchDownBit = 0x01;  // first contact
inline constexpr uint8_t kStreamBit = 0x02;     // contact going on
inline constexpr uint8_t kNoContactBit = 0x04;  // contact lifted
inline constexpr int kAxisMax = 4095;
inline constexpr uint16_t kYTurnOver = 4096;

}  // namespace elo

#endif  // ELO_DRIVER_PROTOCOL_H
