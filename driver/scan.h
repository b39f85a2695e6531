// The fast search for report starts: where a 'U' is directly followed by 'T',
// in a span of bytes (findReportStart) or among the few bytes a ring holds
// between calls (findReportStartAmongHeld). The tests hold every way of
// searching that this machine has to the plain rule.
//
// The two searches are defined here, inline, because the touch path's loops
// call them after every report and between calls: the SSE2 compares go into
// the loops themselves, and only the 32-byte steps (built for AVX2, which
// the processor is asked about once) stay a call.
//
// A lone 'U' is common in noise (one byte in 256 of random bytes), so a search
// for the lead byte alone would stop and start again every few hundred bytes.
// The scan compares a block of bytes against 'U' and the same block one byte
// further on against 'T', and stops only where both match. Other processors
// search with memchr; ELO_PORTABLE_SCAN makes that the search here too, so
// that the tests run the whole touch path on it.
#ifndef ELO_DRIVER_SCAN_H
#define ELO_DRIVER_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "elo_internal.h"

namespace elo {
namespace scan {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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
inline std::size_t scanBlocks16(const uint8_t *bytes, std::size_t at, std::size_t end) {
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
__attribute__((target("avx2"))) inline std::size_t scanBlocks32(const uint8_t *bytes, std::size_t at,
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

inline const bool kHaveWideCompares = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// One bit for each of the 16 ring slots from `first` on, going round the
// ring's end: set where the slot holds `value`. Free slots are read too; their
// bits mean nothing.
inline uint32_t slotBits(const uint8_t *data, std::size_t first, uint8_t value) {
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

// One bit per held position: where it holds 'U', and where the byte after it
// is 'T' (the bit for the last held one comes from `next`). The 'T' bits of
// the free slots are masked off, so a pair can only be found at a held
// position, and never a stale one.
inline std::size_t compareHeldSlots(const uint8_t *data, std::size_t readIndex, std::size_t held,
                                    uint8_t next) {
    const uint32_t inHeld = (1U << held) - 1U;
    const uint32_t leads = slotBits(data, readIndex, kLeadByte);
    const uint32_t letters = (slotBits(data, readIndex, kReportLetter) & inHeld) |
                             static_cast<uint32_t>(next == kReportLetter) << held;
    const uint32_t pairs = leads & (letters >> 1);
    return pairs != 0 ? lowestBit(pairs) : held;
}
#endif

// The held slots one after the other.
inline std::size_t searchHeldSlots(const uint8_t *data, std::size_t readIndex, std::size_t held,
                                   uint8_t next) {
    for (std::size_t position = 0; position < held; ++position) {
        const uint8_t after = position + 1 < held ? data[ringSlot(readIndex + position + 1)] : next;
        if (data[ringSlot(readIndex + position)] == kLeadByte && after == kReportLetter) {
            return position;
        }
    }
    return held;
}

// The C library's search for the lead byte does the skipping.
inline std::size_t searchLeadBytes(const uint8_t *bytes, std::size_t at, std::size_t last) {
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
}

#if defined(ELO_PAIR_SCAN)
// The blocks stop short of `last` by fewer than a block's positions: those are
// judged one at a time.
inline std::size_t finishByBytes(const uint8_t *bytes, std::size_t at, std::size_t last) {
    for (; at <= last; ++at) {
        if (startsReport(bytes + at)) {
            return at;
        }
    }
    return last + 1;
}
#endif

}  // namespace scan

// The first position p in at .. last at which a report starts (bytes[p] is the
// lead byte and bytes[p + 1] the report letter), or last + 1 when there is
// none. Reads bytes[at] to bytes[last + 1] and nothing outside them.
inline std::size_t findReportStart(const uint8_t *bytes, std::size_t at, std::size_t last) {
#if defined(ELO_PAIR_SCAN) && !defined(ELO_PORTABLE_SCAN)
    const std::size_t end = last + 1;
    // A window too short for a 32-byte block is searched here, without a
    // call into the wide compares.
    at = scan::kHaveWideCompares && end - at >= 32 ? scan::scanBlocks32(bytes, at, end)
                                                   : scan::scanBlocks16(bytes, at, end);
    return scan::finishByBytes(bytes, at, last);
#else
    return scan::searchLeadBytes(bytes, at, last);
#endif
}

// The first of the `held` ring slots (fewer than 16) from `readIndex` on, going
// round the ring's end, at which a report starts, the byte after the last held
// one being `next`; or `held` when there is none. Free slots may be read, and
// never count.
inline std::size_t findReportStartAmongHeld(const uint8_t *ringData, std::size_t readIndex, std::size_t held,
                                            uint8_t next) {
#if defined(ELO_PAIR_SCAN) && !defined(ELO_PORTABLE_SCAN)
    return scan::compareHeldSlots(ringData, readIndex, held, next);
#else
    return scan::searchHeldSlots(ringData, readIndex, held, next);
#endif
}

// The ways of searching: the C library's memchr for the lead byte, then
// 16-byte compares, then 32-byte ones. findReportStart takes the fastest this
// build and processor have.
enum class ScanWay { LeadByteSearch, Blocks16, Blocks32 };

bool scanWayAvailable(ScanWay way);

// findReportStart and findReportStartAmongHeld by the given way, which must be
// available (the held slots are compared 16 at a time by either block way).
std::size_t findReportStartBy(ScanWay way, const uint8_t *bytes, std::size_t at, std::size_t last);
std::size_t findReportStartAmongHeldBy(ScanWay way, const uint8_t *ringData, std::size_t readIndex,
                                       std::size_t held, uint8_t next);

}  // namespace elo

#endif  // ELO_DRIVER_SCAN_H
