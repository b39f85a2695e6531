// The One Euro filter (Casiez, Roussel and Vogel, 2012) over both axes. A first-order low-pass
// filter whose smoothing factor for a step of te seconds at cut-off fc is
//   alpha = 1 / (1 + tau / te),  tau = 1 / (2 pi fc).
// The speed on each axis is the step from the last smoothed value over te, itself low-passed at
// the derivative cut-off; the cut-off for both axes is minCutoff + beta * |speed|, the speed
// over the screen (so a stroke is smoothed alike whichever way it goes): a finger at rest is smoothed
// hard, a fast one hardly at all, so the lag stays small where it would be felt. Each contact
// starts afresh at its touch-down, which goes out as it came. The first reports of a contact are
// averaged evenly (the factor is at least 1/n for the n-th point of the contact): with the
// factor alone a resting finger would stay on its touch-down's own jitter for a long time, since
// a short tap hardly lasts the filter's time constant. A finger that moves farther between two
// reports than any jitter goes (a drag, a flick, a circle) is shown where it is reported: more
// so from 50 units a report, wholly at 100: a low-pass filter's lag would show there
// as a short step wherever the speed changes. The lift goes out as it came: where the stages
// before it put it, not behind the finger.
#pragma once

#include <cstdint>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

class Smoothing final : public TouchStage {
public:
    explicit Smoothing(const SmoothingSettings &settings) : settings_(settings) {}

    void take(const TouchSample &sample, SampleSink &next) override;
    // Holds nothing; the next stream starts afresh.
    void end(uint64_t micros, SampleSink &next) override;

private:
    // A report is 10 bytes of 10 bits (8N1) on the controller's 9600-baud line.
    static constexpr uint64_t kShortestStepMicros = 10 * 10 * 1'000'000 / 9600;
    // Controller units: six times the jitter of sigma 8 between two reports of a resting
    // finger, and less than a report's step of a stroke that starts moving.
    static constexpr uint32_t kMovingFirstStep = 50;
    // Units per millisecond between two reports (50 and 100 units a report at 9600 baud):
    // beyond the farthest a resting finger's jitter of sigma 8 ever goes (4 sigma of the step
    // between two reports), and the pace of a drag.
    static constexpr double kFollowFrom = 4.8;
    static constexpr double kFollowFull = 9.6;
    // Past this many points the even share is below any factor worth having.
    static constexpr uint32_t kEvenPointsMax = 1u << 20;

    struct Axis {
        double value;
        double speed;
    };

    static double alpha(double cutoffHz, double seconds);
    void speedStep(Axis &axis, int32_t reported, double seconds, bool first) const;

    SmoothingSettings settings_;
    bool inContact_ = false;
    Axis x_{0, 0};
    Axis y_{0, 0};
    uint64_t lastMicros_ = 0;
    uint32_t points_ = 0;  // of the contact so far
    TouchPoint sent_;
    TouchPoint reported_;  // the contact's last point as it came
};

}  // namespace elo::touch
