// A resistive screen's point slides as the finger's pressure fades, just before the lift. Nothing
// is held back for it: every point goes out as it comes, and the lift decides. While the finger
// rests (each point within steadyRadius of the mean of the rest so far) the rest's mean is where
// it is. A point beyond steadyRadius but within motionDistance of it leaves the rest; one back
// inside rejoins it, so a resting finger's jitter never ends the rest; one beyond motionDistance
// is motion and the rest is over (a new one starts where the finger next comes to rest). A lift
// while the finger rests, or less than holdMs after it left the rest, goes out at the rest's mean:
// where the finger was, not where the fading pressure slid it. Any other lift goes out at the
// last point sent.
#pragma once

#include <cstdint>
#include <optional>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

class LiftHandling final : public TouchStage {
public:
    explicit LiftHandling(const LiftSettings &settings) : settings_(settings) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    // Holds nothing; the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    void restAt(const TouchPoint &point);
    TouchPoint restMean() const;

    LiftSettings settings_;
    bool inContact_ = false;
    TouchPoint last_;
    int64_t restX_ = 0;
    int64_t restY_ = 0;
    int64_t restPoints_ = 0;  // 0: the finger is not resting
    std::optional<uint64_t> leftAt_;
};

}  // namespace elo::touch
