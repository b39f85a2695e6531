// A point farther than the distance from the last point sent, and from where the last step taken
// once more leads (a fast stroke's next point), is held until the next report: a
// report back within the distance of the last point sent shows the held points were spikes, and
// they are dropped. Any other report is held beside it, so two spikes in a row are caught
// (beside each other or not); the report after two held ones, near one of them, shows the finger
// went there: it goes out with the held points near it, the others were spikes. A third far
// report in a row is taken for motion and all of them go out, and so does a point held longer
// than the hold time. The touch-down is judged
// before this stage (touch/debounce.h), and points that jumped just before the lift are
// dropped: the pressure going is what throws a resistive screen's point away.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
    bool continuesTheStep(const TouchSample &sample) const;
    void send(const TouchSample &sample, SampleSink &next);
    void letGoOfHeld(SampleSink &next);

    SpikeSettings settings_;
    bool inContact_ = false;
    TouchSample last_;
    TouchPoint before_;         // the point sent before the last
    bool contactSent_ = false;  // the contact has a point sent
    bool stepKnown_ = false;    // and a step between two
    std::vector<TouchSample> held_;
};

}  // namespace elo::touch
