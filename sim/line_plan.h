// What the controller puts on the line once configured: the gesture's
// reports, shaped by the fault mode (noise between them, pieces with pauses,
// the hang-up), as a list of writes. Pure: no terminal, no clock.
#ifndef ELO_SIM_LINE_PLAN_H
#define ELO_SIM_LINE_PLAN_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "simulator.h"

namespace elo::sim {

// One write to the line. It is due when its bytes have crossed the line after
// the previous write's, plus `pauseBefore`; a hang-up chunk has no bytes.
struct LineChunk {
    std::vector<uint8_t> bytes;
    std::chrono::microseconds pauseBefore{0};
    bool hangup = false;
};

// Noise runs between reports are 1 to kMaxNoiseRun bytes long; split reports
// come in 2 to kMaxSplitPieces pieces, kMinSplitPause to kMaxSplitPause apart.
inline constexpr int kMaxNoiseRun = 12;
inline constexpr int kMaxSplitPieces = 4;
inline constexpr std::chrono::microseconds kMinSplitPause{2000};
inline constexpr std::chrono::microseconds kMaxSplitPause{5000};

std::vector<LineChunk> planGesture(const Options &options);

}  // namespace elo::sim

#endif  // ELO_SIM_LINE_PLAN_H
