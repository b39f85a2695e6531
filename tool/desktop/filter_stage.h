// The touch filters as a stage of the touch pipeline: the filter chain (touch_filter.h) between
// the calibrated points and every output. It holds what the chain holds and asks to be woken when
// the chain must let something go, so a held point leaves on time with no further byte.
//
// A sample the chain hands on carries its point in its event as well (x, y and the contact), so
// an output that shows the driver's event shows what the filters made of it. With every filter
// off the stage is not added at all, and the samples reach the outputs as they came.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "touch_filter.h"
#include "touch_pipeline.h"

namespace elo::desktop {

class TouchFilterStage : public TouchStage {
public:
    explicit TouchFilterStage(const FilterSettings &settings);

    void take(const TouchSample &sample, SampleSink &next) override;
    std::optional<uint64_t> wakeAt() const override { return chain_.wakeAt(); }
    void wake(uint64_t micros, SampleSink &next) override;
    // The stream ended: what is held goes on, a contact still down is lifted, and the next
    // stream (a reconnect) starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    void handOn(SampleSink &next);

    FilterSettings settings_;
    FilterChain chain_;
    TouchEvent lastEvent_{};
    std::vector<TimedTouch> out_;
};

// The stage for these settings, or nothing when every filter is off.
std::unique_ptr<TouchStage> makeFilterStage(const FilterSettings &settings);

}  // namespace elo::desktop
