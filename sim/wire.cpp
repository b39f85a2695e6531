#include "wire.h"

#include <algorithm>

namespace elo::sim::wire {

uint8_t checksum(const Body &body) {
    return packetChecksum(body.data());
}

Packet encodePacket(const Body &body) {
    Packet packet{};
    packet[0] = kLeadByte;
    std::copy(body.begin(), body.end(), packet.begin() + 1);
    packet[kPacketSize - 1] = checksum(body);
    return packet;
}

Packet replyPacket(uint8_t letter) {
    Body body{};
    body[0] = letter;
    return encodePacket(body);
}

std::optional<Body> PacketFramer::push(uint8_t byte) {
    if (pending_.empty() && byte != kLeadByte) {
        return std::nullopt;
    }
    pending_.push_back(byte);
    if (pending_.size() < kPacketSize) {
        return std::nullopt;
    }
    Body body{};
    std::copy(pending_.begin() + 1, pending_.begin() + 1 + kBodySize, body.begin());
    if (pending_.back() == checksum(body)) {
        pending_.clear();
        return body;
    }
    resynchronise();
    return std::nullopt;
}

void PacketFramer::resynchronise() {
    // Drop the lead byte of the bad frame and start again at the next lead
    // byte within it; what follows that one may already be a whole packet's
    // beginning, never a whole packet (it is shorter than the frame).
    const auto next = std::find(pending_.begin() + 1, pending_.end(), kLeadByte);
    pending_.erase(pending_.begin(), next);
}

}  // namespace elo::sim::wire
