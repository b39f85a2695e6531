// Whole touches handed from the run thread to the calibration, one per press and lift.
//
// An output of the touch pipeline: the run thread hands it the pipeline's samples (their points
// after the orientation, with no calibration for calibrate); the calibration takes whole touches. When a mark
// is shown the queue forgets every touch made before it, and the touch in progress too (its finger came down
// before the mark was there), so the touch taken for a mark is always one begun after the mark appeared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "calibration/held_touch.h"
#include "calibration/misclick.h"
#include "touch/pipeline.h"
#include "touch/transform.h"

namespace elo::tool {

class TouchQueue final : public touch::SampleSink, public calibration::HeldTouches {
public:
    // On the run thread: one sample of the pipeline, as it stands.
    void take(const touch::TouchSample &sample) override { add(sample.point); }
    void add(const touch::TouchPoint &point);

    // The run has ended: no touch will come after those queued.
    void close();
    // The run has ended because the line was lost (or the stream failed): the same, and a mark
    // shown ends at once instead of waiting for a touch that cannot come.
    void lose();
    bool lost() override;

    // A mark is shown: forget the touches queued and the one in progress.
    void forgetEarlierTouches() override;

    // The next whole touch, or nothing once the run has ended with none left, or when none came
    // within `timeout`.
    std::optional<calibration::HeldTouch> take(std::chrono::milliseconds timeout) override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    calibration::TouchAverager averager_;
    bool inContact_ = false;
    bool skippingContact_ = false;  // the contact in progress began before the last mark was shown
    std::deque<calibration::HeldTouch> touches_;
    bool closed_ = false;
    bool lost_ = false;
};

}  // namespace elo::tool
