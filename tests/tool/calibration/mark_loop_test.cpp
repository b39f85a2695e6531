// The one mark loop, under presenters that stand for the terminal's and the window's: a refused
// fit that ends the calibration, or one that asks every mark again; a touch kept at once, or
// offered. Each rule of the loop is proved under both.

#include "calibration/mark_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/fit_acceptance.h"
#include "tool_printers.h"

namespace elo::calibration {
namespace {

using ::testing::HasSubstr;

// From a mark's position to the raw touch: 0.9 * x + 200 and 0.8 * y + 350, so 0..4095 reads as
// 200..3885.5 and 350..3626. The map is affine, so unspoilt touches can be fitted with no residual
// but rounding.
const touch::AffineMatrix kPanel{{0.9, 0, 200, 0, 0.8, 350}};

// A presenter whose answers are scripted, and that records what it was asked to show.
class ScriptedPresenter final : public MarkPresenter {
public:
    // The answers are used up from the front, one for each call. An empty queue answers Keep, so a
    // test scripts only the answers that differ from it.
    ScriptedPresenter(RefusedFit onRefusedFit, std::deque<MarkAnswer> offers, std::deque<MarkAnswer> checks)
        : onRefusedFit_(onRefusedFit), offers_(std::move(offers)), checks_(std::move(checks)) {}

    bool begin(std::size_t) override { return true; }
    // Both lists grow by one at each showing, so refusals[i] is the text shown along with the mark
    // shown[i], repeated showings included.
    void showMark(std::size_t index, const std::string &refusal) override {
        shown.push_back(index);
        refusals.push_back(refusal);
    }
    std::string markPlace(std::size_t) const override { return ""; }
    // The prefix here and the one in fitRefusal let a test tell which of the two wrapped the
    // reason it finds beside a mark.
    std::string touchRefusal(const std::string &reason) const override { return "touch: " + reason; }
    MarkAnswer offer(const HeldTouch &) override {
        if (offers_.empty()) {
            return MarkAnswer::Keep;
        }
        const MarkAnswer answer = offers_.front();
        offers_.pop_front();
        return answer;
    }
    std::string residualNote(const CalibrationFit &) const override { return ""; }
    std::string refusedFitAdvice() const override { return "Again."; }
    std::string fitRefusal(const std::string &reason) const override { return "fit: " + reason; }
    RefusedFit refusedFit() const override { return onRefusedFit_; }
    std::string warnedFitAdvice() const override { return "mind it"; }
    MarkAnswer check(const CalibrationFit &) override {
        // Counted before the answer is chosen, so a test can prove that a refused fit never got as
        // far as the check.
        ++checked;
        if (checks_.empty()) {
            return MarkAnswer::Keep;
        }
        const MarkAnswer answer = checks_.front();
        checks_.pop_front();
        return answer;
    }

    std::vector<std::size_t> shown;
    std::vector<std::string> refusals;
    int checked = 0;

private:
    RefusedFit onRefusedFit_;
    std::deque<MarkAnswer> offers_;
    std::deque<MarkAnswer> checks_;
};

// The user's touches, one for each mark shown, in order; a wait past the script ends as `atEnd`.
struct ScriptedTouches {
    std::deque<MarkTouch> script;
    // What each wait returns once the script is empty. It decides how a run with too few touches
    // ends, so a loop that asks for more than was scripted stops instead of hanging.
    MarkWait atEnd = MarkWait::NoTouch;
    int forgotten = 0;

