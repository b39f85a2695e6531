// The ways of searching for report starts one at a time, for the tests that
// hold each of them to the plain rule. The searches themselves are in scan.h.

#include "scan.h"

namespace elo {

bool scanWayAvailable(ScanWay way) {
    switch (way) {
        case ScanWay::LeadByteSearch:
            return true;
#if defined(ELO_PAIR_SCAN)
        case ScanWay::Blocks16:
            return true;
        case ScanWay::Blocks32:
            return scan::kHaveWideCompares;
#else
        case ScanWay::Blocks16:
        case ScanWay::Blocks32:
            return false;
#endif
    }
    return false;
}

std::size_t findReportStartBy(ScanWay way, const uint8_t *bytes, std::size_t at, std::size_t last) {
    switch (way) {
        case ScanWay::LeadByteSearch:
            return scan::searchLeadBytes(bytes, at, last);
#if defined(ELO_PAIR_SCAN)
        case ScanWay::Blocks16:
            return scan::finishByBytes(bytes, scan::scanBlocks16(bytes, at, last + 1), last);
        case ScanWay::Blocks32:
            return scan::finishByBytes(bytes, scan::scanBlocks32(bytes, at, last + 1), last);
#else
        case ScanWay::Blocks16:
        case ScanWay::Blocks32:
            break;
#endif
    }
    return scan::searchLeadBytes(bytes, at, last);
}

std::size_t findReportStartAmongHeldBy(ScanWay way, const uint8_t *ringData, std::size_t readIndex,
                                       std::size_t held, uint8_t next) {
#if defined(ELO_PAIR_SCAN)
    if (way != ScanWay::LeadByteSearch) {
        return scan::compareHeldSlots(ringData, readIndex, held, next);
    }
#else
    static_cast<void>(way);
#endif
    return scan::searchHeldSlots(ringData, readIndex, held, next);
}

}  // namespace elo
