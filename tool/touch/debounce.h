// What a contact is: its touch-down judged, contacts of one report, bounces and short contacts.
// The rule, exactly (every rule off at 0):
//   - touch-down (with a spike distance): the first report of a contact is where a resistive
//     screen is least reliable, so it is held until the next report: one within the spike
//     distance of it confirms it. One farther off is one more candidate, and a report near a
//     candidate confirms the latest it lies near (the others were spikes); with three
//     candidates, a fourth far from all goes out itself. With no report within the spike hold
//     time of the latest candidate, that one goes out.
//   - a contact of one report (with a spike distance), whose lift comes before the hold time is
//     out and that no bounce joins, is dropped whole: a spike brushing the screen, not a touch;
//   - bounce: a lift less than bounceMs after the contact came down (or came back) is held; a
//     touch-down less than bounceMs after that lift and within bounceRadius of the lift's point
//     is the contact coming back: the lift and that touch-down are dropped and the contact goes
//     on. Any other lift goes out at once;
//   - a contact so joined whose lift comes less than minContactMs after its first report is
//     dropped whole (its beginning is held that long);
//   - a contact still down at the end of the stream is kept, and what is held goes out.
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
    Debounce(const DebounceSettings &settings, const SpikeSettings &spike)
        : settings_(settings), spike_(spike) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    std::optional<uint64_t> wakeAt() const override;
    void wake(uint64_t micros, SampleSink &next) override;
    // What is held goes on (a held lift ends its contact), and the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    void start(const TouchSample &sample, SampleSink &next);
    void contactPoint(const TouchSample &sample, SampleSink &next);
    void judge(const TouchSample &sample, SampleSink &next);
    void confirm(const TouchSample &touchDown, SampleSink &next);
    void send(const TouchSample &sample, SampleSink &next);
    void releaseStart(SampleSink &next);
    bool bounceBack(const TouchSample &touchDown) const;
    void finish(const TouchSample &lift, SampleSink &next);
    void finishHeldLift(SampleSink &next);
    uint64_t startEnds() const;

    DebounceSettings settings_;
    SpikeSettings spike_;
    bool inContact_ = false;
    bool out_ = false;                     // the contact's touch-down has gone out
    uint32_t touches_ = 0;                 // touching reports of the contact, bounces joined
    uint64_t firstMicros_ = 0;             // the contact's first report
    uint64_t comeDownMicros_ = 0;          // its touch-down, or its last coming back
    std::vector<TouchSample> candidates_;  // for the touch-down, while it is judged
    bool startHeld_ = false;
    std::vector<TouchSample> heldStart_;  // the touch-down first, while the contact is too short
    std::optional<TouchSample> heldLift_;
};

}  // namespace elo::touch
