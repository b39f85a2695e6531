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
//     one after the other, noise is skipped a block at a time by looking for
//     the 'U' 'T' pair itself, and the call's bytes are copied into the ring
//     once, at its first report (a call of noise stores only the few bytes
//     left over).

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "elo_internal.h"

namespace elo {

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

constexpr auto kRingBytes = static_cast<std::size_t>(kRingSize);
constexpr std::size_t kRingMask = kRingBytes - 1;
static_assert((kRingBytes & kRingMask) == 0, "ring positions wrap with a mask");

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

bool startsReport(const uint8_t *at) {
    // As one 16-bit compare: a single branch, which keeps the loops that
    // take report after report straight.
    constexpr int kStart = kLeadByte | kReportLetter << 8;
    return (at[0] | at[1] << 8) == kStart;
}

// ---- Looking for the 'U' 'T' pair in a span -------------------------------
//
// A lone 'U' is common in noise (one byte in 256 of random bytes), so a search
// for the lead byte alone would stop and start again every few hundred bytes.
// The scan compares a block of bytes against 'U' and the same block one byte
// further on against 'T', and stops only where both match. Other processors
// search with memchr; ELO_PORTABLE_SCAN builds that search here too, so that
// the tests run it.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ELO_PORTABLE_SCAN)
#define ELO_PAIR_SCAN 1

// One bit per position of a 16-byte block: set where the block holds 'U' and
// the byte after it 'T'. Reads the block and the byte after it.
inline uint32_t pairBits16(const uint8_t *at) {
    const __m128i lead = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(lead, _mm_set1_epi8(kLeadByte)),
                                       _mm_cmpeq_epi8(next, _mm_set1_epi8(kReportLetter)));
    return static_cast<uint32_t>(_mm_movemask_epi8(both));
}

__attribute__((target("avx2"))) inline __m256i pairLanes32(const uint8_t *at) {
    const __m256i lead = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(lead, _mm256_set1_epi8(kLeadByte)),
                            _mm256_cmpeq_epi8(next, _mm256_set1_epi8(kReportLetter)));
}

__attribute__((target("avx2"))) inline uint32_t laneBits(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

inline std::size_t lowestBit(uint32_t bits) {
    return static_cast<std::size_t>(__builtin_ctz(bits));
}

// Scans positions from `at` while whole 16-byte blocks fit before `end` (each
// block reads one byte beyond its last position, so end = last judged + 1
// keeps every read inside the call's bytes). Returns the first position of a
// pair, or where the blocks stop. Positions from the first `at` on hold no
// pair, so a last block that overlaps them may be laid against `end`.
std::size_t scanBlocks16(const uint8_t *bytes, std::size_t at, std::size_t end) {
    if (end - at < 16) {
        return at;
    }
    for (; end - at >= 16; at += 16) {
        if (const uint32_t bits = pairBits16(bytes + at); bits != 0) {
            return at + lowestBit(bits);
        }
    }
    if (at < end) {
        const uint32_t bits = pairBits16(bytes + end - 16);
        return bits != 0 ? end - 16 + lowestBit(bits) : end;
    }
    return at;
}

// The same with 32-byte compares, four blocks to a step, the blocks aligned
// after the first one: on processors that have them, noise goes through at
// about the speed of copying it.
__attribute__((target("avx2"))) std::size_t scanBlocks32(const uint8_t *bytes, std::size_t at,
                                                         std::size_t end) {
    if (end - at < 32) {
        return scanBlocks16(bytes, at, end);
    }
    if (const uint32_t bits = laneBits(pairLanes32(bytes + at)); bits != 0) {
        return at + lowestBit(bits);
    }
    const uint8_t *block = bytes + at + 32 - (reinterpret_cast<uintptr_t>(bytes + at) & 31);
    const uint8_t *const stop = bytes + end;
    for (; stop - block >= 128; block += 128) {
        const __m256i a = pairLanes32(block);
        const __m256i b = pairLanes32(block + 32);
        const __m256i c = pairLanes32(block + 64);
        const __m256i d = pairLanes32(block + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (_mm256_testz_si256(any, any) == 0) {
            const __m256i blocks[] = {a, b, c, d};
            std::size_t k = 0;
            uint32_t bits = laneBits(blocks[0]);
            while (bits == 0) {
                bits = laneBits(blocks[++k]);
            }
            return static_cast<std::size_t>(block - bytes) + 32 * k + lowestBit(bits);
        }
    }
    for (; stop - block >= 32; block += 32) {
        if (const uint32_t bits = laneBits(pairLanes32(block)); bits != 0) {
            return static_cast<std::size_t>(block - bytes) + lowestBit(bits);
        }
    }
    if (block < stop) {
        const uint32_t bits = laneBits(pairLanes32(stop - 32));
        return bits != 0 ? end - 32 + lowestBit(bits) : end;
    }
    return end;
}

const bool kHaveWideCompares = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// One bit for each of the 16 ring slots from `first` on, going round the
// ring's end: set where the slot holds `value`. Free slots are read too; their
// bits mean nothing.
uint32_t slotBits(const uint8_t *data, std::size_t first, uint8_t value) {
    constexpr std::size_t kSlots = 16;
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    const auto bitsAt = [&](std::size_t slot) {
        const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + slot));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(slots, wanted)));
    };
    if (first + kSlots <= kRingBytes) {
        return bitsAt(first);
    }
    // The slots up to the ring's end, then those from its start.
    const std::size_t beforeEnd = kRingBytes - first;
    return bitsAt(kRingBytes - kSlots) >> (kSlots - beforeEnd) | bitsAt(0) << beforeEnd;
}
#endif

