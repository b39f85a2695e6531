/*
 * Runs runCalibrationPrompt on string streams and scripted touches, then checks the session it
 * returns, the text it prints and how often it showed a mark or asked for a touch. Answers and
 * touches are two separate scripts that must stay in step: one Enter starts the run, and each
 * touch that gets as far as a question takes one answer, while a refused touch takes none. Five
 * marks touched well therefore need six line ends. The touches are the marks' positions put
 * through kPanel, so a good run must fit kPanelInverse, and the failing cases spoil one part of
 * either script.
 */
#include "calibration/terminal_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>

#include "calibration/fit_acceptance.h"
#include "errors.h"
#include "tool_printers.h"
#include "user_reading_lines.h"

namespace elo::calibration {
namespace {

using ::testing::HasSubstr;

// The panel as the user's touches find it: the touch for a mark at (x, y) reads as this
// matrix's image of the mark, so the fit must find its inverse.
const touch::AffineMatrix kPanel{{0.9, 0, 200, 0, 0.8, 350}};
// Undoes the scale and offset of kPanel on each axis. A mark at (1000, 1000) is touched at (1100,
// 1150), and (1100 - 200) / 0.9 and (1150 - 350) / 0.8 both lead back to 1000. Change the two
// matrices together.
const touch::AffineMatrix kPanelInverse{{1 / 0.9, 0, -200 / 0.9, 0, 1 / 0.8, -350 / 0.8}};

// The user and the line as the prompt sees them: each time a mark is shown, the touches waiting
// are forgotten (as the tool's touch queue forgets them) and the user makes the next touch of the
// script (none for a nullopt). Strays are touches already waiting before anything was shown.
class ScriptedTouches {
public:
    // Strays go straight into waiting_, so they can be taken until the first mark is shown. They
    // are not part of the script and do not count towards the index that replaceTravel uses.
    explicit ScriptedTouches(std::deque<std::optional<touch::Point>> touches,
                             std::deque<HeldTouch> strays = {})
        : script_(std::move(touches)), waiting_(std::move(strays)) {}

    // A touch with its travel while held, for the misclick checks.
    void replaceTravel(std::size_t index, double travel) { travels_[index] = travel; }

    // Gives the prompt two callables: the first is run when a mark is shown, the second when a
    // touch is wanted. Both hold a pointer to this object, so it must outlive the TouchSource and
    // must not be moved while that is in use.
    TouchSource source() {
        return {[this] {
                    ++shown;
                    waiting_.clear();
                    if (!script_.empty()) {
                        const std::optional<touch::Point> touch = script_.front();
                        script_.pop_front();
                        if (touch) {
                            // The travel is looked up with count first, so that a touch without an
                            // entry reads as held still and the map gains no entry for it.
                            waiting_.push_back({*touch, travels_.count(made_) ? travels_[made_] : 0.0});
                        }
                        // Counts a nullopt too, so made_ stays the position in the script as it
                        // was handed over, even though the entries are popped off its front.
                        ++made_;
                    }
                },
                [this]() -> std::optional<HeldTouch> {
                    // Counted before the check for an empty queue, so a request that gets no touch
                    // is in the number as well. Nothing blocks here: an empty queue answers
                    // nullopt at once, which stands for a wait that ran out.
                    ++asked;
                    if (waiting_.empty()) {
                        return std::nullopt;
                    }
                    const HeldTouch next = waiting_.front();
                    waiting_.pop_front();
                    return next;
                }};
    }

    int asked = 0;
    int shown = 0;

private:
    std::deque<std::optional<touch::Point>> script_;
    std::deque<HeldTouch> waiting_;
    // Travel by position in the script, not by mark. The two differ once a script holds an extra
    // touch: after a slip on mark 0, the good touch for mark 0 is at position 1.
    std::map<std::size_t, double> travels_;
    std::size_t made_ = 0;
};

// Keeps the order of the targets, one touch for each, so script[i] belongs to targets[i]. The
// tests rely on this when they shift, swap or insert a touch by index.
std::deque<std::optional<touch::Point>> touchesOnThePanel(const std::vector<CalibrationTarget> &targets) {
    std::deque<std::optional<touch::Point>> touches;
    for (const CalibrationTarget &target : targets) {
        touches.push_back(kPanel.apply(target.position));
    }
    return touches;
}

// Compares with a tolerance, because the fit is worked out in floating point and need not give the
// exact bits of the expected quotients.
void expectMatrixNear(const touch::AffineMatrix &actual, const touch::AffineMatrix &expected) {
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-6) << "element " << i;
    }
}

