// The fast search for report starts: where a 'U' is directly followed by 'T',
// in a span of bytes (findReportStart) or among the few bytes a ring holds
// between calls (findReportStartAmongHeld). The tests hold every way of
// searching that this machine has to the plain rule.
#ifndef ELO_DRIVER_SCAN_H
#define ELO_DRIVER_SCAN_H

#include <cstddef>
#include <cstdint>

namespace elo {

// The first position p in at .. last at which a report starts (bytes[p] is the
// lead byte and bytes[p + 1] the report letter), or last + 1 when there is
// none. Reads bytes[at] to bytes[last + 1] and nothing outside them.
std::size_t findReportStart(const uint8_t *bytes, std::size_t at, std::size_t last);

// The first of the `held` ring slots (fewer than 16) from `readIndex` on, going
// round the ring's end, at which a report starts, the byte after the last held
// one being `next`; or `held` when there is none. Free slots may be read, and
// never count.
std::size_t findReportStartAmongHeld(const uint8_t *ringData, std::size_t readIndex, std::size_t held,
                                     uint8_t next);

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