// The first position p in at .. last at which a report starts (the byte at
// last + 1 is read too), or last + 1 when there is none.
std::size_t findReportStart(const uint8_t *bytes, std::size_t at, std::size_t last) {
#if defined(ELO_PAIR_SCAN)
    const std::size_t end = last + 1;
    at = kHaveWideCompares ? scanBlocks32(bytes, at, end) : scanBlocks16(bytes, at, end);
    for (; at <= last; ++at) {
        if (startsReport(bytes + at)) {
            return at;
        }
    }
    return last + 1;
#else
    // Elsewhere the C library's search for the lead byte does the skipping.
    while (at <= last) {
        const void *lead = std::memchr(bytes + at, kLeadByte, last - at + 1);
        if (lead == nullptr) {
            return last + 1;
        }
        at = static_cast<std::size_t>(static_cast<const uint8_t *>(lead) - bytes);
        if (bytes[at + 1] == kReportLetter) {
            return at;
        }
        ++at;
    }
    return at;
#endif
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

void copyIn(ByteRing *ring, std::size_t slot, const uint8_t *source, std::size_t n);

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
        return i < held ? ring->data[(readIndex + i) & kRingMask] : bytes[i - held];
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
            copyIn(ring, (readIndex + from) & kRingMask, bytes + (from - held), storedEnd - from);
            copiedEnd = storedEnd;
            ring->writePos = ring->data + ((readIndex + storedEnd) & kRingMask);
        }
    }

    // Hands on the report that starts at `position`; `report` is its bytes.
    void handOn(const uint8_t *report, std::size_t position) {
        const std::size_t end = position + kPacketSize;
        reachStretchOf(end);
        storeStretch(end);
        ring->readPos = ring->data + ((readIndex + end) & kRingMask);
        ring->count = static_cast<int32_t>(storedEnd - end);
        lastEnd = end;
        emit(record, report);
    }
};