struct PromptRun {
    CalibrationSession session;
    std::string output;
};

// Takes the touches by reference so that the caller can read their counters afterwards. It passes
// no misclick limits, so the defaults apply, and an exception from the prompt goes through to the
// test.
PromptRun run(const std::string &answers, ScriptedTouches &touches,
              const std::vector<CalibrationTarget> &targets) {
    std::istringstream in(answers);
    std::ostringstream out;
    CalibrationSession session = runCalibrationPrompt(in, out, touches.source(), targets);
    return {std::move(session), out.str()};
}

TEST(CalibrationPrompt, NamesEachMarkAndFitsTheKeptTouches) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    ASSERT_EQ(targets.size(), 5u);
    ScriptedTouches touches(touchesOnThePanel(targets));
    const PromptRun result = run("\n\n\n\n\n\n", touches, targets);

    EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
    ASSERT_TRUE(result.session.fit.has_value());
    expectMatrixNear(result.session.fit->matrix, kPanelInverse);
    EXPECT_LT(result.session.fit->maxResidual, 1e-6);
    ASSERT_EQ(result.session.pairs.size(), 5u);
    EXPECT_EQ(result.session.pairs[2].target, targets[2].position);
    EXPECT_THAT(result.output,
                HasSubstr("Point 1 of 5: touch the top-left mark (12.5% from the left, 12.5% from the top)"));
    EXPECT_THAT(
        result.output,
        HasSubstr("Point 3 of 5: touch the bottom-right mark (87.5% from the left, 87.5% from the top)"));
    EXPECT_THAT(result.output,
                HasSubstr("Point 5 of 5: touch the centre mark (50% from the left, 50% from the top)"));
    EXPECT_THAT(result.output, HasSubstr("Fitted from 5 points: residual RMS 0.0, max 0.0 controller units"));
}

TEST(CalibrationPrompt, TouchingAgainReplacesTheTouch) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    std::deque<std::optional<touch::Point>> script = touchesOnThePanel(targets);
    script.push_front(touch::Point{4000, 4000});  // a slip on the first mark, touched again
    ScriptedTouches touches(script);
    // An answer it does not know is asked again.
    const PromptRun result = run("\nr\nyes\n\n\n\n\n\n", touches, targets);

    EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
    // The slip and the five kept touches make six. The answer "yes" repeats the question about the
    // touch already made and does not ask for another one.
    EXPECT_EQ(touches.asked, 6);
    ASSERT_EQ(result.session.pairs.size(), 5u);
    EXPECT_EQ(result.session.pairs[0].touched, kPanel.apply(targets[0].position));
    EXPECT_THAT(result.output, HasSubstr("Answer with Enter, r or q."));
    expectMatrixNear(result.session.fit->matrix, kPanelInverse);
}

TEST(CalibrationPrompt, StopsWhenAskedOrWhenTheInputEnds) {
    struct Row {
        const char *name;
        std::string answers;
        int touchesAsked;
        std::size_t pairsKept;
    };
    // A touch is kept when Enter follows it. In the third row the first Enter starts, the second
    // keeps touch 1, and q comes after touch 2: two asked, one kept. In the last row the input
    // ends where the answer to touch 3 was due: three asked, two kept.
    const Row rows[] = {
        {"q before the start", "q\n", 0, 0},
        {"no input at all", "", 0, 0},
        {"q after the second touch", "\n\nq\n", 2, 1},
        {"input ends after the third touch", "\n\n\n", 3, 2},
    };
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedTouches touches(touchesOnThePanel(targets));
        const PromptRun result = run(row.answers, touches, targets);
        EXPECT_EQ(result.session.outcome, CalibrationOutcome::Cancelled);
        EXPECT_EQ(touches.asked, row.touchesAsked);
        EXPECT_EQ(result.session.pairs.size(), row.pairsKept);
        EXPECT_FALSE(result.session.fit.has_value());
        EXPECT_THAT(result.output, HasSubstr("Calibration stopped."));
    }
}

