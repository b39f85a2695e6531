// Touch intake: the record's processRawEvents slot.
//
// The byte stream a call works on is the bytes the ring holds followed by the
// call's bytes. At every position with at least ten bytes from it onwards, a
// 'U' directly followed by 'T' starts a report, which is taken whole; any
// other byte is dropped. Fewer than ten bytes cannot be judged: they stay in
// the ring for the next call. That is the same as storing the call's bytes in
// the ring as room allows, looking ten bytes ahead at the head and dropping
// one byte at a time, and going on until every byte has been through the
// ring; but here the call's bytes are scanned where they lie, noise is
// skipped with memchr, and only the few bytes left over are stored.

#include <cstring>

#include "elo_internal.h"

namespace elo {

TouchEvent decodeReport(const uint8_t report[kPacketSize]) {
    const auto x = static_cast<uint16_t>(report[3] | report[4] << 8);
    const auto rawY = static_cast<uint16_t>(report[5] | report[6] << 8);
    TouchEvent event;
    event.type = kEventType;
    event.code = kEventCode;
    event.x = x;
    event.y = static_cast<uint16_t>(kYTurnOver - rawY);
    event.touching = (report[2] & kNoContactBit) != 0 ? 0 : 1;
    return event;
}

namespace {

void emit(InputDriverRecord *record, const uint8_t report[kPacketSize]) {
    const TouchEvent event = decodeReport(report);
    // The sink is read anew for each report: it may replace itself.
    const EventSink sink = record->eventSink;
    if (sink != nullptr) {
        sink(record, &event);
    }
}

// The stream of one call: the held bytes of the ring, then the call's bytes.
struct Stream {
    const ByteRing *ring;
    std::size_t readIndex;  // ring index of the stream's first byte
    std::size_t held;       // bytes of the stream that the ring holds
    const uint8_t *bytes;
    std::size_t length;  // held + the call's byte count

    uint8_t at(std::size_t i) const {
        return i < held ? ring->data[(readIndex + i) % kRingSize] : bytes[i - held];
    }
};

// Decodes from `position` while it lies among the held bytes. Reports found
// there may run on into the call's bytes, so they are gathered byte by byte.
std::size_t decodeHeld(InputDriverRecord *record, const Stream &stream, std::size_t position) {
    while (position < stream.held && stream.length - position >= kPacketSize) {
        if (stream.at(position) == kLeadByte && stream.at(position + 1) == kReportLetter) {
            uint8_t report[kPacketSize];
            for (std::size_t i = 0; i < kPacketSize; ++i) {
                report[i] = stream.at(position + i);
            }
            emit(record, report);
            position += kPacketSize;
        } else {
            ++position;
        }
    }
    return position;
}

// Decodes the call's own bytes from `at`, in place. Returns where the bytes
// that cannot be judged yet begin.
std::size_t decodeInPlace(InputDriverRecord *record, const uint8_t *bytes, std::size_t count,
                          std::size_t at) {
    if (count < kPacketSize) {
        return at;
    }
    const std::size_t lastJudged = count - kPacketSize;  // last index with ten bytes from it
    while (at <= lastJudged) {
        const void *lead = std::memchr(bytes + at, kLeadByte, lastJudged - at + 1);
        if (lead == nullptr) {
            return lastJudged + 1;
        }
        at = static_cast<std::size_t>(static_cast<const uint8_t *>(lead) - bytes);
        if (bytes[at + 1] == kReportLetter) {
            emit(record, bytes + at);
            at += kPacketSize;
        } else {
            ++at;
        }
    }
    return at;
}

}  // namespace

int32_t eloProcessRawEvents(InputDriverRecord *record, HostWord /*hostArg*/, int32_t byteCount,
                            const uint8_t *bytes) {
    ByteRing *ring = record->ring;
    if (ring == nullptr) {
        return kResultOk;
    }
    const std::size_t count = byteCount > 0 && bytes != nullptr ? static_cast<std::size_t>(byteCount) : 0;
    const std::size_t writeIndex = static_cast<std::size_t>(ring->writePos - ring->data);
    const Stream stream = {
        .ring = ring,
        .readIndex = static_cast<std::size_t>(ring->readPos - ring->data),
        .held = static_cast<std::size_t>(ring->count),
        .bytes = bytes,
        .length = static_cast<std::size_t>(ring->count) + count,
    };

    std::size_t position = decodeHeld(record, stream, 0);
    if (position >= stream.held) {
        position = stream.held + decodeInPlace(record, bytes, count, position - stream.held);
    }

    // What is left (at most nine bytes) stays held. Every byte of the stream
    // has its place in the circle after the held ones, so the leftover call
    // bytes go where storing the whole call would have put them.
    const std::size_t left = stream.length - position;
    const std::size_t endIndex = (writeIndex + count) % kRingSize;
    const std::size_t fromCall = left < count ? left : count;
    const std::size_t storeAt = (endIndex + kRingSize - fromCall) % kRingSize;
    if (fromCall > 0) {
        const uint8_t *leftover = bytes + (count - fromCall);
        const std::size_t first = fromCall < kRingSize - storeAt ? fromCall : kRingSize - storeAt;
        std::memcpy(ring->data + storeAt, leftover, first);
        std::memcpy(ring->data, leftover + first, fromCall - first);
    }

    ring->writePos = ring->data + endIndex;
    ring->readPos = ring->data + (endIndex + kRingSize - left % kRingSize) % kRingSize;
    ring->count = static_cast<int32_t>(left);
    return kResultOk;
}

}  // namespace elo
