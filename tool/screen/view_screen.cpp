/*
 * Keeps a bounded trail of touch samples and paints it in a window, with status text and optional
 * arrows for the correction's shift. take() and end() come in on the run thread, change state
 * under mutex_ and raise changed_; run() polls on the window's thread and calls draw() when that
 * flag or an exposure asks for it. draw() copies the samples and text under the lock and paints
 * after releasing it. Both the arrows and the text about them come from errorField(), which
 * samples the correction on a grid and scales it to the window.
 */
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

// The share of a cell the longest arrow fills, and the colours' scale.
constexpr double kArrowFill = 0.8;
constexpr double kRedPercent = 1.0;
constexpr double kArrowHead = 5;  // pixels

void drawArrow(Window &window, const FieldArrow &arrow) {
    const Colour colour = fieldColour(arrow.percent);
    const auto pixel = [](double value) { return static_cast<int>(std::lround(value)); };
    window.line(pixel(arrow.from.x), pixel(arrow.from.y), pixel(arrow.to.x), pixel(arrow.to.y), colour);
    window.dot(pixel(arrow.from.x), pixel(arrow.from.y), 1, colour);
    const double dx = arrow.to.x - arrow.from.x, dy = arrow.to.y - arrow.from.y;
    const double length = std::hypot(dx, dy);
    // Under 10 pixels the head would crowd the shaft, so it is left off. This also catches a shift
    // of zero, whose length must not reach the division below.
    if (length < 2 * kArrowHead) {
        return;
    }
    // Two strokes back from the tip, 30 degrees either side of the shaft.
    const double ux = dx / length, uy = dy / length;
    const double c = std::cos(0.5236), s = std::sin(0.5236);
    for (const double side : {1.0, -1.0}) {
        // The reversed shaft direction, turned to either side. For an arrow pointing right, (ux,
        // uy) is (1, 0), so the strokes end about 4.3 pixels back from the tip and 2.5 pixels
        // above and below it.
        const double hx = -(ux * c - side * uy * s), hy = -(uy * c + side * ux * s);
        window.line(pixel(arrow.to.x), pixel(arrow.to.y), pixel(arrow.to.x + kArrowHead * hx),
                    pixel(arrow.to.y + kArrowHead * hy), colour);
    }
}

}  // namespace

// Clamping keeps the channels within a byte and holds larger shifts at (255, 0, 60). 0.25 gives
// (128, 220, 60), 0.5 gives (255, 220, 60) and 0.75 gives (255, 110, 60).
Colour fieldColour(double percent) {
    const double t = std::clamp(percent / kRedPercent, 0.0, 1.0);
    // Green to yellow in the first half, yellow to red in the second.
    const auto channel = [](double value) { return static_cast<uint8_t>(std::lround(value)); };
    if (t < 0.5) {
        return {channel(510 * t), 220, 60};
    }
    return {255, channel(220 * (2 - 2 * t)), 60};
}

ErrorField errorField(const touch::Correction &correction, int width, int height) {
    ErrorField field;
    struct Shift {
        touch::Point at;     // pixels
        touch::Point shift;  // pixels
        double percent;
    };
    // Gathered first, because the one magnification that all arrows share needs the longest shift.
    std::vector<Shift> shifts;
    double longest = 0;  // pixels
    for (int row = 0; row < kFieldSide; ++row) {
        for (int column = 0; column < kFieldSide; ++column) {
            const double shareX = (column + 0.5) / kFieldSide, shareY = (row + 0.5) / kFieldSide;
            const touch::Point units{shareX * touch::kAxisMax, shareY * touch::kAxisMax};
            const touch::Point d = correction.shift(units);
            const touch::Point pixels{d.x / touch::kAxisMax * width, d.y / touch::kAxisMax * height};
            const double percent = std::max(std::abs(d.x), std::abs(d.y)) / touch::kAxisMax * 100;
            shifts.push_back({{shareX * width, shareY * height}, pixels, percent});
            longest = std::max(longest, std::hypot(pixels.x, pixels.y));
            field.largestPercent = std::max(field.largestPercent, percent);
        }
    }
    // The shorter side sets the cell. In a 1920 x 1080 window it is 72 pixels, and 0.8 of that is
    // 57.6, so a longest shift of 10 pixels is drawn 5 times as long; one of 60 would floor to 0
    // and is held at 1.
    const double cell = std::min(width, height) / static_cast<double>(kFieldSide);
    if (longest > 0) {
        field.magnification = std::max(1, static_cast<int>(std::floor(kArrowFill * cell / longest)));
    }
    for (const Shift &each : shifts) {
        field.arrows.push_back(
            {each.at,
             {each.at.x + field.magnification * each.shift.x, each.at.y + field.magnification * each.shift.y},
             each.percent});
    }
    return field;
}

