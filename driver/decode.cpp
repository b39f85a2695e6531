// Touch intake: the record's processRawEvents slot.
//
// The byte stream a call works on is the bytes the ring holds followed by the
// call's bytes. At every position with at least ten bytes from it onwards, a
// 'U' directly followed by 'T' starts a report, which is taken whole; any
// other byte is dropped. Fewer than ten bytes cannot be judged: they stay in
// the ring for the next call. That is the same as storing the call's bytes in
// the ring as room allows, looking ten bytes ahead at the head and dropping
// one byte at a time, and going on until every byte has been through the
// ring; but here nothing is looked at twice:
//   - a short call (a byte or a few, as a host on a slow line hands them over)
//     is stored and judged byte by byte in the ring itself;
//   - a longer one is scanned where it lies: back-to-back reports are taken
//     one after the other, noise is skipped by the search for the next 'U' 'T'
//     pair (findReportStart, the fast search of scan.cpp), and the call's
//     bytes are copied into the ring once, at its first report (a call of
//     noise stores only the few bytes left over).

#include <cstring>

#include "elo_internal.h"
#include "scan.h"

namespace elo {

// The report rule: x as it comes, y turned over, contact unless the status
// says none (the layout is drawn in protocol.h).
TouchEvent decodeReport(const uint8_t report[kPacketSize]) {
    const auto x = static_cast<uint16_t>(report[kReportXAt] | report[kReportXAt + 1] << 8);
    const auto rawY = static_cast<uint16_t>(report[kReportRawYAt] | report[kReportRawYAt + 1] << 8);
    TouchEvent event;
    event.type = kEventType;
    event.code = kEventCode;
    event.x = x;
    event.y = static_cast<uint16_t>(kYTurnOver - rawY);
    event.touching = (report[kReportStatusAt] & kNoContactBit) != 0 ? 0 : 1;
    return event;
}

namespace {

// Calls of at most this many bytes, into a ring that holds at most nine, are
// judged byte by byte in the ring: the ring then never fills, and no scan pays
// for itself.
constexpr std::size_t kShortCall = 16;

int32_t dropEvent(InputDriverRecord * /*record*/, const TouchEvent * /*event*/) {
    return 0;
}

void emit(InputDriverRecord *record, const uint8_t report[kPacketSize]) {
    // Aligned so that the event's ten bytes never straddle a cache line: the
    // sink reads them back right after they are stored, and a store split
    // over two lines cannot be forwarded.
    alignas(16) const TouchEvent event = decodeReport(report);
    // The sink is read anew for each report: it may replace itself. A record
    // without one drops the event; choosing rather than branching keeps the
    // compiler from laying out a second copy of each loop for that case.
    const EventSink sink = record->eventSink;
    (sink != nullptr ? sink : dropEvent)(record, &event);
}

// ---- The long path ---------------------------------------------------------
//
// Positions count from the ring's first held byte at the start of the call:
// the bytes held then, and the call's bytes after them. Whatever is stored
// when, position i has ring index readIndex + i (mod 8192):
//
//   position    0            held                     storedEnd           length
//               | held bytes | the call's bytes ........ | not stored yet ... |
//   ring index  readIndex    writePos at the start      writePos while these
//                                                       are the stored bytes
//
// The call's bytes are judged where they lie. When a report is handed on,
// though, the sink must find the ring as the byte-at-a-time rules leave it
// then: the report gone, the bytes stored so far held behind it. Those rules
// store as the ring has room, judge the head until fewer than ten are held,
// and store again: so they work in stretches, each of which judges the
// positions up to ten before its stored end. The stored end moves on between
// stretches only, and there is a second stretch only when the held bytes and
// the call do not fit in the ring together. Within a stretch the stored bytes
// are copied in once, at its first report, and each report then moves only
// the ring's head (readPos and count).

struct Call {
    InputDriverRecord *record;
    ByteRing *ring;
    std::size_t readIndex;  // ring index of position 0
    std::size_t held;       // positions held by the ring when the call began
    const uint8_t *bytes;
    std::size_t length;     // held + the call's byte count
    std::size_t storedEnd;  // where the bytes stored in the current stretch end
    std::size_t copiedEnd;  // stored bytes before this are in the ring or never held again
    // Where the last report taken ended, or where a stretch stopped judging.
    // The next stretch begins there, or nine before the stored end (the
    // first position with fewer than ten stored bytes from it) if later.
    std::size_t lastEnd;

    uint8_t at(std::size_t i) const {
        return i < held ? ring->data[ringSlot(readIndex + i)] : bytes[i - held];
    }

    // Moves on to the stretch in which the rules take the report that ends
    // at `end` (at most `length`).
    void reachStretchOf(std::size_t end) {
        while (end > storedEnd) {
            const std::size_t stopped =
                lastEnd > storedEnd - (kPacketSize - 1) ? lastEnd : storedEnd - (kPacketSize - 1);
            storedEnd = length - stopped < kRingBytes ? length : stopped + kRingBytes;
        }
    }

