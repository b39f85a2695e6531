// Controller packet exchange: one command packet out, one reply packet in,
// one byte per port call, straight on the port (never through the ring).

#include "elo_internal.h"

namespace elo {

void eloSendPacket(InputDriverRecord *record, const uint8_t body[kBodySize]) {
    SerialPort *port = record->port;
    const SerialPortOps *ops = port != nullptr ? port->ops : nullptr;
    if (ops == nullptr) {
        return;
    }
    uint8_t packet[kPacketSize];
    packet[0] = kLeadByte;
    for (int i = 0; i < kBodySize; ++i) {
        packet[1 + i] = body[i];
    }
    packet[kPacketSize - 1] = packetChecksum(body);

    // A failing write goes unseen: every byte is offered once, in order.
    for (const uint8_t byte : packet) {
        int count = 1;
        ops->write(port, &count, &byte);
    }
}

int eloWaitReply(InputDriverRecord *record, uint8_t reply[kBodySize]) {
    SerialPort *port = record->port;
    const SerialPortOps *ops = port != nullptr ? port->ops : nullptr;
    if (ops == nullptr) {
        return kResultFailed;
    }

    // position 0: hunting for a lead byte; 1 to 8: the next byte is body byte
    // position - 1; 9: the next byte is the checksum.
    constexpr int kHunting = 0;
    constexpr int kChecksumPosition = kBodySize + 1;
    int position = kHunting;
    int budget = kReplyBudget;
    for (;;) {
        int count = 1;
        uint8_t byte = 0;
        if (ops->read(port, &count, &byte) != 0) {
            return kResultFailed;
        }
        --budget;
        if (position == kHunting) {
            // Past the budget nothing new may start, so a line that sends only
            // lead bytes or bad packets still ends the wait.
            if (budget < 0) {
                return kResultFailed;
            }
            if (byte == kLeadByte) {
                position = 1;
            } else if (budget <= 0) {
                return kResultFailed;
            }
        } else if (position < kChecksumPosition) {
            reply[position - 1] = byte;
            ++position;
        } else if (byte == packetChecksum(reply)) {
            return kResultOk;
        } else {
            // A bad checksum byte is dropped, even a 0x55: it starts nothing.
            position = kHunting;
        }
    }
}

}  // namespace elo