TouchView::TouchView(const touch::TouchTransform &transform, bool errorField)
    : transform_(transform), errorField_(errorField) {}

int pointToPixel(int32_t value, int size) {
    // As the marks of the calibration: the point's share of the axis, on the monitor's pixels.
    const int pixel = static_cast<int>(std::floor(value / static_cast<double>(touch::kAxisMax) * size));
    // A value at kAxisMax works out as size, one past the last pixel, so it is held to size - 1;
    // values below the axis are held to 0.
    return std::min(std::max(pixel, 0), size - 1);
}

// A touching sample after a lifted one, or after end(), opens a new stroke, so separate contacts
// are not joined by a line. A lifted sample adds no point but still replaces last_.
void TouchView::take(const touch::TouchSample &sample) {
    const std::lock_guard lock(mutex_);
    if (sample.point.touching) {
        if (!inContact_) {
            strokes_.push_back({});
            ++contacts_;
        }
        strokes_.back().points.push_back(sample.point);
        ++trailPoints_;
        // A stroke is removed as soon as it is empty, so the front one has a point to give. The
        // current stroke cannot empty, as its newest point is among the 8192 kept; strokes_.back()
        // therefore exists while inContact_ is true.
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

// Clearing inContact_ makes the next touching sample start a new stroke even when no lift was
// reported.
void TouchView::end(uint64_t) {
    const std::lock_guard lock(mutex_);
    inContact_ = false;
    changed_ = true;
}

std::vector<std::string> TouchView::lines() {
    const std::lock_guard lock(mutex_);
    return linesLocked();
}

// The caller must hold mutex_. draw() calls this rather than lines(), because a thread must not
// lock a std::mutex it already holds.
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
        if (transform_.correction) {
            matrix += "   and its correction";
        }
        lines.push_back(matrix);
    }
    if (errorField_) {
        lines.push_back(fieldLine());
    }
    lines.push_back("contacts: " + std::to_string(contacts_) + ".   Esc or q closes.");
    return lines;
}

std::string TouchView::fieldLine() const {
    if (!transform_.correction) {
        return "error field: none drawn, the calibration in force corrects no non-linearity (calibrate "
               "with --marks 9, 16 or 25)";
    }
    // Before the first draw() there is no window size, so 1000 x 1000 is used. Only the
    // magnification depends on it; the percentage does not.
    const int width = drawnWidth_ > 0 ? drawnWidth_ : 1000;
    const int height = drawnHeight_ > 0 ? drawnHeight_ : 1000;
    const ErrorField field = errorField(*transform_.correction, width, height);
    char text[200];
    std::snprintf(
        text, sizeof text,
        "error field: the correction's shift, up to %.2f %% of the axis; arrows drawn %d times as long",
        field.largestPercent, field.magnification);
    return text;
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
                // A stroke's first point pairs with itself, so a contact of one point still has a
                // segment and the count matches the trailPoints_ reserved above.
                const touch::TouchPoint &from = stroke.points[i == 0 ? 0 : i - 1];
                segments.push_back({pointToPixel(from.x, width), pointToPixel(from.y, height),
                                    pointToPixel(to.x, width), pointToPixel(to.y, height)});
            }
        }
        last = last_;
        // Set before linesLocked(), so that the magnification in the text is worked out for the
        // size the arrows are drawn at.
        drawnWidth_ = width;
        drawnHeight_ = height;
        lines = linesLocked();
        // Cleared under the same lock as the copy: a sample taken during the painting raises it
        // again and gets its own redraw.
        changed_ = false;
    }
    window.clear();
    if (errorField_ && transform_.correction) {
        for (const FieldArrow &arrow : errorField(*transform_.correction, width, height).arrows) {
            drawArrow(window, arrow);
        }
    }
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
    // close() ends the loop here without calling stop(); only a Quit key before the stream's end
    // calls it.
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
        // The stream may have ended, with its last samples, after changed_ was read above; drawing
        // again shows them. saidEnded keeps this to one time while the view stays open.
        if (finished && !saidEnded) {
            draw(window);
            log << "The touches have ended; Esc or q closes the view.\n" << std::flush;
            saidEnded = true;
        }
    }
}

}  // namespace elo::screen