TEST(CalibrationPrompt, SaysSoWhenNoTouchArrives) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    ScriptedTouches touches(
        {kPanel.apply(targets[0].position), kPanel.apply(targets[1].position), std::nullopt});
    const PromptRun result = run("\n\n\n\n\n\n", touches, targets);
    EXPECT_EQ(result.session.outcome, CalibrationOutcome::NoTouch);
    // The touches kept before the missing one stay in the session, although the run ends without
    // going on to the remaining marks.
    EXPECT_EQ(result.session.pairs.size(), 2u);
    EXPECT_THAT(result.output, HasSubstr("No touch arrived for the bottom-right mark"));
}

TEST(CalibrationPrompt, ReportsAFitThatCannotBeMade) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    // Touches along one line, each far enough from the others to pass the misclick checks, which
    // can predict nothing from points on a line.
    std::deque<std::optional<touch::Point>> script;
    for (const CalibrationTarget &target : targets) {
        // As fractions of the axis, x + 2y gives 0.375, 1.125, 2.625, 1.875 and 1.5 for the five
        // marks. All differ by at least 0.375, so no touch repeats an earlier one, and with y at 0
        // they leave the second direction undetermined.
        script.push_back(touch::Point{target.position.x + 2 * target.position.y, 0});
    }
    ScriptedTouches touches(script);
    const PromptRun result = run("\n\n\n\n\n\n", touches, targets);
    EXPECT_EQ(result.session.outcome, CalibrationOutcome::FitFailed);
    EXPECT_FALSE(result.session.fit.has_value());
    EXPECT_THAT(result.output, HasSubstr("the touched points lie on one line"));
}

TEST(CalibrationPrompt, WarnsOfATouchFarFromTheFit) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    std::deque<std::optional<touch::Point>> script = touchesOnThePanel(targets);
    // The centre touched off by 200 units: within the misclick limit, beyond the residual warning.
    script[4] = touch::Point{script[4]->x + 200, script[4]->y};
    ScriptedTouches touches(script);
    const PromptRun result = run("\n\n\n\n\n\n", touches, targets);
    EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
    // Above the warning level the fit still stands and the outcome stays Fitted. It is
    // kResidualLimit, tested further down, that turns a poor fit into a failure.
    EXPECT_GT(result.session.fit->maxResidual, kResidualWarning);
    EXPECT_THAT(result.output, HasSubstr("(at the centre mark)"));
    EXPECT_THAT(result.output, HasSubstr("The centre touch is far from the others' fit"));
}

TEST(CalibrationPrompt, ATouchMadeBeforeAMarkIsShownIsNotTakenForIt) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    // A tap waiting before the start; then "r" on the first mark, with the touch made for it
    // still waiting when the mark is named again.
    ScriptedTouches touches(touchesOnThePanel(targets), {HeldTouch{{4000, 4000}, 0}});
    const PromptRun result = run("\n\n\n\n\n\n", touches, targets);
    EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
    ASSERT_EQ(result.session.pairs.size(), 5u);
    EXPECT_EQ(result.session.pairs[0].touched, kPanel.apply(targets[0].position));
    expectMatrixNear(result.session.fit->matrix, kPanelInverse);
    // Five shows for five marks: the stray was dropped when the first mark was shown, without
    // costing a refusal or a second showing.
    EXPECT_EQ(touches.shown, 5);
}

