// The one rule both calibration flows keep a fit by: the largest residual first, then the matrix
// the fit gives, then the warning of a fit kept.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "calibration/fit_acceptance.h"

namespace elo::calibration {
namespace {

// Builds a fit by hand with no touches behind it, so a row can pair any residual with any matrix.
// The RMS only has to be plausible beside the maximum: no expected text quotes it.
CalibrationFit fitOf(double maxResidual, touch::AffineMatrix matrix = touch::AffineMatrix::identity()) {
    CalibrationFit fit;
    fit.matrix = matrix;
    fit.pointCount = 5;
    fit.maxResidual = maxResidual;
    fit.rmsResidual = maxResidual / 2;
    return fit;
}

TEST(FitAcceptance, RefusesWhatTheTouchesOrTheMatrixSayCannotBeUsed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows fix both the order of the checks and their edges. A residual equal to
    // kResidualLimit is still kept, and 612.34 is printed as 612.3. The collapsing matrix has the
    // determinant 1 * 4 - 2 * 2 = 0. The shifting one adds 9000 to x, so a touch that lands at the
    // centre would need an x near 2048 - 9000 = -6952, below the axis.
    const struct {
        const char *name;
        CalibrationFit fit;
        std::optional<std::string> refusal;
        std::optional<std::string> warning;
    } rows[] = {
        {"a close fit", fitOf(3), std::nullopt, std::nullopt},
        {"past the warning, kept", fitOf(kResidualWarning + 1), std::nullopt,
         "the centre touch is far from the others' fit"},
        {"at the limit, kept", fitOf(kResidualLimit), std::nullopt,
         "the centre touch is far from the others' fit"},
        {"past the limit", fitOf(612.34),
         "the centre touch is 612.3 controller units from where the other touches "
         "put it: the touches do not match the marks",
         std::nullopt},
        {"a matrix that collapses the screen", fitOf(0, touch::AffineMatrix{{1, 2, 0, 2, 4, 0}}),
         "the fitted matrix collapses the screen onto a line (its determinant is 0)", std::nullopt},
        {"a matrix of no number", fitOf(0, touch::AffineMatrix{{nan, 0, 0, 0, 1, 0}}),
         "the fitted matrix holds a value that is not a finite number", std::nullopt},
        {"a matrix that sends every touch away from the centre",
         fitOf(0, touch::AffineMatrix{{1, 0, 9000, 0, 1, 0}}),
         "the fitted matrix sends every touch away from the screen's centre (it would need the touch (-6952, "
         "2048), outside 0..4095)",
         std::nullopt},
        {"both wrong: the touches are named first", fitOf(300, touch::AffineMatrix{{1, 2, 0, 2, 4, 0}}),
         "the centre touch is 300.0 controller units from where the other touches put it: the touches do not "
         "match the marks",
         std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The mark's name is passed in and comes back inside the texts.
        const FitVerdict verdict = judgeFit(row.fit, "centre");
        // The whole text is compared, and an empty optional equals only another empty one, so an
        // unexpected refusal or warning fails the row too.
        EXPECT_EQ(verdict.refusal, row.refusal);
        EXPECT_EQ(verdict.warning, row.warning);
    }
}

}  // namespace
}  // namespace elo::calibration
