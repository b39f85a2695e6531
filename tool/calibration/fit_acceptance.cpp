/*
 * Turns a fit's largest residual and its matrix into a refusal, a warning or neither, testing the
 * refusals first.
 */
#include "calibration/fit_acceptance.h"

#include "calibration/decimal_text.h"
#include "touch/transform.h"

namespace elo::calibration {

FitVerdict judgeFit(const CalibrationFit &fit, const std::string &worstLabel) {
    FitVerdict verdict;
    // A residual of exactly 250 is not refused here; with a usable matrix it ends in the warning.
    if (fit.maxResidual > kResidualLimit) {
        verdict.refusal = "the " + worstLabel + " touch is " + formatOneDecimal(fit.maxResidual) +
                          " controller units from where the other touches put it: the touches do not match "
                          "the marks";
        return verdict;
    }
    if (const std::optional<std::string> refusal = touch::checkCalibrationMatrix(fit.matrix).refusal) {
        verdict.refusal = "the fitted matrix " + *refusal;
        return verdict;
    }
    if (fit.maxResidual > kResidualWarning) {
        verdict.warning = "the " + worstLabel + " touch is far from the others' fit";
    }
    return verdict;
}

std::string capitalised(std::string text) {
    // Only ASCII a to z changes, whatever the locale; empty text comes back as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

}  // namespace elo::calibration
