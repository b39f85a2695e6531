// The controller's side of the wire format: packets made and framed by the
// wire facts the driver reads them by.
#ifndef ELO_SIM_WIRE_H
#define ELO_SIM_WIRE_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/protocol.h"

namespace elo::sim::wire {

// The wire facts are the driver's (driver/protocol.h): the controller and its
// host read the line by the same ones. Here the sizes are counts of bytes.
using elo::kLeadByte;
using elo::kReportLetter;
inline constexpr auto kBodySize = static_cast<std::size_t>(elo::kBodySize);
inline constexpr auto kPacketSize = static_cast<std::size_t>(elo::kPacketSize);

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
