#include "screen/calibration_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "calibration/decimal_text.h"
#include "calibration/marks.h"

namespace elo::screen {

namespace {

using Clock = std::chrono::steady_clock;
using calibration::MarkAnswer;
using calibration::MarkWait;

// How often the window's events are looked at while a touch is awaited.
constexpr int kEventWaitMs = 20;
constexpr int kCheckDotRadius = 3;
constexpr int kCheckTextHalfHeight = 36;  // of the check's three lines

enum class Wait { Touch, Keep, Again, Quit, Timeout, Lost };

struct Awaited {
    Wait what = Wait::Timeout;
    calibration::HeldTouch touch;
};

// Waits for a touch or an answer, keeping the window drawn. No deadline when `timeout` is zero.
// With `needsTouch` (a mark) a lost line ends the wait.
Awaited await(Window &window, calibration::HeldTouches &touches, TerminalAnswers &answers,
              std::chrono::milliseconds timeout, const std::function<void()> &draw, bool needsTouch) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        bool exposed = false;
        Key key = window.poll(kEventWaitMs, &exposed);
        if (key == Key::None) {
            key = answers.poll();
        }
        switch (key) {
            case Key::Keep:
                return {Wait::Keep, {}};
            case Key::Again:
                return {Wait::Again, {}};
            case Key::Quit:
                return {Wait::Quit, {}};
            case Key::None:
                break;
        }
        if (exposed) {
            draw();
        }
        if (const std::optional<calibration::HeldTouch> touch = touches.take(std::chrono::milliseconds(0))) {
            return {Wait::Touch, *touch};
        }
        // A lost line brings no touch again: a mark, which cannot be had without one, ends now and
        // not at its timeout; the caller names the loss. The check's fit is made, and stays the
        // user's to keep or not.
        if (needsTouch && touches.lost()) {
            return {Wait::Lost, {}};
        }
        if (timeout.count() > 0 && Clock::now() >= deadline) {
            return {Wait::Timeout, {}};
        }
    }
}

std::string pixelText(double x, double y) {
    return std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y));
}

// The window: each mark drawn alone with the instruction and the last refusal beside it, a touch
// kept as it comes, a refused fit asked again from the first mark, and the check of the fit.
class WindowPresenter final : public calibration::MarkPresenter {
public:
    WindowPresenter(Window &window, calibration::HeldTouches &touches,
                    const std::function<void()> &touchAwaited, TerminalAnswers &answers, std::ostream &log,
                    const ScreenCalibrationSettings &settings)
        : window_(window),
          touches_(touches),
          touchAwaited_(touchAwaited),
          answers_(answers),
          log_(log),
          settings_(settings),
          width_(window.width()),
          height_(window.height()),
          marks_(calibration::calibrationMarks(width_, height_, settings.marks)),
          checks_(calibration::checkMarks(width_, height_, settings.marks)) {}

    const std::vector<calibration::ScreenMark> &marks() const { return marks_; }

    // The touches made before a screen asks for one are forgotten before it is drawn, not after:
    // a finger that comes down as soon as the mark (or the check) is on the screen, or its line
    // in the log, is the touch on it.
    calibration::MarkTouchSource touchSource() {
        return {[this] { touches_.forgetEarlierTouches(); }, [this] { return awaitMarkTouch(); }};
    }

    bool begin(std::size_t) override { return true; }
    void showMark(std::size_t index, const std::string &refusal) override {
        shown_ = index;
        refusal_ = refusal;
        drawMark();
    }
    std::string markPlace(std::size_t index) const override {
        const calibration::ScreenMark &mark = marks_[index];
        return " at " + std::to_string(mark.pixelX) + "," + std::to_string(mark.pixelY) + " on " +
               window_.monitor().name;
    }
    std::string touchRefusal(const std::string &reason) const override {
        return "Touch refused: " + reason + ".";
    }
    MarkAnswer offer(const calibration::HeldTouch &) override {
        log_ << ".\n";
        return MarkAnswer::Keep;
    }
    std::string residualNote(const calibration::CalibrationFit &fit) const override {
        const double unitsPerPixel = touch::kAxisMax / static_cast<double>(std::min(width_, height_));
        return "about " + calibration::formatOneDecimal(fit.maxResidual / unitsPerPixel) + " px, ";
    }
    std::string refusedFitAdvice() const override { return "Touch each mark again."; }
    std::string fitRefusal(const std::string &reason) const override {
        return "Calibration refused: " + reason + ". Touch each mark again.";
    }
    calibration::RefusedFit refusedFit() const override { return calibration::RefusedFit::TouchAgain; }
    std::string warnedFitAdvice() const override { return "start again if the dots miss the marks"; }
    MarkAnswer check(const calibration::CalibrationFit &fit) override;

private:
    void awaitTouch() const {
        if (touchAwaited_) {
            touchAwaited_();
        }
    }
    void drawMark();
    calibration::MarkTouch awaitMarkTouch();
    void drawCheck() const;
    int checkTextTop() const;  // the top of the check's lines of text

    // A touch on the check: where the fit puts it, and the mark it lands nearest.
    struct Landing {
        touch::Point pixel;
        double error;
        std::string nearest;
    };

    Window &window_;
    calibration::HeldTouches &touches_;
    const std::function<void()> &touchAwaited_;
    TerminalAnswers &answers_;
    std::ostream &log_;
    const ScreenCalibrationSettings &settings_;
    int width_;
    int height_;
    std::vector<calibration::ScreenMark> marks_;
    // The points of the check: the marks with five, else points between them, not in the fit.
    std::vector<calibration::ScreenMark> checks_;
    std::size_t shown_ = 0;
    std::string refusal_;
    std::vector<Landing> landings_;
};

