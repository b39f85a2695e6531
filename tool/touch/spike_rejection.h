// A point farther than the distance from the last point sent is held until the next report: if
// that one is far from it too and lies back towards the last point, the held point was a spike and
// is dropped. The touch-down is never held (nothing comes before it to judge it by), and a point
// that jumped just before the lift is dropped: the pressure going is what throws a resistive
// screen's point away.
#pragma once

#include <cstdint>
#include <optional>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

class SpikeRejection final : public TouchStage {
public:
    explicit SpikeRejection(const SpikeSettings &settings) : settings_(settings) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    std::optional<uint64_t> wakeAt() const override;
    void wake(uint64_t micros, SampleSink &next) override;
    // A held point goes on, and the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    bool far(const TouchSample &a, const TouchSample &b) const;
    void send(const TouchSample &sample, SampleSink &next);
    void letGoOfHeld(SampleSink &next);

    SpikeSettings settings_;
    bool inContact_ = false;
    TouchSample last_;
    std::optional<TouchSample> held_;
};

}  // namespace elo::touch