// Copies n call bytes (fewer than the ring's size) to the ring from `slot`
// on. Out of line: it runs once per stretch, and inlined its copies would be
// expanded for the worst case.
__attribute__((noinline)) void copyIn(ByteRing *ring, std::size_t slot, const uint8_t *source,
                                      std::size_t n) {
    if (n <= kRingBytes - slot) {
        std::memcpy(ring->data + slot, source, n);
    } else {
        std::memcpy(ring->data + slot, source, kRingBytes - slot);
        std::memcpy(ring->data, source + (kRingBytes - slot), n - (kRingBytes - slot));
    }
}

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
    const std::size_t storedEndIndex = (call.readIndex + call.storedEnd) & kRingMask;
    const uint8_t *const bytes = call.bytes;
    const uint8_t *const last = bytes + limit;
    const uint8_t *report = bytes + at;
    for (;;) {
        // Once the report is taken, the ring holds the bytes from its end to
        // the stored end, which is where a report at `last` would end.
        const auto held = static_cast<std::size_t>(last - report);
        ring->readPos = ring->data + ((storedEndIndex - held) & kRingMask);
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

// The first held position where a report starts, or `held` when there is
// none, for a ring that holds at most nine bytes (as every call leaves it)
// before a call that brings more than kShortCall bytes: every held position
// then has ten bytes from it, and the pair at the last one is that byte and
// the call's first. The held bytes are compared where they lie in the ring.
std::size_t firstReportAmongHeld(const Call &call) {
    const std::size_t held = call.held;
#if defined(ELO_PAIR_SCAN)
    const uint8_t *const data = call.ring->data;
    // One bit per position: where it holds 'U', and where the byte after it
    // is 'T' (the bit for the last held one comes from the call). The 'T'
    // bits of the free slots are masked off, so a pair can only be found at
    // a held position, and never a stale one.
    const uint32_t inHeld = (1U << held) - 1U;
    const uint32_t leads = slotBits(data, call.readIndex, kLeadByte);
    const uint32_t letters = (slotBits(data, call.readIndex, kReportLetter) & inHeld) |
                             static_cast<uint32_t>(call.bytes[0] == kReportLetter) << held;
    const uint32_t pairs = leads & (letters >> 1);
    return pairs != 0 ? lowestBit(pairs) : held;
#else
    for (std::size_t position = 0; position < held; ++position) {
        if (call.at(position) == kLeadByte && call.at(position + 1) == kReportLetter) {
            return position;
        }
    }
    return held;
#endif
}

// Decodes the held bytes of such a ring. A report that starts at a held
// position reaches past the others, so at most one starts there; its bytes are
// put together from the ring and the call. Returns the position reached.
std::size_t decodeJoint(Call &call) {
    const std::size_t held = call.held;
    const std::size_t first = firstReportAmongHeld(call);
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
            joint[i] = call.ring->data[(call.readIndex + i) & kRingMask];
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
    const std::size_t endIndex = (writeIndex + count) & kRingMask;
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
            ring->data[(storeAt + i) & kRingMask] = leftover[i];
        }
    }

    ring->writePos = ring->data + endIndex;
    ring->readPos = ring->data + ((endIndex - left) & kRingMask);
    ring->count = static_cast<int32_t>(left);
}

// ---- The short path --------------------------------------------------------

// Takes the report at the ring's head and hands it on. Kept apart so that a
// call which completes no report makes no call at all.
__attribute__((noinline)) void takeReport(InputDriverRecord *record, ByteRing *ring) {
    uint8_t report[kPacketSize];
    const auto read = static_cast<std::size_t>(ring->readPos - ring->data);
    for (std::size_t k = 0; k < kPacketSize; ++k) {
        report[k] = ring->data[(read + k) & kRingMask];
    }
    ring->readPos = ring->data + ((read + kPacketSize) & kRingMask);
    ring->count -= kPacketSize;
    emit(record, report);
}

// Stores the call's bytes in the ring, then judges the head while ten or more
// are held. The ring starts with at most nine held bytes, so the call's bytes
// fit. The positions are stepped as pointers, by the ring's own advance rule.
void decodeShort(InputDriverRecord *record, ByteRing *ring, const uint8_t *bytes, std::size_t count) {
    uint8_t *const first = ring->data;
    uint8_t *const last = ring->data + (kRingBytes - 1);
    uint8_t *write = ring->writePos;
    for (std::size_t i = 0; i < count; ++i) {
        *write = bytes[i];
        write = write == last ? first : write + 1;
    }
    ring->writePos = write;
    int32_t held = ring->count + static_cast<int32_t>(count);
    uint8_t *read = ring->readPos;
    while (held >= kPacketSize) {
        if (*read == kLeadByte && *(read == last ? first : read + 1) == kReportLetter) {
            ring->readPos = read;
            ring->count = held;
            takeReport(record, ring);
            read = ring->readPos;
            held = ring->count;
        } else {
            read = read == last ? first : read + 1;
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