void WindowPresenter::drawMark() {
    const calibration::ScreenMark &mark = marks_[shown_];
    window_.clear();
    window_.mark(mark.pixelX, mark.pixelY);
    const int textY = mark.pixelY < height_ / 2 ? height_ / 2 + 40 : height_ / 4;
    window_.text(
        width_ / 2, textY,
        {"Touch the centre of the mark, hold still a moment, then lift.",
         "Point " + std::to_string(shown_ + 1) + " of " + std::to_string(marks_.size()) + ".   Esc stops."},
        kText);
    if (!refusal_.empty()) {
        window_.text(width_ / 2, textY + 70, {refusal_}, kWarning);
    }
    window_.present();
}

calibration::MarkTouch WindowPresenter::awaitMarkTouch() {
    awaitTouch();
    // Keep and again mean nothing while a mark is shown: the mark stays, and so does the touch
    // that may be on its way for it.
    Awaited got;
    do {
        got = await(
            window_, touches_, answers_, settings_.touchTimeout, [this] { drawMark(); },
            /*needsTouch=*/true);
    } while (got.what == Wait::Keep || got.what == Wait::Again);
    switch (got.what) {
        case Wait::Touch:
            return {MarkWait::Touch, got.touch};
        case Wait::Quit:
            return {MarkWait::Stop, {}};
        case Wait::Lost:
            return {MarkWait::Ended, {}};
        case Wait::Timeout:
        case Wait::Keep:
        case Wait::Again:
            break;
    }
    return {MarkWait::NoTouch, {}};
}

void WindowPresenter::drawCheck() const {
    window_.clear();
    for (const calibration::ScreenMark &mark : checks_) {
        window_.mark(mark.pixelX, mark.pixelY);
    }
    for (const Landing &landing : landings_) {
        window_.dot(static_cast<int>(std::lround(landing.pixel.x)),
                    static_cast<int>(std::lround(landing.pixel.y)), kCheckDotRadius, kCheckDot);
    }
    std::vector<std::string> lines = {"Check: touch the marks. A green dot shows where each touch lands.",
                                      "Enter or K keeps this calibration, R starts again, Esc stops."};
    if (!landings_.empty()) {
        lines.push_back("Last touch: " + calibration::formatOneDecimal(landings_.back().error) +
                        " px from the " + landings_.back().nearest + " mark.");
    }
    window_.text(width_ / 2, checkTextTop(), lines, kText);
    window_.present();
}

int WindowPresenter::checkTextTop() const {
    // Five marks leave the space below the centre free. A grid's points fill the screen: the text
    // stands between their first two rows, where the grid's own marks were.
    std::vector<int> rows;
    for (const calibration::ScreenMark &mark : checks_) {
        rows.push_back(mark.pixelY);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (settings_.marks == calibration::kDefaultMarkCount || rows.size() < 2) {
        return height_ / 2 + 40;
    }
    return (rows[0] + rows[1]) / 2 - kCheckTextHalfHeight;
}

// The check: every touch leaves a dot where the calibration puts it.
MarkAnswer WindowPresenter::check(const calibration::CalibrationFit &fit) {
    landings_.clear();
    touches_.forgetEarlierTouches();
    drawCheck();
    log_ << "Check: touch the marks; a dot shows where each touch lands. Enter keeps, r starts again, q "
            "stops.\n"
         << std::flush;
    awaitTouch();
    for (;;) {
        const Awaited got = await(
            window_, touches_, answers_, std::chrono::milliseconds(0), [this] { drawCheck(); },
            /*needsTouch=*/false);
        switch (got.what) {
            case Wait::Keep:
                return MarkAnswer::Keep;
            case Wait::Quit:
                return MarkAnswer::Quit;
            case Wait::Again:
                return MarkAnswer::Again;
            case Wait::Touch:
            case Wait::Timeout:
            case Wait::Lost:
                break;
        }
        const touch::Point pixel = landingPixel(fit, got.touch.point, width_, height_);
        Landing landing{pixel, std::numeric_limits<double>::infinity(), ""};
        for (const calibration::ScreenMark &mark : checks_) {
            const double error = std::hypot(pixel.x - mark.pixelX, pixel.y - mark.pixelY);
            if (error < landing.error) {
                landing.error = error;
                landing.nearest = mark.label;
            }
        }
        landings_.push_back(landing);
        log_ << "  check: lands at " << pixelText(pixel.x, pixel.y) << ", "
             << calibration::formatOneDecimal(landing.error) << " px from the " << landing.nearest
             << " mark.\n"
             << std::flush;
        touches_.forgetEarlierTouches();
        drawCheck();
        awaitTouch();
    }
}

}  // namespace

touch::Point landingPixel(const touch::AffineMatrix &fit, touch::Point raw, int width, int height) {
    const touch::Point units = fit.apply(raw);
    return {units.x / touch::kAxisMax * width - 0.5, units.y / touch::kAxisMax * height - 0.5};
}

touch::Point landingPixel(const calibration::CalibrationFit &fit, touch::Point raw, int width, int height) {
    const touch::Point units = calibration::calibratedPoint(fit, raw);
    return {units.x / touch::kAxisMax * width - 0.5, units.y / touch::kAxisMax * height - 0.5};
}

calibration::CalibrationSession runScreenCalibration(Window &window, calibration::HeldTouches &touches,
                                                     const std::function<void()> &touchAwaited,
                                                     TerminalAnswers &answers, std::ostream &log,
                                                     const ScreenCalibrationSettings &settings) {
    WindowPresenter presenter(window, touches, touchAwaited, answers, log, settings);
    const std::vector<calibration::CalibrationTarget> targets = calibration::targetsOf(presenter.marks());
    return calibration::runMarkLoop(presenter, presenter.touchSource(), targets, settings.limits, log);
}

}  // namespace elo::screen
