#include "calibration_screen.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "calibration_output.h"
#include "desktop_error.h"
#include "fit_acceptance.h"

namespace elo::screen {

namespace {

using Clock = std::chrono::steady_clock;
using desktop::CalibrationOutcome;

// How often the window's events are looked at while a touch is awaited.
constexpr int kEventWaitMs = 20;
constexpr int kCheckDotRadius = 3;

enum class Wait { Touch, Keep, Again, Quit, Timeout, Lost };

struct Awaited {
    Wait what = Wait::Timeout;
    desktop::HeldTouch touch;
};

// Waits for a touch or an answer, keeping the window drawn. No deadline when `timeout` is zero.
// With `needsTouch` (a mark) a lost line ends the wait.
Awaited await(Window &window, desktop::TouchQueue &touches, TerminalAnswers &answers,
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
        if (const std::optional<desktop::HeldTouch> touch = touches.take(std::chrono::milliseconds(0))) {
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

}  // namespace

desktop::Point landingPixel(const desktop::AffineMatrix &fit, desktop::Point raw, int width, int height) {
    const desktop::Point units = fit.apply(raw);
    return {units.x / desktop::kAxisMax * width - 0.5, units.y / desktop::kAxisMax * height - 0.5};
}

ScreenCalibration runScreenCalibration(Window &window, desktop::TouchQueue &touches,
                                       const std::function<void()> &touchAwaited, TerminalAnswers &answers,
                                       std::ostream &log, const ScreenCalibrationSettings &settings) {
    const int width = window.width();
    const int height = window.height();
    const std::vector<desktop::ScreenMark> marks = desktop::calibrationMarks(width, height);
    const std::string &monitor = window.monitor().name;
    // The touches made before a screen asks for one are forgotten before it is drawn, not after:
    // a finger that comes down as soon as the mark (or the check) is on the screen, or its line
    // in the log, is the touch on it.
    const auto awaitTouch = [&] {
        if (touchAwaited) {
            touchAwaited();
        }
    };

    // The refusal shown beside the mark: of the last touch, or of the last fit, whose marks are
    // then all asked again.
    std::string refusal;
    for (;;) {
        ScreenCalibration result;
        for (std::size_t i = 0; i < marks.size();) {
            const desktop::ScreenMark &mark = marks[i];
            const auto draw = [&] {
                window.clear();
                window.mark(mark.pixelX, mark.pixelY);
                const int textY = mark.pixelY < height / 2 ? height / 2 + 40 : height / 4;
                window.text(width / 2, textY,
                            {"Touch the centre of the mark, hold still a moment, then lift.",
                             "Point " + std::to_string(i + 1) + " of " + std::to_string(marks.size()) +
                                 ".   Esc stops."},
                            kText);
                if (!refusal.empty()) {
                    window.text(width / 2, textY + 70, {refusal}, kWarning);
                }
                window.present();
            };
            touches.forgetEarlierTouches();
            draw();
            log << "Point " << i + 1 << " of " << marks.size() << ": touch the " << mark.label << " mark at "
                << mark.pixelX << "," << mark.pixelY << " on " << monitor << ".\n"
                << std::flush;
            awaitTouch();
            // Keep and again mean nothing while a mark is shown: the mark stays, and so does the
            // touch that may be on its way for it.
            Awaited got;
            do {
                got = await(window, touches, answers, settings.touchTimeout, draw, /*needsTouch=*/true);
            } while (got.what == Wait::Keep || got.what == Wait::Again);
            if (got.what == Wait::Quit) {
                log << "Calibration stopped.\n";
                return result;
            }
            if (got.what == Wait::Lost) {
                return result;
            }
            if (got.what == Wait::Timeout) {
                log << "No touch arrived for the " << mark.label
                    << " mark: check that the controller is connected and reports touches.\n";
                result.outcome = CalibrationOutcome::NoTouch;
                return result;
            }
            if (const std::optional<std::string> refused =
                    desktop::misclickReason(result.pairs, mark.target, got.touch, settings.limits)) {
                refusal = "Touch refused: " + *refused + ".";
                log << "  refused: " << *refused << ".\n" << std::flush;
                continue;
            }
            refusal.clear();
            log << "  raw " << desktop::formatOneDecimal(got.touch.point.x) << ", "
                << desktop::formatOneDecimal(got.touch.point.y) << ".\n";
            result.pairs.push_back({got.touch.point, mark.target});
            ++i;
        }

        try {
            result.fit = desktop::fitCalibration(result.pairs);
        } catch (const desktop::CalibrationError &error) {
            log << error.what() << "\n";
            result.outcome = CalibrationOutcome::FitFailed;
            return result;
        }
        const desktop::CalibrationFit &fit = *result.fit;
        const double unitsPerPixel = desktop::kAxisMax / static_cast<double>(std::min(width, height));
        log << "Fitted from " << fit.pointCount << " points: residual RMS "
            << desktop::formatOneDecimal(fit.rmsResidual) << ", max "
            << desktop::formatOneDecimal(fit.maxResidual) << " controller units (about "
            << desktop::formatOneDecimal(fit.maxResidual / unitsPerPixel) << " px, at the "
            << marks[fit.worstPoint].label << " mark).\n";
        // The rule of the terminal's flow too: a fit it refuses is not offered for the check; the
        // reason goes beside the first mark, and every mark is touched again.
        const desktop::FitVerdict verdict = desktop::judgeFit(fit, marks[fit.worstPoint].label);
        if (verdict.refusal) {
            refusal = "Calibration refused: " + *verdict.refusal + ". Touch each mark again.";
            log << desktop::capitalised(*verdict.refusal) << ". Touch each mark again.\n" << std::flush;
            continue;
        }
        if (verdict.warning) {
            log << desktop::capitalised(*verdict.warning) << ": start again if the dots miss the marks.\n";
        }

        // The check: every touch leaves a dot where the calibration puts it.
        struct Landing {
            desktop::Point pixel;
            double error;
            std::string nearest;
        };
        std::vector<Landing> landings;
        const auto draw = [&] {
            window.clear();
            for (const desktop::ScreenMark &mark : marks) {
                window.mark(mark.pixelX, mark.pixelY);
            }
            for (const Landing &landing : landings) {
                window.dot(static_cast<int>(std::lround(landing.pixel.x)),
                           static_cast<int>(std::lround(landing.pixel.y)), kCheckDotRadius, kCheckDot);
            }
            std::vector<std::string> lines = {
                "Check: touch the marks. A green dot shows where each touch lands.",
                "Enter or K keeps this calibration, R starts again, Esc stops."};
            if (!landings.empty()) {
                lines.push_back("Last touch: " + desktop::formatOneDecimal(landings.back().error) +
                                " px from the " + landings.back().nearest + " mark.");
            }
            window.text(width / 2, height / 2 + 40, lines, kText);
            window.present();
        };
        touches.forgetEarlierTouches();
        draw();
        log << "Check: touch the marks; a dot shows where each touch lands. Enter keeps, r starts again, q "
               "stops.\n"
            << std::flush;
        awaitTouch();
        for (;;) {
            const Awaited got =
                await(window, touches, answers, std::chrono::milliseconds(0), draw, /*needsTouch=*/false);
            if (got.what == Wait::Keep) {
                result.outcome = CalibrationOutcome::Fitted;
                return result;
            }
            if (got.what == Wait::Quit) {
                log << "Calibration stopped.\n";
                result.fit.reset();
                return result;
            }
            if (got.what == Wait::Again) {
                log << "Starting again.\n";
                break;
            }
            const desktop::Point pixel = landingPixel(fit.matrix, got.touch.point, width, height);
            Landing landing{pixel, std::numeric_limits<double>::infinity(), ""};
            for (const desktop::ScreenMark &mark : marks) {
                const double error = std::hypot(pixel.x - mark.pixelX, pixel.y - mark.pixelY);
                if (error < landing.error) {
                    landing.error = error;
                    landing.nearest = mark.label;
                }
            }
            landings.push_back(landing);
            log << "  check: lands at " << pixelText(pixel.x, pixel.y) << ", "
                << desktop::formatOneDecimal(landing.error) << " px from the " << landing.nearest
                << " mark.\n"
                << std::flush;
            touches.forgetEarlierTouches();
            draw();
            awaitTouch();
        }
    }
}

}  // namespace elo::screen
