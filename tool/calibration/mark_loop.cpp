#include "calibration/mark_loop.h"

#include <ostream>

#include "calibration/correction_fit.h"
#include "calibration/decimal_text.h"
#include "calibration/fit_acceptance.h"
#include "errors.h"

namespace elo::calibration {

namespace {

// How a round of the marks ended: every mark touched, or the calibration over.
enum class Round { AllTouched, Over };

// One touch kept for each mark, in turn. `refusal` is the one shown beside the mark, and is
// carried from round to round: a refused fit is named beside the first mark of the next.
Round touchEachMark(MarkPresenter &presenter, const MarkTouchSource &touches,
                    std::span<const CalibrationTarget> targets, const MisclickLimits &limits,
                    std::ostream &out, std::string &refusal, CalibrationSession &session) {
    for (std::size_t i = 0; i < targets.size();) {
        const CalibrationTarget &target = targets[i];
        // Whatever was touched before the mark is shown is not a touch on it; a touch begun as
        // soon as it is there (or its line is written) is.
        touches.markShown();
        presenter.showMark(i, refusal);
        out << "Point " << i + 1 << " of " << targets.size() << ": touch the " << target.label << " mark"
            << presenter.markPlace(i) << ".\n"
            << std::flush;
        const MarkTouch got = touches.next();
        switch (got.what) {
            case MarkWait::Touch:
                break;
            case MarkWait::Stop:
                out << "Calibration stopped.\n";
                return Round::Over;
            case MarkWait::Ended:
                return Round::Over;
            case MarkWait::NoTouch:
                out << "No touch arrived for the " << target.label
                    << " mark: check that the controller is connected and reports touches.\n";
                session.outcome = CalibrationOutcome::NoTouch;
                return Round::Over;
        }
        if (const std::optional<std::string> reason =
                misclickReason(session.pairs, target.position, got.touch, limits)) {
            refusal = presenter.touchRefusal(*reason);
            out << "  refused: " << *reason << ".\n" << std::flush;
            continue;
        }
        refusal.clear();
        out << "  raw " << formatOneDecimal(got.touch.point.x) << ", " << formatOneDecimal(got.touch.point.y);
        switch (presenter.offer(got.touch)) {
            case MarkAnswer::Keep:
                session.pairs.push_back({got.touch.point, target.position});
                ++i;
                break;
            case MarkAnswer::Again:
                break;
            case MarkAnswer::Quit:
                out << "Calibration stopped.\n";
                return Round::Over;
        }
    }
    return Round::AllTouched;
}

// What the correction made of the screen, before the fit's line.
void writeCorrectionLine(const CalibrationFit &fit, std::ostream &out) {
    if (!fit.corrected) {
        out << "No correction of the screen's non-linearity: the matrix alone fits the marks as well "
               "(residual max "
            << formatOneDecimal(fit.affineMaxResidual) << " controller units).\n";
        return;
    }
    out << "Corrected the screen's non-linearity (" << fit.correctionForm << " form): residual max "
        << formatOneDecimal(fit.affineMaxResidual) << " with the matrix alone, "
        << formatOneDecimal(fit.maxResidual) << " corrected.\n";
}

}  // namespace

CalibrationSession runMarkLoop(MarkPresenter &presenter, const MarkTouchSource &touches,
                               std::span<const CalibrationTarget> targets, const MisclickLimits &limits,
                               std::ostream &out) {
    if (!presenter.begin(targets.size())) {
        out << "Calibration stopped.\n";
        return {};
    }
    // The refusal shown beside the mark: of the last touch, or of the last fit, whose marks are
    // then all asked again.
    std::string refusal;
    for (;;) {
        CalibrationSession session;
        if (touchEachMark(presenter, touches, targets, limits, out, refusal, session) == Round::Over) {
            return session;
        }
        CalibrationFit fitted;
        try {
            fitted = fitCalibration(session.pairs);
        } catch (const tool::CalibrationError &error) {
            out << error.what() << "\n";
            session.outcome = CalibrationOutcome::FitFailed;
            return session;
        }
        // From nine marks on, the screen's non-linearity is corrected on top of the matrix; touches
        // that give no sane correction are a refused fit.
        if (session.pairs.size() >= kMinimumCorrectionMarks) {
            try {
                addCorrection(fitted, session.pairs);
            } catch (const tool::CalibrationError &error) {
                out << capitalised(error.what()) << ". " << presenter.refusedFitAdvice() << "\n"
                    << std::flush;
                if (presenter.refusedFit() == RefusedFit::End) {
                    session.outcome = CalibrationOutcome::FitFailed;
                    return session;
                }
                refusal = presenter.fitRefusal(error.what());
                continue;
            }
            writeCorrectionLine(fitted, out);
        }
        session.fit = std::move(fitted);
        const CalibrationFit &fit = *session.fit;
        const std::string &worst = targets[fit.worstPoint].label;
        out << "Fitted from " << fit.pointCount << " points: residual RMS "
            << formatOneDecimal(fit.rmsResidual) << ", max " << formatOneDecimal(fit.maxResidual)
            << " controller units (" << presenter.residualNote(fit) << "at the " << worst << " mark).\n";
        // One rule for both flows: a fit judgeFit refuses is never kept, nor offered for a check.
        const FitVerdict verdict = judgeFit(fit, worst);
        if (verdict.refusal) {
            out << capitalised(*verdict.refusal) << ". " << presenter.refusedFitAdvice() << "\n"
                << std::flush;
            if (presenter.refusedFit() == RefusedFit::End) {
                session.outcome = CalibrationOutcome::FitFailed;
                return session;
            }
            refusal = presenter.fitRefusal(*verdict.refusal);
            continue;
        }
        if (verdict.warning) {
            out << capitalised(*verdict.warning) << ": " << presenter.warnedFitAdvice() << ".\n";
        }
        switch (presenter.check(fit)) {
            case MarkAnswer::Keep:
                session.outcome = CalibrationOutcome::Fitted;
                return session;
            case MarkAnswer::Quit:
                out << "Calibration stopped.\n";
                session.fit.reset();
                return session;
            case MarkAnswer::Again:
                out << "Starting again.\n";
                break;
        }
    }
}

}  // namespace elo::calibration
