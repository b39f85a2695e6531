// elo-touch view: a window over the touchscreen's monitor that draws the touches as the pipeline
// hands them out, after the orientation and the calibration: the trail of each contact, the
// contact's state, the controller's point and the shown one, and the orientation and
// calibration in force.
//
// With the error field asked for, the view draws under the touches the correction of the screen's
// non-linearity in force, as arrows on a grid (errorField below): where the matrix alone puts a
// touch, and where the correction moves it, which is where the screen reads off.
//
// The window's output takes the samples on the run thread and keeps them; the window itself is
// drawn on the thread that opened it, which waits in run() until the user closes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "screen/display.h"
#include "screen/terminal_answers.h"
#include "touch/correction.h"
#include "touch/pipeline.h"
#include "touch/transform.h"

namespace elo::screen {

class TouchView : public touch::SampleSink {
public:
    // The trail keeps the last this many points of the contacts (about a minute of drawing at the
    // controller's report rate); older ones leave it first, whole contacts at a time once their
    // last point has gone, so a long session draws in memory that does not grow.
    static constexpr std::size_t kTrailPoints = 8192;

    // `transform` is the pipeline's, shown as the orientation and calibration applied.
    // `errorField`: draw the correction's field under the touches.
    explicit TouchView(const touch::TouchTransform &transform, bool errorField = false);

    // On the run thread.
    void take(const touch::TouchSample &sample) override;
    void end(uint64_t micros) override;

    // Draws the window until the user closes it (Esc, q, the window's close, or q on the
    // terminal). `finished` turns true when the stream has ended; the view then says so on
    // `log` once and stays open. `stop` is called when the user closes the view first.
    void run(Window &window, TerminalAnswers &answers, const std::atomic<bool> &finished,
             const std::function<void()> &stop, std::ostream &log);
    // The lines of text the window shows: the last sample's state, the controller's point (the
    // event as it came, labelled raw) and where it is shown; the orientation and calibration;
    // the count of contacts.
    std::vector<std::string> lines();
    // The trail as it stands: the points of each contact still on it, oldest first.
    std::vector<std::vector<touch::TouchPoint>> trail();

    // From any thread: run() returns at its next look, as when the user closes it (the stream
    // failed, and the window has nothing more to show).
    void close() { closing_ = true; }

private:
    struct Stroke {
        std::deque<touch::TouchPoint> points;
    };
    void draw(Window &window);
    std::vector<std::string> linesLocked() const;
    std::string fieldLine() const;

    touch::TouchTransform transform_;
    bool errorField_ = false;
    int drawnWidth_ = 0;  // the window's size when last drawn (0: not yet)
    int drawnHeight_ = 0;
    std::mutex mutex_;
    std::deque<Stroke> strokes_;
    std::size_t trailPoints_ = 0;  // of every stroke together, kTrailPoints at most
    uint64_t contacts_ = 0;        // every contact seen, those that have left the trail too
    std::optional<touch::TouchSample> last_;
    bool inContact_ = false;
    bool changed_ = true;
    std::atomic<bool> closing_ = false;
};

// Where a point of the pipeline (0..4095 on each axis) lands on a window of `width` x `height`.
int pointToPixel(int32_t value, int size);

// The error field of a correction on a window of `width` x `height`: an arrow at each point of a
// kFieldSide x kFieldSide grid, the centres of equal cells, from the point (where the matrix alone
// puts a touch there) along the correction's shift there, drawn `magnification` times as long so
// that the longest arrow fills most of a cell (1 at the least, a whole number). `percent` is the
// shift's length in percent of the axis (its larger share of either axis), which colours it.
inline constexpr int kFieldSide = 15;
struct FieldArrow {
    touch::Point from;  // in pixels
    touch::Point to;
    double percent;
};
struct ErrorField {
    std::vector<FieldArrow> arrows;
    int magnification = 1;
    double largestPercent = 0;
};
ErrorField errorField(const touch::Correction &correction, int width, int height);
// The colour of an arrow of `percent`: green for none, through yellow, to red from 1 % on.
Colour fieldColour(double percent);

}  // namespace elo::screen
