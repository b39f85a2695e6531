// A controller in memory, for the handshake of the replay and the feed.

#include "in_memory_controller.h"

#include <array>
#include <cstddef>

#include "driver/protocol.h"

namespace elo::runtime {
namespace {

constexpr auto kPacketBytes = static_cast<std::size_t>(kPacketSize);

// The acknowledge the controller answers with: 'A' and seven zero bytes.
constexpr std::array<uint8_t, kPacketBytes> acknowledgePacket() {
    std::array<uint8_t, kPacketBytes> packet = {kLeadByte, kAcknowledgeLetter};
    packet[kPacketBytes - 1] = packetChecksum(packet.data() + 1);
    return packet;
}
constexpr std::array<uint8_t, kPacketBytes> kAcknowledge = acknowledgePacket();

bool awaitsAcknowledge(uint8_t letter) {
    return letter == kAcknowledgeRequestLetter || letter == kModeLetter || letter == kEmulateLetter;
}

}  // namespace

int InMemoryControllerDevice::portControl(SerialPort *port, int code, const void *arg) {
    InMemoryControllerDevice &device = ofController(port);
    device.traceControl(
        code, code == PORT_CONTROL_APPLY_SETTINGS && arg != nullptr ? static_cast<const char *>(arg) : "");
    if (code == PORT_CONTROL_APPLY_SETTINGS) {
        return device.checkSettings(arg) ? 0 : 1;
    }
    if (code == PORT_CONTROL_DISCARD_INPUT) {
        device.replies_.clear();
    }
    return 0;
}

int InMemoryControllerDevice::portRead(SerialPort *port, int *count, uint8_t *byte) {
    InMemoryControllerDevice &device = ofController(port);
    if (device.replies_.empty()) {
        *count = 0;
        return 1;
    }
    *byte = device.replies_.front();
    device.replies_.pop_front();
    *count = 1;
    device.traceBytes(TraceKind::Read, {byte, 1});
    return 0;
}

int InMemoryControllerDevice::portWrite(SerialPort *port, int *count, const uint8_t *byte) {
    InMemoryControllerDevice &device = ofController(port);
    device.written_.push_back(*byte);
    device.traceBytes(TraceKind::Written, {byte, 1});
    *count = 1;
    // Collect a command packet from its lead byte on; bytes outside a packet
    // mean nothing to the controller.
    if (device.packet_.empty() && *byte != kLeadByte) {
        return 0;
    }
    device.packet_.push_back(*byte);
    if (device.packet_.size() == kPacketBytes) {
        if (awaitsAcknowledge(device.packet_[1])) {
            device.replies_.insert(device.replies_.end(), kAcknowledge.begin(), kAcknowledge.end());
        }
        device.packet_.clear();
    }
    return 0;
}

}  // namespace elo::runtime
