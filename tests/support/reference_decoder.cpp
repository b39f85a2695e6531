/*
 * Decodes touch reports in the plainest way, as a yardstick: bytes enter the ring one by one until
 * it is full, then decoding empties it down to fewer than ten, and the two steps alternate until
 * the input is used up.
 */
#include "reference_decoder.h"

namespace elo::testing {
namespace {

// From the last byte of data a position moves to the first.
void advance(const ByteRing &ring, uint8_t *&position) {
    position = position == ring.data + BYTE_RING_SIZE - 1 ? position - (BYTE_RING_SIZE - 1) : position + 1;
}

bool put(ByteRing &ring, uint8_t byte) {
    if (ring.count == BYTE_RING_SIZE) {
        return false;
    }
    *ring.writePos = byte;
    ++ring.count;
    advance(ring, ring.writePos);
    return true;
}

int peek(const ByteRing &ring, uint8_t *buffer, int n) {
    // Walks a copy of the read position, so looking consumes nothing.
    uint8_t *at = ring.readPos;
    int copied = 0;
    for (; copied < n && copied < ring.count; ++copied) {
        buffer[copied] = *at;
        advance(ring, at);
    }
    return copied;
}

void take(ByteRing &ring, uint8_t *buffer, int n) {
    // All or nothing: with fewer than n bytes held, neither the ring nor the buffer changes.
    if (ring.count < n) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (buffer != nullptr) {
            buffer[i] = *ring.readPos;
        }
        advance(ring, ring.readPos);
        --ring.count;
    }
}

TouchEvent eventOf(const uint8_t *report) {
    TouchEvent event;
    event.type = 6;
    event.code = 52;
    // Low byte first: 0x34 then 0x12 gives 0x1234.
    event.x = static_cast<uint16_t>(report[3] + 256 * report[4]);
    event.y = static_cast<uint16_t>((4096 - (report[5] + 256 * report[6])) & 0xFFFF);
    event.touching = (report[2] & 0x04) == 0 ? 1 : 0;
    return event;
}

void decode(ByteRing &ring, const EventCallback &onEvent) {
    uint8_t look[10];
    // Up to nine bytes stay in the ring, so a report split over two calls is completed by the
    // second.
    while (peek(ring, look, 10) == 10) {
        if (look[0] == 'U' && look[1] == 'T') {
            uint8_t report[10];
            take(ring, report, 10);
            onEvent(eventOf(report));
        } else {
            take(ring, nullptr, 1);
        }
    }
}

}  // namespace

void referenceProcess(ByteRing &ring, const uint8_t *bytes, int32_t count, const EventCallback &onEvent) {
    int32_t next = 0;
    // Decodes once even when count is 0, for bytes the ring already held. The ring must have room
    // for ten bytes, or a full one would never drain.
    do {
        while (next < count && put(ring, bytes[next])) {
            ++next;
        }
        decode(ring, onEvent);
    } while (next < count);
}

}  // namespace elo::testing
