// The receive ring: the host's 8192 bytes, used as a circle.

#include <cstring>

#include "elo_internal.h"

namespace elo {
namespace {

std::size_t indexOf(const ByteRing *ring, const uint8_t *position) {
    return static_cast<std::size_t>(position - ring->data);
}

}  // namespace

// Out of line: the touch path calls it once per stretch of a call, and inlined
// its copies would be expanded for the worst case.
void ringCopyIn(ByteRing *ring, std::size_t slot, const uint8_t *source, std::size_t n) {
    if (n <= kRingBytes - slot) {
        std::memcpy(ring->data + slot, source, n);
    } else {
        std::memcpy(ring->data + slot, source, kRingBytes - slot);
        std::memcpy(ring->data, source + (kRingBytes - slot), n - (kRingBytes - slot));
    }
}

void ringCopyOut(const ByteRing *ring, std::size_t from, uint8_t *buffer, std::size_t n) {
    const std::size_t first = n < kRingBytes - from ? n : kRingBytes - from;
    std::memcpy(buffer, ring->data + from, first);
    std::memcpy(buffer + first, ring->data, n - first);
}

void ringReset(ByteRing *ring) {
    std::memset(ring->data, 0, sizeof ring->data);
    ring->readPos = ring->data;
    ring->writePos = ring->data;
    ring->count = 0;
}

void ringPut(ByteRing *ring, const uint8_t *bytes, int32_t count) {
    if (ring == nullptr || count <= 0) {
        return;
    }
    // Bytes beyond the free room are refused: nothing held is overwritten.
    const auto room = static_cast<std::size_t>(kRingSize - ring->count);
    const std::size_t n = static_cast<std::size_t>(count) < room ? static_cast<std::size_t>(count) : room;
    const std::size_t at = indexOf(ring, ring->writePos);
    ringCopyIn(ring, at, bytes, n);
    ring->writePos = ring->data + ringSlot(at + n);
    ring->count += static_cast<int32_t>(n);
}

int32_t ringPeek(const ByteRing *ring, uint8_t *buffer, int32_t n) {
    if (ring == nullptr || n <= 0) {
        return 0;
    }
    const int32_t copied = ring->count < n ? ring->count : n;
    ringCopyOut(ring, indexOf(ring, ring->readPos), buffer, static_cast<std::size_t>(copied));
    return copied;
}

void ringTake(ByteRing *ring, uint8_t *buffer, int32_t n) {
    if (ring == nullptr || n <= 0 || ring->count < n) {
        return;
    }
    const std::size_t from = indexOf(ring, ring->readPos);
    if (buffer != nullptr) {
        ringCopyOut(ring, from, buffer, static_cast<std::size_t>(n));
    }
    ring->readPos = ring->data + ringSlot(from + static_cast<std::size_t>(n));
    ring->count -= n;
}

}  // namespace elo