    // Both callbacks hold this object's address, so it must outlive the run that uses them. The
    // first only counts its calls; the second hands out the next touch.
    MarkTouchSource source() {
        return {[this] { ++forgotten; },
                [this]() -> MarkTouch {
                    if (script.empty()) {
                        return {atEnd, {}};
                    }
                    const MarkTouch next = script.front();
                    script.pop_front();
                    return next;
                }};
    }
};

// An exact touch on the mark as the panel reads it, moved by dx and dy in raw units, after the
// panel's scaling. Its travel is 0, so it stands for a finger that did not slide.
MarkTouch onPanel(const CalibrationTarget &target, double dx = 0, double dy = 0) {
    const touch::Point point = kPanel.apply(target.position);
    return {MarkWait::Touch, {{point.x + dx, point.y + dy}, 0}};
}

std::deque<MarkTouch> everyMark(const std::vector<CalibrationTarget> &targets) {
    std::deque<MarkTouch> touches;
    for (const CalibrationTarget &target : targets) {
        touches.push_back(onPanel(target));
    }
    return touches;
}

// Every test below runs once for each entry, which differ only in what the presenter answers when
// a fit is refused.
const struct Flow {
    const char *name;
    RefusedFit onRefusedFit;
} kFlows[] = {{"a flow that ends at a refused fit", RefusedFit::End},
              {"a flow that asks every mark again", RefusedFit::TouchAgain}};

TEST(MarkLoop, EachRuleHoldsUnderEitherPresenter) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    struct Row {
        const char *name;
        std::deque<MarkTouch> touches;
        MarkWait atEnd;
        std::deque<MarkAnswer> offers;
        std::deque<MarkAnswer> checks;
        CalibrationOutcome outcome;
        // The pairs left in the session at the end: a touch that was refused or touched again is
        // not among them, nor are those of a round that was started again.
        std::size_t pairs;
        bool fit;
        // Counts showings, not marks: five marks with one of them asked twice make 6, and two full
        // rounds make 10.
        std::size_t marksShown;
        const char *line;  // a line the run writes; "" for none asked of it
    };
    std::deque<MarkTouch> refusedOnce = everyMark(targets);
    // The spoilt touch goes in before the good one for the same mark, since each showing takes one
    // touch from the script: the fourth mark is refused, shown again and then kept.
    refusedOnce.insert(refusedOnce.begin() + 3, onPanel(targets[3], 500, 0));
    std::deque<MarkTouch> touchedAgain = everyMark(targets);
    // Only 40 units off on each axis, and meant to reach the offer, where the scripted Again
    // throws it away; the good touch behind it is then kept.
    touchedAgain.push_front(onPanel(targets[0], 40, 40));
    std::deque<MarkTouch> twice = everyMark(targets);
    for (const MarkTouch &touch : everyMark(targets)) {
        twice.push_back(touch);
    }
    // The stopped rows show what survives. A touch quit at its offer was not yet kept, so 0 pairs
    // remain. A quit at the check leaves all 5 pairs but no fit. Stop and Ended both give
    // Cancelled, and the line that says so is asked for only after Stop.
    const Row rows[] = {
        {"every mark kept",
         everyMark(targets),
         MarkWait::NoTouch,
         {},
         {},
         CalibrationOutcome::Fitted,
         5,
         true,
         5,
         "Fitted from 5 points: residual RMS 0.0, max 0.0 controller units (at the top-left mark)."},
        {"a misclick refused and its mark shown again",
         refusedOnce,
         MarkWait::NoTouch,
         {},
         {},
         CalibrationOutcome::Fitted,
         5,
         true,
         6,
         "  refused: the touch landed"},
        {"a touch offered and touched again",
         touchedAgain,
         MarkWait::NoTouch,
         {MarkAnswer::Again},
         {},
         CalibrationOutcome::Fitted,
         5,
         true,
         6,
         ""},
        {"no touch at the third mark",
         {onPanel(targets[0]), onPanel(targets[1])},
         MarkWait::NoTouch,
         {},
         {},
         CalibrationOutcome::NoTouch,
         2,
         false,
         3,
         "No touch arrived for the bottom-right mark: check that"},
        {"the user stops at the second mark",
         {onPanel(targets[0])},
         MarkWait::Stop,
         {},
         {},
         CalibrationOutcome::Cancelled,
         1,
         false,
         2,
         "Calibration stopped.\n"},
        {"the touches end at the second mark",
         {onPanel(targets[0])},
         MarkWait::Ended,
         {},
         {},
         CalibrationOutcome::Cancelled,
         1,
         false,
         2,
         ""},
        {"a touch offered and the user stops",
         {onPanel(targets[0])},
         MarkWait::NoTouch,
         {MarkAnswer::Quit},
         {},
         CalibrationOutcome::Cancelled,
         0,
         false,
         1,
         "Calibration stopped.\n"},
        {"the check stops",
         everyMark(targets),
         MarkWait::NoTouch,
         {},
         {MarkAnswer::Quit},
         CalibrationOutcome::Cancelled,
         5,
         false,
         5,
         "Calibration stopped.\n"},
        {"the check starts again",
         twice,
         MarkWait::NoTouch,
         {},
         {MarkAnswer::Again, MarkAnswer::Keep},
         CalibrationOutcome::Fitted,
         5,
         true,
         10,
         "Starting again.\n"},
    };
    for (const Flow &flow : kFlows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(flow.name) + ": " + row.name);
            // The presenter and the touches are built anew from copies for each run, because a run
            // empties their queues and the same row serves both flows.
            ScriptedPresenter presenter(flow.onRefusedFit, row.offers, row.checks);
            ScriptedTouches touches{row.touches, row.atEnd};
            std::ostringstream out;
            const CalibrationSession session =
                runMarkLoop(presenter, touches.source(), targets, MisclickLimits{}, out);
            EXPECT_EQ(session.outcome, row.outcome) << out.str();
            EXPECT_EQ(session.pairs.size(), row.pairs);
            EXPECT_EQ(session.fit.has_value(), row.fit);
            EXPECT_EQ(presenter.shown.size(), row.marksShown);
            EXPECT_EQ(touches.forgotten, static_cast<int>(row.marksShown)) << "forgotten before every mark";
            // An empty line is found in any text, so a row with "" passes here whatever the run
            // wrote.
            EXPECT_THAT(out.str(), HasSubstr(row.line));
            for (std::size_t i = 0; i < session.pairs.size(); ++i) {
                EXPECT_EQ(session.pairs[i].target, targets[i].position)
                    << "the pairs in the order of the marks";
            }
        }
    }
}