    // Makes the ring hold the stretch's stored bytes from `end` on, and sets
    // writePos to match. Bytes before `end` are never held again.
    void storeStretch(std::size_t end) {
        if (copiedEnd < storedEnd) {
            // From `end` on there are fewer than the ring's size.
            const std::size_t from = copiedEnd > end ? copiedEnd : end;
            ringCopyIn(ring, ringSlot(readIndex + from), bytes + (from - held), storedEnd - from);
            copiedEnd = storedEnd;
            ring->writePos = ring->data + ringSlot(readIndex + storedEnd);
        }
    }

    // Hands on the report that starts at `position`; `report` is its bytes.
    void handOn(const uint8_t *report, std::size_t position) {
        const std::size_t end = position + kPacketSize;
        reachStretchOf(end);
        storeStretch(end);
        ring->readPos = ring->data + ringSlot(readIndex + end);
        ring->count = static_cast<int32_t>(storedEnd - end);
        lastEnd = end;
        emit(record, report);
    }
};

// Decodes from `position` while it lies among the held bytes. Reports found
// there may run on into the call's bytes, so they are gathered byte by byte.
std::size_t decodeHeld(Call &call, std::size_t position) {
    while (position < call.held && call.length - position >= kPacketSize) {
        if (call.at(position) == kLeadByte && call.at(position + 1) == kReportLetter) {
            uint8_t report[kPacketSize];
            for (std::size_t i = 0; i < kPacketSize; ++i) {
                report[i] = call.at(position + i);
            }
            call.handOn(report, position);
            position += kPacketSize;
        } else {
            ++position;
        }
    }
    return position;
}

// Takes the report at the call's index `at` and judges the bytes after it up
// to index `limit`, all within one stretch: every report that starts there
// ends within the stored bytes. Returns the index after the last byte judged.
// This is the touch path's hot loop: after the first report, the ring's
// contents and writePos stay as they are, and each report moves only the
// ring's head. Out of line, so that the few values it keeps across the sink's
// calls stay in registers.
__attribute__((noinline)) std::size_t takeStretch(Call &call, std::size_t at, std::size_t limit) {
    call.storeStretch(call.held + at + kPacketSize);
    InputDriverRecord *const record = call.record;
    ByteRing *const ring = call.ring;
    const std::size_t storedEndIndex = ringSlot(call.readIndex + call.storedEnd);
    const uint8_t *const bytes = call.bytes;
    const uint8_t *const last = bytes + limit;
    const uint8_t *report = bytes + at;
    for (;;) {
        // Once the report is taken, the ring holds the bytes from its end to
        // the stored end, which is where a report at `last` would end.
        const auto held = static_cast<std::size_t>(last - report);
        ring->readPos = ring->data + ringSlot(storedEndIndex - held);
        ring->count = static_cast<int32_t>(held);
        emit(record, report);
        report += kPacketSize;
        if (report > last) {
            break;
        }
        if (!startsReport(report)) {
            // Positions counted from `report`.
            report += findReportStart(report, 1, static_cast<std::size_t>(last - report));
            if (report > last) {
                break;
            }
        }
    }
    return static_cast<std::size_t>(report - bytes);
}

// Decodes the call's own bytes from index `at`, in place. Returns the index
// where the bytes that cannot be judged yet begin. Dropping noise changes
// nothing that anyone sees, so noise is skipped without regard to stretches;
// a report found is taken, with what follows it, in the stretch that holds it.
std::size_t decodeInPlace(Call &call, std::size_t at) {
    const std::size_t count = call.length - call.held;
    if (count < kPacketSize) {
        return at;
    }
    const uint8_t *bytes = call.bytes;
    const std::size_t lastJudged = count - kPacketSize;  // last index with ten bytes from it
    while (at <= lastJudged) {
        if (!startsReport(bytes + at)) {
            at = findReportStart(bytes, at + 1, lastJudged);
            if (at > lastJudged) {
                break;
            }
        }
        call.reachStretchOf(call.held + at + kPacketSize);
        at = takeStretch(call, at, call.storedEnd - call.held - kPacketSize);
        // The stretch stopped judging at `at`: after noise, nine before its
        // stored end; after a report that reached past that, at its end.
        call.lastEnd = call.held + at;
    }
    return at;
}

// Decodes the held bytes of a ring that holds at most nine (as every call
// leaves it) before a call that brings more than kShortCall bytes: every held
// position then has ten bytes from it, and a report that starts at one
// reaches past the others, so at most one starts there. The held bytes are
// searched where they lie in the ring (the pair at the last one is that byte
// and the call's first); a report found is put together from the ring and the
// call. Returns the position reached.
std::size_t decodeJoint(Call &call) {
    const std::size_t held = call.held;
    const std::size_t first = findReportStartAmongHeld(call.ring->data, call.readIndex, held, call.bytes[0]);
    if (first == held) {
        return held;
    }
    constexpr std::size_t kSpan = 16;
    static_assert(kShortCall >= kSpan && kPacketSize - 1 + kSpan <= 2 * kSpan);
    uint8_t joint[2 * kSpan];
    if (call.readIndex + kSpan <= kRingBytes) {
        std::memcpy(joint, call.ring->data + call.readIndex, kSpan);
    } else {
        for (std::size_t i = 0; i < held; ++i) {
            joint[i] = call.ring->data[ringSlot(call.readIndex + i)];
        }
    }
    std::memcpy(joint + held, call.bytes, kSpan);
    call.handOn(joint + first, first);
    return first + kPacketSize;
}

__attribute__((noinline)) void decodeLong(InputDriverRecord *record, ByteRing *ring, const uint8_t *bytes,
                                          std::size_t count) {
    const auto writeIndex = static_cast<std::size_t>(ring->writePos - ring->data);
    const auto held = static_cast<std::size_t>(ring->count);
    const std::size_t length = held + count;
    Call call = {
        .record = record,
        .ring = ring,
        .readIndex = static_cast<std::size_t>(ring->readPos - ring->data),
        .held = held,
        .bytes = bytes,
        .length = length,
        .storedEnd = length < kRingBytes ? length : kRingBytes,
        .copiedEnd = held,
        .lastEnd = 0,
    };

    std::size_t position = held < kPacketSize && count > kShortCall ? decodeJoint(call) : decodeHeld(call, 0);
    if (position >= held) {
        position = held + decodeInPlace(call, position - held);
    }

    // What is left (at most nine bytes) stays held. Every byte of the stream
    // has its place in the circle after the held ones, so the leftover call
    // bytes go where storing the whole call would have put them. When a
    // report was taken in the call's last stretch, they are there already.
    const std::size_t left = length - position;
    const std::size_t endIndex = ringSlot(writeIndex + count);
    const std::size_t fromCall = left < count ? left : count;
    const uint8_t *leftover = bytes + (count - fromCall);
    const std::size_t storeAt = endIndex - fromCall;
    constexpr std::size_t kTail = 16;
    if (call.copiedEnd == length) {
        // Stored with the stretch.
    } else if (fromCall == left && count >= kTail) {
        // The slots before the leftover are free: store the call's last
        // sixteen bytes where storing them all would have put them, in one
        // piece or in two around the ring's end.
        if (endIndex >= kTail) {
            std::memcpy(ring->data + endIndex - kTail, bytes + count - kTail, kTail);
        } else {
            std::memcpy(ring->data + kRingBytes - (kTail - endIndex), bytes + count - kTail,
                        kTail - endIndex);
            std::memcpy(ring->data, bytes + count - endIndex, endIndex);
        }
    } else {
        for (std::size_t i = 0; i < fromCall; ++i) {
            ring->data[ringSlot(storeAt + i)] = leftover[i];
        }
    }

    ring->writePos = ring->data + endIndex;
    ring->readPos = ring->data + ringSlot(endIndex - left);
    ring->count = static_cast<int32_t>(left);
}

// ---- The short path --------------------------------------------------------

// Takes the report at the ring's head and hands it on. Kept apart so that a
// call which completes no report makes no call at all.
__attribute__((noinline)) void takeReport(InputDriverRecord *record, ByteRing *ring) {
    uint8_t report[kPacketSize];
    const auto read = static_cast<std::size_t>(ring->readPos - ring->data);
    for (std::size_t k = 0; k < kPacketSize; ++k) {
        report[k] = ring->data[ringSlot(read + k)];
    }
    ring->readPos = ring->data + ringSlot(read + kPacketSize);
    ring->count -= kPacketSize;
    emit(record, report);
}

// Stores the call's bytes in the ring, then judges the head while ten or more
// are held. The ring starts with at most nine held bytes, so the call's bytes
// fit. The positions are stepped as pointers, by the ring's own step.
void decodeShort(InputDriverRecord *record, ByteRing *ring, const uint8_t *bytes, std::size_t count) {
    uint8_t *write = ring->writePos;
    for (std::size_t i = 0; i < count; ++i) {
        *write = bytes[i];
        write = ringStep(ring, write);
    }
    ring->writePos = write;
    int32_t held = ring->count + static_cast<int32_t>(count);
    uint8_t *read = ring->readPos;
    while (held >= kPacketSize) {
        if (*read == kLeadByte && *ringStep(ring, read) == kReportLetter) {
            ring->readPos = read;
            ring->count = held;
            takeReport(record, ring);
            read = ring->readPos;
            held = ring->count;
        } else {
            read = ringStep(ring, read);
            --held;
        }
    }
    ring->readPos = read;
    ring->count = held;
}

}  // namespace

int32_t eloProcessRawEvents(InputDriverRecord *record, HostWord /*hostArg*/, int32_t byteCount,
                            const uint8_t *bytes) {
    ByteRing *ring = record->ring;
    if (ring == nullptr) {
        return kResultOk;
    }
    const std::size_t count = byteCount > 0 && bytes != nullptr ? static_cast<std::size_t>(byteCount) : 0;
    if (count <= kShortCall && ring->count < kPacketSize) {
        decodeShort(record, ring, bytes, count);
    } else {
        decodeLong(record, ring, bytes, count);
    }
    return kResultOk;
}

}  // namespace elo