TEST(CalibrationPrompt, ATouchBegunAsSoonAsTheMarkIsNamedIsTakenForIt) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    std::deque<HeldTouch> waiting;
    // Here showing a mark just empties the queue, and the touch comes from the output stream
    // instead. This pins the order inside the prompt: it must forget old touches before it prints
    // the "Point " line, or it would throw away the touch made in answer to that line.
    const TouchSource touches{[&] { waiting.clear(); },
                              [&]() -> std::optional<HeldTouch> {
                                  if (waiting.empty()) {
                                      return std::nullopt;
                                  }
                                  const HeldTouch next = waiting.front();
                                  waiting.pop_front();
                                  return next;
                              }};
    // The user touches each mark the moment its "Point " line is on the terminal.
    elo::testing::UserReadingTheLines user({"Point "}, [&](std::size_t mark) {
        waiting.push_back({kPanel.apply(targets[mark].position), 0});
    });
    // The stream does not own its buffer, so user is declared first and is destroyed after it.
    std::ostream out(&user);
    std::istringstream in("\n\n\n\n\n\n");
    const CalibrationSession session = runCalibrationPrompt(in, out, touches, targets);
    EXPECT_EQ(session.outcome, CalibrationOutcome::Fitted) << user.str();
    ASSERT_EQ(session.pairs.size(), targets.size()) << user.str();
    expectMatrixNear(session.fit->matrix, kPanelInverse);
}

TEST(CalibrationPrompt, AgainWaitsForANewTouch) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    std::deque<std::optional<touch::Point>> script = touchesOnThePanel(targets);
    script.push_front(touch::Point{4000, 4000});
    ScriptedTouches touches(script);
    // The first Enter starts, r rejects the touch at (4000, 4000), and the five that follow keep
    // one touch for each mark.
    const PromptRun result = run("\nr\n\n\n\n\n\n", touches, targets);
    EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
    EXPECT_EQ(touches.shown, 6);  // the first mark shown again after "r"
    EXPECT_EQ(result.session.pairs[0].touched, kPanel.apply(targets[0].position));
}

TEST(CalibrationPrompt, RefusesAMisclickAndAMovingTouchAndAsksForTheMarkAgain) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    struct Row {
        const char *name;
        std::size_t mark;  // the mark first touched badly
        touch::Point shift;
        double travel;
        const char *reason;
    };
    // The first two rows use marks 3 and 4, as three kept marks off one line are needed to place
    // another. In the last row the shift is in touch units: the top marks lie three quarters of
    // the axis apart, 3071 units, which the panel scales by 0.9, so the touch for the top-right
    // mark lands on the top-left one.
    const Row rows[] = {
        {"far from the prediction", 3, {500, 0}, 0, "away from where the other marks place this one"},
        {"far from the prediction at the centre", 4, {0, -400}, 0, "away from where the other marks"},
        {"moved while held", 0, {0, 0}, 120, "moved 2.9% of the screen while held"},
        {"the previous mark again", 1, {-3071 * 0.9, 0}, 0, "where an earlier mark was touched"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::deque<std::optional<touch::Point>> script = touchesOnThePanel(targets);
        // A copy, not a reference, because the insert below moves the elements of the deque.
        const touch::Point good = *script[row.mark];
        script.insert(script.begin() + static_cast<std::ptrdiff_t>(row.mark),
                      touch::Point{good.x + row.shift.x, good.y + row.shift.y});
        ScriptedTouches touches(script);
        // The bad touch sits at position row.mark, as each earlier mark takes one touch, so the
        // travel goes to it and not to the good touch after it.
        touches.replaceTravel(row.mark, row.travel);
        const PromptRun result = run("\n\n\n\n\n\n", touches, targets);
        EXPECT_EQ(result.session.outcome, CalibrationOutcome::Fitted);
        EXPECT_THAT(result.output, HasSubstr("refused: "));
        EXPECT_THAT(result.output, HasSubstr(row.reason));
        // Five marks and one repeat. The six answers suffice because the refused touch is turned
        // down before any question is put, and the script's next touch, the good one, is then
        // taken for the same mark.
        EXPECT_EQ(touches.shown, 6);
        ASSERT_EQ(result.session.pairs.size(), 5u);
        EXPECT_EQ(result.session.pairs[row.mark].touched, good);
        expectMatrixNear(result.session.fit->matrix, kPanelInverse);
    }
}

