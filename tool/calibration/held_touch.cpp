/*
 * Collects a contact's reports and, at the release, reduces them to a median point and the largest
 * distance from it. Both add methods fill the same vectors, so give each report to one only.
 */
#include "calibration/held_touch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace elo::calibration {

namespace {

// Needs at least one value; addHeld returns early when there is none.
double median(std::vector<int32_t> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) {
        return upper;
    }
    // nth_element left nothing larger before the middle, so that part's maximum is the lower
    // middle: 10, 20, 30, 40 gives 25.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2;
}

}  // namespace

std::optional<touch::Point> TouchAverager::add(const touch::TouchPoint &point) {
    const std::optional<HeldTouch> touch = addHeld(point);
    if (!touch) {
        return std::nullopt;
    }
    return touch->point;
}

std::optional<HeldTouch> TouchAverager::addHeld(const touch::TouchPoint &point) {
    if (point.touching) {
        xs_.push_back(point.x);
        ys_.push_back(point.y);
        return std::nullopt;
    }
    if (xs_.empty()) {
        return std::nullopt;
    }
    HeldTouch result{{median(xs_), median(ys_)}, 0};
    for (std::size_t i = 0; i < xs_.size(); ++i) {
        result.travel = std::max(result.travel, std::hypot(xs_[i] - result.point.x, ys_[i] - result.point.y));
    }
    // Otherwise the next touch's median would mix in these reports.
    reset();
    return result;
}

void TouchAverager::reset() {
    xs_.clear();
    ys_.clear();
}

}  // namespace elo::calibration