// A refused touch is named beside its mark when the mark is shown again, and no longer once a
// touch on it is taken.
TEST(MarkLoop, ARefusedTouchIsShownBesideItsMarkUntilOneIsTaken) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    for (const Flow &flow : kFlows) {
        SCOPED_TRACE(flow.name);
        std::deque<MarkTouch> script = everyMark(targets);
        script.insert(script.begin() + 4, onPanel(targets[4], 0, -400));
        ScriptedPresenter presenter(flow.onRefusedFit, {}, {});
        ScriptedTouches touches{script};
        std::ostringstream out;
        runMarkLoop(presenter, touches.source(), targets, MisclickLimits{}, out);
        // Fatal on a mismatch, because the checks below index up to refusals[5].
        ASSERT_EQ(presenter.refusals.size(), 6u);
        // The last mark is shown twice, so index 5 is the showing that follows the refused touch.
        const std::vector<std::size_t> shown = {0, 1, 2, 3, 4, 4};
        EXPECT_EQ(presenter.shown, shown);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(presenter.refusals[i], "") << "mark " << i;
        }
        EXPECT_THAT(presenter.refusals[5], HasSubstr("touch: the touch landed"));
    }
}

// A fit past the residual limit is never checked nor kept: one flow ends on it, the other names it
// beside the first mark and asks every mark again.
TEST(MarkLoop, ARefusedFitIsNeverKeptAndEachFlowGoesItsOwnWay) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    for (const Flow &flow : kFlows) {
        SCOPED_TRACE(flow.name);
        std::deque<MarkTouch> script = everyMark(targets);
        script[4] = onPanel(targets[4], 0, -700);
        // A second, clean round follows the spoilt one. The flow that ends leaves these five
        // touches unused; the other takes them after its refusal.
        for (const MarkTouch &touch : everyMark(targets)) {
            script.push_back(touch);
        }
        ScriptedPresenter presenter(flow.onRefusedFit, {}, {});
        ScriptedTouches touches{script};
        std::ostringstream out;
        // Loosened, so the spoilt touch reaches the fit.
        const CalibrationSession session =
            runMarkLoop(presenter, touches.source(), targets, MisclickLimits{1000, 100}, out);
        EXPECT_THAT(out.str(), HasSubstr("the touches do not match the marks. Again.\n"));
        // A refused fit stays in the session even when the outcome is FitFailed, so having a fit
        // does not mean it was accepted: the outcome must be read first.
        ASSERT_TRUE(session.fit.has_value());
        if (flow.onRefusedFit == RefusedFit::End) {
            EXPECT_EQ(session.outcome, CalibrationOutcome::FitFailed);
            EXPECT_GT(session.fit->maxResidual, kResidualLimit);
            EXPECT_EQ(presenter.checked, 0);
            EXPECT_EQ(presenter.shown.size(), 5u);
        } else {
            EXPECT_EQ(session.outcome, CalibrationOutcome::Fitted);
            EXPECT_LT(session.fit->maxResidual, 1e-6) << "the fit of the second round";
            EXPECT_EQ(presenter.checked, 1) << "the refused fit is not checked";
            ASSERT_EQ(presenter.shown.size(), 10u);
            EXPECT_THAT(presenter.refusals[5], HasSubstr("fit: the centre touch is"));
            // The reason stands beside the first mark of the new round only, and is gone by the
            // second, once a touch has been taken.
            EXPECT_EQ(presenter.refusals[6], "");
        }
    }
}

// A fit that cannot be made ends the calibration under either flow, with its reason.
TEST(MarkLoop, AFitThatCannotBeMadeEndsEitherFlow) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    for (const Flow &flow : kFlows) {
        SCOPED_TRACE(flow.name);
        std::deque<MarkTouch> script;
        for (const CalibrationTarget &target : targets) {
            // Every touch has y = 0, so no matrix can bring the marks' two dimensions back. The
            // weight of 2 keeps marks that share a row or a column apart: (100, 100) gives x = 300
            // and (100, 200) gives 500.
            script.push_back({MarkWait::Touch, {{target.position.x + 2 * target.position.y, 0}, 0}});
        }
        ScriptedPresenter presenter(flow.onRefusedFit, {}, {});
        ScriptedTouches touches{script};
        std::ostringstream out;
        const CalibrationSession session =
            runMarkLoop(presenter, touches.source(), targets, MisclickLimits{}, out);
        // The script holds just one round, so a flow that asked the marks again would run out of
        // touches and end as NoTouch. FitFailed under both flows shows that TouchAgain covers a
        // fit that was made and refused, not one that could not be made.
        EXPECT_EQ(session.outcome, CalibrationOutcome::FitFailed);
        EXPECT_FALSE(session.fit.has_value());
        EXPECT_EQ(presenter.checked, 0);
        EXPECT_THAT(out.str(), HasSubstr("the touched points lie on one line"));
    }
}

}  // namespace
}  // namespace elo::calibration
