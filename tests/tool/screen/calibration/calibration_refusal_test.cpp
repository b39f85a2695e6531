// The window's calibration refuses what the terminal's refuses: a fit whose touches do not match
// the marks is not offered for the check; the reason is on the screen beside the first mark, and
// every mark is touched again. The touches are planted in the window's own queue, one whole touch
// each time the calibration awaits one, so every screen between them can be looked at. And a touch
// made the moment a mark is shown is the touch on it.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/fit_acceptance.h"
#include "calibration/misclick.h"
#include "calibration/terminal_prompt.h"
#include "display/screen_checks.h"
#include "display/screen_pixels.h"
#include "display/x_server.h"
#include "output/touch_queue.h"
#include "screen/calibration_screen.h"
#include "screen/display.h"
#include "screen/screen_layout.h"
#include "screen/terminal_answers.h"
#include "user_reading_lines.h"

namespace elo::testing {
namespace {

// A touch resting on `at` (its reports a unit apart) and its lift.
std::vector<touch::TouchPoint> touchOn(touch::Point at) {
    const auto x = static_cast<int32_t>(at.x), y = static_cast<int32_t>(at.y);
    return {{x, y, true}, {x + 1, y, true}, {x, y + 1, true}, {x, y + 1, false}};
}

// The tool's own window, full screen on the only monitor of an Xvfb of the test's own, 800x600.
struct WindowOnXvfb {
    std::unique_ptr<XServer> x;
    std::unique_ptr<screen::Display> display;
    std::unique_ptr<screen::Window> window;
};

void openWindowOnXvfb(const char *title, WindowOnXvfb &into) {
    std::string problem;
    into.x = XServer::startXvfb(800, 600, &problem);
    ASSERT_TRUE(into.x) << problem;
    useDisplay(into.x->display());
    into.display = screen::Display::open(&problem);
    ASSERT_TRUE(into.display) << problem;
    const screen::MonitorChoice choice = screen::chooseMonitor(into.display->layout().monitors, "");
    ASSERT_TRUE(choice.monitor) << choice.problem;
    into.window = screen::Window::open(*into.display, *choice.monitor, title, &problem);
    ASSERT_TRUE(into.window) << problem;
}

TEST(CalibrationRefusalTest, AFitTheTerminalRefusesIsRefusedOnTheScreenAndEveryMarkAskedAgain) {
    WindowOnXvfb onXvfb;
    ASSERT_NO_FATAL_FAILURE(openWindowOnXvfb("calibration refusal test", onXvfb));
    screen::Window *const window = onXvfb.window.get();
    const std::vector<calibration::ScreenMark> marks = calibration::calibrationMarks(800, 600);

    // The first pass touches the centre mark a sixth of the screen below it; the second touches
    // every mark where it is.
    std::vector<touch::Point> missed;
    for (const calibration::ScreenMark &mark : marks) {
        missed.push_back(mark.target);
    }
    missed[4].y += 700;
    // With the misclick limits at their defaults that touch never reaches the fit: it lands far
    // from where the four marks before it place its own. Loosened (--misclick 20), it passes, and
    // only the fit can tell.
    std::vector<calibration::PointPair> taken;
    for (std::size_t i = 0; i < 4; ++i) {
        taken.push_back({missed[i], marks[i].target});
    }
    const calibration::MisclickLimits loose{20, 2};
    EXPECT_TRUE(
        calibration::misclickReason(taken, marks[4].target, {missed[4], 0}, calibration::MisclickLimits{}));
    ASSERT_FALSE(calibration::misclickReason(taken, marks[4].target, {missed[4], 0}, loose));

    std::deque<std::vector<touch::TouchPoint>> planted;
    for (const touch::Point &at : missed) {
        planted.push_back(touchOn(at));
    }
    for (const calibration::ScreenMark &mark : marks) {
        planted.push_back(touchOn(mark.target));
    }
    planted.push_back(touchOn(marks[4].target));  // the check: one touch on the centre

    int answerPipe[2];
    ASSERT_EQ(::pipe2(answerPipe, O_CLOEXEC | O_NONBLOCK), 0);
    screen::TerminalAnswers answers(answerPipe[0]);
    tool::TouchQueue queue;
    std::ostringstream log;
    std::vector<Screenshot> shown;  // the screen as each touch is awaited
    std::size_t awaited = 0;
    const auto touchAwaited = [&] {
        const std::size_t index = awaited++;
        if (index == 0 || index == 5) {
            // The first mark, before the refusal and after it.
            const calibration::ScreenMark &first = marks[0];
            shown.push_back(awaitScreen(onXvfb.x->display(), [&](const Screenshot &s) {
                return s.at(first.pixelX, first.pixelY) == kRed &&
                       (index == 0 || countColour(s, kWarning) > 0);
            }));
        }
        if (planted.empty()) {
            ASSERT_EQ(::write(answerPipe[1], "\n", 1), 1);  // keep
            return;
        }
        for (const touch::TouchPoint &point : planted.front()) {
            queue.add(point);
        }
        planted.pop_front();
    };
    const calibration::CalibrationSession result = screen::runScreenCalibration(
        *window, queue, touchAwaited, answers, log, {loose, std::chrono::milliseconds(10000)});
    ::close(answerPipe[0]);
    ::close(answerPipe[1]);

    const std::string text = log.str();
    EXPECT_EQ(result.outcome, calibration::CalibrationOutcome::Fitted) << text;
    EXPECT_TRUE(planted.empty()) << "every planted touch was taken";
    EXPECT_EQ(awaited, 12u) << "five marks, five again, the check's touch and the answer";
    ASSERT_TRUE(result.fit.has_value());
    EXPECT_LT(result.fit->maxResidual, 2.0) << "the fit of the second pass";
    ASSERT_EQ(result.pairs.size(), marks.size());
    EXPECT_NEAR(result.pairs[0].touched.x, marks[0].target.x, 1.0) << "the pairs of the second pass";

    EXPECT_THAT(text, ::testing::HasSubstr("the touches do not match the marks. Touch each mark again."));
    EXPECT_EQ(countOf(text, "Point 1 of 5"), 2u) << text;
    EXPECT_EQ(countOf(text, "Check: "), 1u) << "the refused fit is not offered for the check";
    std::smatch first;
    ASSERT_TRUE(std::regex_search(text, first, std::regex("max ([0-9.]+) controller units")));
    EXPECT_GT(std::stod(first[1]), calibration::kResidualLimit) << "the first fit is past the limit";

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(countColour(shown[0], kWarning), 0) << "no refusal on the screen at the start";
    EXPECT_EQ(shown[1].at(marks[0].pixelX, marks[0].pixelY), kRed) << "the first mark asked again";
    EXPECT_GT(countColour(shown[1], kWarning), 0) << "the reason is on the screen";
    EXPECT_TRUE(shown[1].savePng(std::string(ELO_SCREENSHOT_DIR) + "/calibrate-fit-refused.png"));
}

// A touch made as soon as a mark is on the screen and named in the log is the touch on that mark:
// the touches before it are forgotten before the mark is drawn, never after.
TEST(CalibrationTouchOrderTest, ATouchBegunAsSoonAsTheMarkIsShownIsTakenForIt) {
    WindowOnXvfb onXvfb;
    ASSERT_NO_FATAL_FAILURE(openWindowOnXvfb("calibration touch order test", onXvfb));
    screen::Window *const window = onXvfb.window.get();
    const std::vector<calibration::ScreenMark> marks = calibration::calibrationMarks(800, 600);

    int answerPipe[2];
    ASSERT_EQ(::pipe2(answerPipe, O_CLOEXEC | O_NONBLOCK), 0);
    screen::TerminalAnswers answers(answerPipe[0]);
    tool::TouchQueue queue;
    // The five marks, then the check's touch on the centre; its dot drawn, the calibration is kept.
    // The user touches each screen the moment its line ("Point " or "Check: ") is in the log.
    UserReadingTheLines user({"Point ", "Check: "}, [&](std::size_t screen) {
        for (const touch::TouchPoint &point : touchOn(marks[std::min(screen, marks.size() - 1)].target)) {
            queue.add(point);
        }
    });
    std::ostream log(&user);
    std::size_t awaited = 0;
    const auto touchAwaited = [&] {
        if (++awaited == marks.size() + 2) {
            ASSERT_EQ(::write(answerPipe[1], "\n", 1), 1);  // keep
        }
    };
    const calibration::CalibrationSession result =
        screen::runScreenCalibration(*window, queue, touchAwaited, answers, log,
                                     {calibration::MisclickLimits{}, std::chrono::milliseconds(3000)});
    ::close(answerPipe[0]);
    ::close(answerPipe[1]);

    const std::string text = user.str();
    EXPECT_EQ(result.outcome, calibration::CalibrationOutcome::Fitted) << text;
    ASSERT_EQ(result.pairs.size(), marks.size()) << text;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_NEAR(result.pairs[i].touched.x, marks[i].target.x, 1.0) << marks[i].label;
        EXPECT_NEAR(result.pairs[i].touched.y, marks[i].target.y, 1.0) << marks[i].label;
    }
    EXPECT_EQ(countOf(text, "check: lands at"), 1u) << text;
}

// A touch the misclick checks refuse is refused alike by the terminal's presenter and the
// window's, which drive the one mark loop: the reason is written, the same mark shown again, and
// the touch made for it then is the one kept.
TEST(CalibrationRefusalTest, EachMisclickIsRefusedByEitherPresenterAndItsMarkShownAgain) {
    WindowOnXvfb onXvfb;
    ASSERT_NO_FATAL_FAILURE(openWindowOnXvfb("misclick refusal test", onXvfb));
    screen::Window *const window = onXvfb.window.get();
    // The panel as the touches find it: each mark's touch lands on this matrix's image of it.
    const touch::AffineMatrix panel{{0.9, 0, 200, 0, 0.8, 350}};
    struct Row {
        const char *name;
        std::size_t mark;    // the mark first touched badly
        touch::Point shift;  // of the bad touch, from the good one
        int32_t travel;      // of the bad touch while held
        bool previousMark;   // the bad touch lands where the mark before was touched
        const char *reason;
    };
    const Row rows[] = {
        {"far from the prediction", 3, {500, 0}, 0, false, "away from where the other marks place this one"},
        {"far from the prediction at the centre", 4, {0, -400}, 0, false, "away from where the other marks"},
        {"moved while held", 0, {0, 0}, 120, false, "moved 2.9% of the screen while held"},
        {"the previous mark again", 1, {0, 0}, 0, true, "where an earlier mark was touched"},
    };
    const std::vector<calibration::CalibrationTarget> terminalTargets =
        calibration::defaultCalibrationTargets();
    const std::vector<calibration::CalibrationTarget> windowTargets =
        calibration::targetsOf(calibration::calibrationMarks(window->width(), window->height()));
    const struct {
        const char *name;
        const std::vector<calibration::CalibrationTarget> &targets;
        bool window;
    } presenters[] = {{"the terminal", terminalTargets, false}, {"the window", windowTargets, true}};

    for (const auto &presenter : presenters) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(presenter.name) + ": " + row.name);
            // The touches planted one at a time, as each mark is awaited: the good ones on the
            // panel, the bad one before the good one of its mark.
            std::deque<std::vector<touch::TouchPoint>> planted;
            std::vector<touch::Point> good;
            for (const calibration::CalibrationTarget &target : presenter.targets) {
                good.push_back(panel.apply(target.position));
                planted.push_back(touchOn(good.back()));
            }
            const touch::Point at = row.previousMark ? good[row.mark - 1]
                                                     : touch::Point{good[row.mark].x + row.shift.x,
                                                                    good[row.mark].y + row.shift.y};
            std::vector<touch::TouchPoint> bad = touchOn(at);
            // Two more reports at rest, and one `travel` away: the touch's point stays, its travel is
            // that far.
            const auto x = static_cast<int32_t>(at.x), y = static_cast<int32_t>(at.y);
            bad.insert(bad.begin() + 1, touch::TouchPoint{x + row.travel, y, true});
            bad.insert(bad.begin() + 1, touch::TouchPoint{x, y, true});
            planted.insert(planted.begin() + static_cast<std::ptrdiff_t>(row.mark), bad);
            planted.push_back(touchOn(good.back()));  // the window's check: one touch on the centre

