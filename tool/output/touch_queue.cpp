/*
 * Samples pass through the averager under one mutex; each held touch it completes is queued and
 * wakes the waiting taker, as does the end of the run.
 */
#include "output/touch_queue.h"

namespace elo::tool {

void TouchQueue::add(const touch::TouchPoint &point) {
    const std::lock_guard lock(mutex_);
    inContact_ = point.touching;
    // The sample that lifts a skipped contact clears the flag but is dropped too, so the averager
    // starts with the next contact.
    if (skippingContact_) {
        skippingContact_ = point.touching;
        return;
    }
    if (const std::optional<calibration::HeldTouch> touch = averager_.addHeld(point)) {
        touches_.push_back(*touch);
        changed_.notify_all();
    }
}

void TouchQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void TouchQueue::lose() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    lost_ = true;
    changed_.notify_all();
}

bool TouchQueue::lost() {
    const std::lock_guard lock(mutex_);
    return lost_;
}

void TouchQueue::forgetEarlierTouches() {
    const std::lock_guard lock(mutex_);
    touches_.clear();
    averager_.reset();
    skippingContact_ = inContact_;
}

std::optional<calibration::HeldTouch> TouchQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !touches_.empty() || closed_; });
    // Tested instead of closed_, so touches queued before the end are still handed out first.
    if (touches_.empty()) {
        return std::nullopt;
    }
    const calibration::HeldTouch touch = touches_.front();
    touches_.pop_front();
    return touch;
}

}  // namespace elo::tool
