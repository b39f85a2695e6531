// The touch filters as a stage of the touch pipeline: the filter chain (touch_filter.h) between
// the calibrated points and every output. It holds what the chain holds and asks to be woken when
// the chain must let something go, so a held point leaves on time with no further byte.
//
// A sample the chain hands on carries its point in its event as well (x, y and the contact), so
// an output that shows the driver's event shows what the filters made of it; the controller's own
// event of that time goes with it unchanged (the view's raw column). With every filter off the
// stage is not added at all, and the samples reach the outputs as they came.
#pragma once

#include <cstddef>
#include <deque>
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

    // The controller's events remembered for the touches the chain still holds; more than
    // this (a long run of points the chain dropped) and the oldest are forgotten.
    static constexpr std::size_t kRememberedEvents = 512;

private:
    struct TakenEvent {
        uint64_t micros;
        TouchEvent event;
    };
    void handOn(SampleSink &next);
    // The controller's event of the touch leaving at `micros`.
    TouchEvent controllerEventAt(uint64_t micros);

    FilterSettings settings_;
    FilterChain chain_;
    TouchEvent lastEvent_{};
    TouchEvent lastController_{};
    std::vector<TimedTouch> out_;
    std::deque<TakenEvent> taken_;
};

// The stage for these settings, or nothing when every filter is off.
std::unique_ptr<TouchStage> makeFilterStage(const FilterSettings &settings);

}  // namespace elo::desktop
