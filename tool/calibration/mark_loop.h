// The one mark loop of a calibration, the terminal's and the window's: each mark put before the
// user in turn, the touch on it judged by the misclick checks, kept or touched again, then the fit
// made and judged. What differs between the two flows (how a mark is shown, whether a touch is
// kept at once, what a refused fit leads to, the window's check) is the presenter's; where the
// touches come from is the touch source's. Every step is written to one stream of lines.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration/calibration_fit.h"
#include "calibration/held_touch.h"
#include "calibration/marks.h"
#include "calibration/misclick.h"

namespace elo::calibration {

enum class CalibrationOutcome { Fitted, Cancelled, NoTouch, FitFailed };

// The record of one calibration, whichever flow ran it.
struct CalibrationSession {
    CalibrationOutcome outcome = CalibrationOutcome::Cancelled;
    std::vector<PointPair> pairs;       // the touches kept, in the order of the marks
    std::optional<CalibrationFit> fit;  // set when the outcome is Fitted
};

// What the wait at a mark ended with: a whole touch; the user's stop ("Calibration stopped.");
// an end the caller names itself (a stop signal, the line lost), with no line of the loop's; or
// no touch in the time given.
enum class MarkWait { Touch, Stop, Ended, NoTouch };

struct MarkTouch {
    MarkWait what = MarkWait::NoTouch;
    HeldTouch touch;
};

// Where the touches come from. `markShown` is called each time a mark is about to be shown,
// before it is drawn or its line written: the touches made before it are forgotten, so a tap made
// before the mark, or one left waiting, is never taken for it. `next` waits for the touch on it.
struct MarkTouchSource {
    std::function<void()> markShown;
    std::function<MarkTouch()> next;
};

// The user's answer to a touch offered, or to the check of a fit.
enum class MarkAnswer { Keep, Again, Quit };

// What a refused fit leads to: the end of the calibration, or every mark touched again.
enum class RefusedFit { End, TouchAgain };

// The flow's own part of each step. Each writes its lines to the stream the loop writes to.
class MarkPresenter {
public:
    virtual ~MarkPresenter() = default;

    // Before the first mark: false when the user stops at once.
    virtual bool begin(std::size_t markCount) = 0;
    // Puts mark `index` before the user, with the refusal of the last touch or fit beside it
    // ("" for none).
    virtual void showMark(std::size_t index, const std::string &refusal) = 0;
    // The end of the mark's line, after "touch the top-left mark": where it stands.
    virtual std::string markPlace(std::size_t index) const = 0;
    // The refusal of a touch as the presenter shows it beside the mark.
    virtual std::string touchRefusal(const std::string &reason) const = 0;
    // The touch taken, after its "  raw x, y": whether it is kept.
    virtual MarkAnswer offer(const HeldTouch &touch) = 0;
    // Inside the fit's line, before "at the top-left mark": the residual in the flow's own
    // measure ("about 3.1 px, "), or "".
    virtual std::string residualNote(const CalibrationFit &fit) const = 0;
    // A fit judgeFit refuses: the end of its line, after the reason ("Touch each mark again."),
    // the refusal shown beside the first mark when the marks are touched again, and what it leads
    // to.
    virtual std::string refusedFitAdvice() const = 0;
    virtual std::string fitRefusal(const std::string &reason) const = 0;
    virtual RefusedFit refusedFit() const = 0;
    // The end of a warned fit's line, after the warning ("calibrate again if the pointer misses").
    virtual std::string warnedFitAdvice() const = 0;
    // The fit judged good enough: Keep ends the calibration with it, Again touches every mark
    // again, Quit stops.
    virtual MarkAnswer check(const CalibrationFit &fit) = 0;
};

// Runs the calibration over `targets`. A touch the misclick checks refuse is not offered: the
// reason is written and the same mark shown again. A fit that cannot be made, or that judgeFit
// refuses where the presenter ends on it, ends as FitFailed, with the reason.
CalibrationSession runMarkLoop(MarkPresenter &presenter, const MarkTouchSource &touches,
                               std::span<const CalibrationTarget> targets, const MisclickLimits &limits,
                               std::ostream &out);

}  // namespace elo::calibration
