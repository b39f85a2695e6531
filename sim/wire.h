// The controller's side of the wire format. The simulator keeps its own copy,
// as a controller's firmware would; the tests hold it against the driver's.
#ifndef ELO_SIM_WIRE_H
#define ELO_SIM_WIRE_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace elo::sim::wire {

// Controller packet, 10 bytes on the line:
//   0 lead 'U' (0x55) | 1-8 body: letter, then 7 parameter bytes | 9 checksum
// The checksum is 0xFF plus the eight body bytes, modulo 256; the lead byte is
// not added.
inline constexpr uint8_t kLeadByte = 0x55;
inline constexpr std::size_t kBodySize = 8;
inline constexpr std::size_t kPacketSize = kBodySize + 2;
inline constexpr uint8_t kChecksumSeed = 0xFF;

// Letters of the commands the controller answers, and of its replies.
inline constexpr uint8_t kAcknowledgeRequest = 'a';
inline constexpr uint8_t kReset = 'R';
inline constexpr uint8_t kModeCommand = 'M';
inline constexpr uint8_t kEmulateCommand = 'E';
inline constexpr uint8_t kAcknowledge = 'A';
inline constexpr uint8_t kNotAcknowledged = 'N';
inline constexpr uint8_t kReportLetter = 'T';

// Status byte of a touch report: first contact, contact going on, contact lifted (bit 2 set: no
// contact).
inline constexpr uint8_t kStatusTouchDown = 0x01;
inline constexpr uint8_t kStatusStream = 0x02;
inline constexpr uint8_t kStatusLift = 0x04;

using Body = std::array<uint8_t, kBodySize>;
using Packet = std::array<uint8_t, kPacketSize>;

uint8_t checksum(const Body &body);
Packet encodePacket(const Body &body);
// A reply: `letter` and seven zero bytes.
Packet replyPacket(uint8_t letter);

// Frames the host's byte stream into packets. A frame whose checksum does not
// match is not thrown away whole: its lead byte is dropped and the hunt for
// the next lead byte resumes inside it, so a packet that began within the bad
// frame is still found.
class PacketFramer {
public:
    // Takes one byte; gives the body of a packet that it completed.
    std::optional<Body> push(uint8_t byte);

private:
    void resynchronise();
    std::vector<uint8_t> pending_;  // a lead byte and what followed it, fewer than kPacketSize
};

}  // namespace elo::sim::wire

#endif  // ELO_SIM_WIRE_H
