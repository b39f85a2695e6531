#include "screen/view_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "config/calibration_output.h"

namespace elo::screen {

namespace {

constexpr int kEventWaitMs = 15;
constexpr int kContactDotRadius = 6;
constexpr int kTextLeft = 20;
constexpr int kTextTop = 20;
constexpr Colour kLifted{140, 140, 140};

std::string onOff(bool value) {
    return value ? "on" : "off";
}

}  // namespace

int pointToPixel(int32_t value, int size) {
    // As the marks of the calibration: the point's share of the axis, on the monitor's pixels.
    const int pixel = static_cast<int>(std::floor(value / static_cast<double>(touch::kAxisMax) * size));
    return std::min(std::max(pixel, 0), size - 1);
}

void TouchView::take(const touch::TouchSample &sample) {
    const std::lock_guard lock(mutex_);
    if (sample.point.touching) {
        if (!inContact_) {
            strokes_.push_back({});
            ++contacts_;
        }
        strokes_.back().points.push_back(sample.point);
        ++trailPoints_;
        while (trailPoints_ > kTrailPoints) {
            Stroke &oldest = strokes_.front();
            oldest.points.pop_front();
            --trailPoints_;
            if (oldest.points.empty()) {
                strokes_.pop_front();
            }
        }
    }
    inContact_ = sample.point.touching;
    last_ = sample;
    changed_ = true;
}

void TouchView::end(uint64_t) {
    const std::lock_guard lock(mutex_);
    inContact_ = false;
    changed_ = true;
}

std::vector<std::string> TouchView::lines() {
    const std::lock_guard lock(mutex_);
    return linesLocked();
}

std::vector<std::string> TouchView::linesLocked() const {
    std::vector<std::string> lines;
    if (last_) {
        // "raw": the controller's own event, before any stage; "shown": where the pipeline put it.
        const touch::TouchSample &sample = *last_;
        lines.push_back(std::string(sample.point.touching ? "touching" : "lifted") + "   raw " +
                        std::to_string(sample.controller.x) + ", " + std::to_string(sample.controller.y) +
                        "   shown " + std::to_string(sample.point.x) + ", " + std::to_string(sample.point.y));
    } else {
        lines.push_back("no touch yet: touch the screen");
    }
    const touch::Orientation &o = transform_.orientation;
    lines.push_back("swap-xy " + onOff(o.swapXy) + ", invert-x " + onOff(o.invertX) + ", invert-y " +
                    onOff(o.invertY));
    if (transform_.calibration == touch::AffineMatrix::identity()) {
        lines.push_back("calibration: none");
    } else {
        std::string matrix = "calibration:";
        for (const double value : transform_.calibration.m) {
            char number[32];
            std::snprintf(number, sizeof number, " %.4g", value);
            matrix += number;
        }
        lines.push_back(matrix);
    }
    lines.push_back("contacts: " + std::to_string(contacts_) + ".   Esc or q closes.");
    return lines;
}

std::vector<std::vector<touch::TouchPoint>> TouchView::trail() {
    const std::lock_guard lock(mutex_);
    std::vector<std::vector<touch::TouchPoint>> strokes;
    for (const Stroke &stroke : strokes_) {
        strokes.emplace_back(stroke.points.begin(), stroke.points.end());
    }
    return strokes;
}

void TouchView::draw(Window &window) {
    const int width = window.width();
    const int height = window.height();
    // What is drawn is taken under the lock, and drawn without it: a window that waits on its
    // display (or a display that has gone) never holds up the run thread's take().
    struct Segment {
        int x0, y0, x1, y1;
    };
    std::vector<Segment> segments;
    std::optional<touch::TouchSample> last;
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(mutex_);
        segments.reserve(trailPoints_);
        for (const Stroke &stroke : strokes_) {
            for (std::size_t i = 0; i < stroke.points.size(); ++i) {
                const touch::TouchPoint &to = stroke.points[i];
                const touch::TouchPoint &from = stroke.points[i == 0 ? 0 : i - 1];
                segments.push_back({pointToPixel(from.x, width), pointToPixel(from.y, height),
                                    pointToPixel(to.x, width), pointToPixel(to.y, height)});
            }
        }
        last = last_;
        lines = linesLocked();
        changed_ = false;
    }
    window.clear();
    for (const Segment &segment : segments) {
        window.line(segment.x0, segment.y0, segment.x1, segment.y1, kTrail);
    }
    if (last) {
        window.dot(pointToPixel(last->point.x, width), pointToPixel(last->point.y, height), kContactDotRadius,
                   last->point.touching ? kCheckDot : kLifted);
    }
    window.text(kTextLeft, kTextTop, lines, kText, false);
    window.present();
}

void TouchView::run(Window &window, TerminalAnswers &answers, const std::atomic<bool> &finished,
                    const std::function<void()> &stop, std::ostream &log) {
    bool saidEnded = false;
    while (!closing_) {
        bool exposed = false;
        Key key = window.poll(kEventWaitMs, &exposed);
        if (key == Key::None) {
            key = answers.poll();
        }
        if (key == Key::Quit) {
            if (!finished) {
                stop();
            }
            return;
        }
        bool changed = false;
        {
            const std::lock_guard lock(mutex_);
            changed = changed_;
        }
        if (changed || exposed) {
            draw(window);
        }
        if (finished && !saidEnded) {
            draw(window);
            log << "The touches have ended; Esc or q closes the view.\n" << std::flush;
            saidEnded = true;
        }
    }
}

}  // namespace elo::screen
