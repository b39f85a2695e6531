// The receive ring: the host's 8192 bytes, used as a circle.

#include <cstring>

#include "elo_internal.h"

namespace elo {
namespace {

std::size_t indexOf(const ByteRing *ring, const uint8_t *position) {
    return static_cast<std::size_t>(position - ring->data);
}

// Copies n held bytes starting at ring index `from` out of the circle, in at
// most two pieces around the wrap.
void copyOut(const ByteRing *ring, std::size_t from, uint8_t *buffer, std::size_t n) {
    const std::size_t first = n < kRingSize - from ? n : kRingSize - from;
    std::memcpy(buffer, ring->data + from, first);
    std::memcpy(buffer + first, ring->data, n - first);
}

}  // namespace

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
    const std::size_t first = n < kRingSize - at ? n : kRingSize - at;
    std::memcpy(ring->data + at, bytes, first);
    std::memcpy(ring->data, bytes + first, n - first);
    ring->writePos = ring->data + (at + n) % kRingSize;
    ring->count += static_cast<int32_t>(n);
}

int32_t ringPeek(const ByteRing *ring, uint8_t *buffer, int32_t n) {
    if (ring == nullptr || n <= 0) {
        return 0;
    }
    const int32_t copied = ring->count < n ? ring->count : n;
    copyOut(ring, indexOf(ring, ring->readPos), buffer, static_cast<std::size_t>(copied));
    return copied;
}

void ringTake(ByteRing *ring, uint8_t *buffer, int32_t n) {
    if (ring == nullptr || n <= 0 || ring->count < n) {
        return;
    }
    const std::size_t from = indexOf(ring, ring->readPos);
    if (buffer != nullptr) {
        copyOut(ring, from, buffer, static_cast<std::size_t>(n));
    }
    ring->readPos = ring->data + (from + static_cast<std::size_t>(n)) % kRingSize;
    ring->count -= n;
}

}  // namespace elo
