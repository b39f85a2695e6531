// A resistive screen's point slides as the finger's pressure fades, just before the lift. While
// the contact rests, a point that leaves the resting place is held back up to the hold time: a
// lift within it shows the points were the fading, and they never go out; otherwise they go out
// late, as the start of the motion they were. A point farther from the resting place than a fade
// slides (motionDistance) is motion at once and lets the held ones go with it. A contact that is
// already moving is not held, so a stroke is delayed, if at all, at its start only. The lift goes
// out at the last point sent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

class LiftHandling final : public TouchStage {
public:
    explicit LiftHandling(const LiftSettings &settings) : settings_(settings) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    std::optional<uint64_t> wakeAt() const override;
    void wake(uint64_t micros, SampleSink &next) override;
    // The held points go on as motion, and the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    void letGoOfHeld(SampleSink &next);

    LiftSettings settings_;
    bool inContact_ = false;
    bool atRest_ = false;
    TouchSample anchor_;  // the last point sent
    std::vector<TouchSample> held_;
};

}  // namespace elo::touch