// Touches that do not match their marks give a fit whose residual says so: it is refused, and the
// line names the mark whose touch disagrees most.
TEST(CalibrationPrompt, RefusesAFitWhoseTouchesDoNotMatchTheMarks) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    const struct {
        const char *name;
        void (*spoil)(std::deque<std::optional<touch::Point>> &);
        // Null where the row does not fix which mark is worst: with two touches swapped, the blame
        // is shared. The name is then taken from the fit's worstPoint, and the output must agree
        // with it.
        const char *worst;
    } rows[] = {
        {"the centre touched a sixth of the screen off",
         [](std::deque<std::optional<touch::Point>> &s) {
             s[4] = touch::Point{s[4]->x, s[4]->y - 700};
         },
         "centre"},
        {"two neighbouring marks touched the wrong way round",
         [](std::deque<std::optional<touch::Point>> &s) { std::swap(s[0], s[1]); }, nullptr},
        {"the top-right mark missed by a finger and more",
         [](std::deque<std::optional<touch::Point>> &s) {
             s[1] = touch::Point{s[1]->x - 700, s[1]->y};
         },
         "top-right"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::deque<std::optional<touch::Point>> script = touchesOnThePanel(targets);
        row.spoil(script);
        ScriptedTouches touches(script);
        // The misclick checks loosened (--misclick), so the touches reach the fit.
        std::istringstream in("\n\n\n\n\n\n");
        std::ostringstream out;
        PromptRun result;
        // Called directly, since run() has no parameter for the limits.
        result.session = runCalibrationPrompt(in, out, touches.source(), targets, MisclickLimits{1000, 100});
        result.output = out.str();
        EXPECT_EQ(result.session.outcome, CalibrationOutcome::FitFailed) << result.output;
        // Unlike touches on one line, where no matrix can be found, these do give a fit. It stays
        // in the session beside the FitFailed outcome, so that its residual and worst mark can be
        // read.
        ASSERT_TRUE(result.session.fit.has_value());
        EXPECT_GT(result.session.fit->maxResidual, kResidualLimit);
        const std::string worst = targets[result.session.fit->worstPoint].label;
        if (row.worst != nullptr) {
            EXPECT_EQ(worst, row.worst);
        }
        EXPECT_THAT(result.output, HasSubstr("The " + worst + " touch is "));
        EXPECT_THAT(result.output, HasSubstr("the touches do not match the marks"));
    }
}

// Standard input that never ends a line (a file of zeros) ends the calibration at the limit of an
// answer, not when memory runs out.
TEST(CalibrationPrompt, AnAnswerWithNoEndIsRefusedAtItsLimit) {
    const std::vector<CalibrationTarget> targets = defaultCalibrationTargets();
    // The first two inputs overrun at the opening question, the third at the question after the
    // first touch, since its leading line end starts the run. One character over the limit, 257,
    // is enough.
    for (const std::string &answers : {std::string(kLongestAnswer + 1, '\0'), std::string(100'000, 'y'),
                                       "\n" + std::string(kLongestAnswer + 1, 'r')}) {
        ScriptedTouches touches(touchesOnThePanel(targets));
        std::istringstream in(answers);
        std::ostringstream out;
        try {
            // Too long an answer leaves as an exception, not as a session outcome, so returning at
            // all is the failure here.
            runCalibrationPrompt(in, out, touches.source(), targets);
            ADD_FAILURE() << "an endless answer was read";
        } catch (const tool::InputError &error) {
            EXPECT_EQ(
                std::string(error.what()),
                "standard input: an answer longer than 256 characters, no line of text; calibration stopped");
        }
        // The furthest allowed is the third input: one line end for the start, then 257 characters
        // to see that the limit of 256 is passed, 258 in all. For the 100,000 characters it shows
        // that the rest was left unread.
        EXPECT_LE(in.tellg(), static_cast<std::streamoff>(kLongestAnswer + 2))
            << "read no further than the limit";
    }
    // An answer of exactly the limit is read, and not understood.
    ScriptedTouches touches(touchesOnThePanel(targets));
    // 255 spaces and an x make exactly 256 characters, which still counts as an answer. The q on
    // the next line then ends the run.
    const PromptRun result = run(std::string(kLongestAnswer - 1, ' ') + "x\nq\n", touches, targets);
    EXPECT_THAT(result.output, HasSubstr("Answer with Enter, r or q."));
}

}  // namespace
}  // namespace elo::calibration
