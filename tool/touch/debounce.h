// Bounces and short contacts. The rule, exactly:
//   - a lift followed by a touch-down less than bounceMs later is dropped with that touch-down,
//     and the touch-down's point goes on as a point of the contact;
//   - a contact so joined whose lift comes less than minContactMs after its touch-down is dropped
//     whole: touch-down, points and lift;
//   - a contact still down at the end of the stream is kept.
// A lift reported again while the first is held is the same lift and is dropped with it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

class Debounce final : public TouchStage {
public:
    explicit Debounce(const DebounceSettings &settings) : settings_(settings) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    std::optional<uint64_t> wakeAt() const override;
    void wake(uint64_t micros, SampleSink &next) override;
    // What is held goes on (a held lift ends its contact), and the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    uint64_t startEnds() const;
    void contactPoint(const TouchSample &sample, SampleSink &next);
    void releaseStart(SampleSink &next);
    void endContact(const TouchSample &lift, SampleSink &next);

    DebounceSettings settings_;
    bool inContact_ = false;
    bool startHeld_ = false;
    std::vector<TouchSample> heldStart_;  // the touch-down first
    std::optional<TouchSample> heldLift_;
};

}  // namespace elo::touch