            tool::TouchQueue queue;
            int answerPipe[2];
            ASSERT_EQ(::pipe2(answerPipe, O_CLOEXEC | O_NONBLOCK), 0);
            const auto plantNext = [&] {
                if (planted.empty()) {
                    ASSERT_EQ(::write(answerPipe[1], "\n", 1), 1);  // keep
                    return;
                }
                for (const touch::TouchPoint &point : planted.front()) {
                    queue.add(point);
                }
                planted.pop_front();
            };
            std::ostringstream log;
            calibration::CalibrationSession session;
            if (presenter.window) {
                screen::TerminalAnswers answers(answerPipe[0]);
                session = screen::runScreenCalibration(
                    *window, queue, plantNext, answers, log,
                    {calibration::MisclickLimits{}, std::chrono::milliseconds(5000)});
            } else {
                const calibration::TouchSource touches{
                    [&] {
                        queue.forgetEarlierTouches();
                        plantNext();
                    },
                    [&] { return queue.take(std::chrono::milliseconds(5000)); },
                    [&] { return queue.lost(); }};
                std::istringstream in(std::string(presenter.targets.size() + 1, '\n'));
                session = calibration::runCalibrationPrompt(in, log, touches, presenter.targets);
            }
            ::close(answerPipe[0]);
            ::close(answerPipe[1]);

            const std::string text = log.str();
            EXPECT_EQ(session.outcome, calibration::CalibrationOutcome::Fitted) << text;
            EXPECT_THAT(text, ::testing::HasSubstr("  refused: "));
            EXPECT_THAT(text, ::testing::HasSubstr(row.reason));
            EXPECT_EQ(countOf(text, "refused: "), 1u) << text;
            EXPECT_EQ(countOf(text, "Point " + std::to_string(row.mark + 1) + " of 5"), 2u)
                << "the refused touch's mark shown again";
            EXPECT_EQ(countOf(text, "Point "), 6u) << text;
            ASSERT_EQ(session.pairs.size(), presenter.targets.size());
            EXPECT_NEAR(session.pairs[row.mark].touched.x, good[row.mark].x, 1.0)
                << "the touch made again is kept";
            EXPECT_NEAR(session.pairs[row.mark].touched.y, good[row.mark].y, 1.0);
        }
    }
}

}  // namespace
}  // namespace elo::testing
