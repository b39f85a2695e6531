/*
 * Fits the affine matrix that carries touched points onto their targets with the least sum of
 * squared distances. The input is checked for count, finite values and spread before anything is
 * solved, and a failed check throws CalibrationError. The scatter of the touched points serves
 * twice, for the spread check and as the left side of the normal equations. The finished matrix is
 * then applied to the same pairs to measure how far each lands from its target.
 */
#include "calibration/calibration_fit.h"

#include <cmath>
#include <string>

#include "errors.h"

namespace elo::calibration {

namespace {

// Points count as lying on one line when their spread across the line is less than a thousandth
// of their spread along it: the ratio of the smaller to the larger eigenvalue of the scatter
// matrix, bounded below by det / trace^2, falls under 1e-6.
constexpr double kCollinearRatio = 1e-6;

// Sums of squared offsets from the mean, not divided by the count: the factor cancels both in the
// ratio test and in the solution.
struct Scatter {
    touch::Point mean;
    double xx = 0, xy = 0, yy = 0;

    double determinant() const { return xx * yy - xy * xy; }
    double trace() const { return xx + yy; }
};

template <typename Select>
Scatter scatterOf(std::span<const PointPair> pairs, Select select) {
    Scatter s;
    for (const PointPair &pair : pairs) {
        s.mean.x += select(pair).x;
        s.mean.y += select(pair).y;
    }
    const auto n = static_cast<double>(pairs.size());
    s.mean.x /= n;
    s.mean.y /= n;
    for (const PointPair &pair : pairs) {
        const double dx = select(pair).x - s.mean.x;
        const double dy = select(pair).y - s.mean.y;
        s.xx += dx * dx;
        s.xy += dx * dy;
        s.yy += dy * dy;
    }
    return s;
}

// Coincident points need their own test first, since their determinant of 0 would also pass for a
// line. For (0, 0), (100, 0), (0, 100) the determinant over the squared trace is about 0.19, far
// above the limit; with (200, 0) as the third point it is 0.
void requireSpread(const Scatter &s, const char *which) {
    if (s.trace() == 0) {
        throw tool::CalibrationError(std::string("cannot fit the calibration: all ") + which +
                                     " points are at the same place");
    }
    if (s.determinant() <= kCollinearRatio * s.trace() * s.trace()) {
        throw tool::CalibrationError(std::string("cannot fit the calibration: the ") + which +
                                     " points lie on one line; touch marks that span both axes");
    }
}

bool finite(const touch::Point &p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

CalibrationFit fitCalibration(std::span<const PointPair> pairs) {
    if (pairs.size() < kMinimumFitPoints) {
        throw tool::CalibrationError("cannot fit the calibration from " + std::to_string(pairs.size()) +
                                     " points: it needs at least " + std::to_string(kMinimumFitPoints) +
                                     " (4 or more to measure the residual)");
    }
    // This must come before the spread checks: NaN makes both of their comparisons false and would
    // slip through to the matrix. The message counts points from 1, while worstPoint is an index
    // from 0.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!finite(pairs[i].touched) || !finite(pairs[i].target)) {
            throw tool::CalibrationError("cannot fit the calibration: point " + std::to_string(i + 1) +
                                         " is not a finite number");
        }
    }
    const Scatter touched = scatterOf(pairs, [](const PointPair &p) { return p.touched; });
    const Scatter target = scatterOf(pairs, [](const PointPair &p) { return p.target; });
    requireSpread(touched, "touched");
    // Targets on one line would still solve, but the matrix would flatten every touch onto that
    // line.
    requireSpread(target, "target");

    // Centred normal equations: for each output axis, the linear part solves
    //   [xx xy; xy yy] [a; b] = [sum dx*du; sum dy*du]
    // and the offset then carries the touched mean onto the target mean.
    double xu = 0, yu = 0, xv = 0, yv = 0;
    for (const PointPair &pair : pairs) {
        const double dx = pair.touched.x - touched.mean.x;
        const double dy = pair.touched.y - touched.mean.y;
        const double du = pair.target.x - target.mean.x;
        const double dv = pair.target.y - target.mean.y;
        xu += dx * du;
        yu += dy * du;
        xv += dx * dv;
        yv += dy * dv;
    }
    // Cramer's rule; the spread check on the touched points has already ruled out a zero divisor.
    // If (0, 0), (100, 0), (0, 100) should land on (10, 0), (210, 0), (10, 100), then a = 2, b = 0
    // and the x offset is 76.67 - 2 * 33.33 = 10.
    const double det = touched.determinant();
    const double a = (touched.yy * xu - touched.xy * yu) / det;
    const double b = (touched.xx * yu - touched.xy * xu) / det;
    const double d = (touched.yy * xv - touched.xy * yv) / det;
    const double e = (touched.xx * yv - touched.xy * xv) / det;

    CalibrationFit fit;
    fit.matrix = touch::AffineMatrix{{
        a,
        b,
        target.mean.x - a * touched.mean.x - b * touched.mean.y,
        d,
        e,
        target.mean.y - d * touched.mean.x - e * touched.mean.y,
    }};
    fit.pointCount = pairs.size();

    // Three points are met exactly but for rounding, however badly they were touched, so the
    // residual says something only from four on.
    double sumSquares = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const touch::Point mapped = fit.matrix.apply(pairs[i].touched);
        const double distance = std::hypot(mapped.x - pairs[i].target.x, mapped.y - pairs[i].target.y);
        sumSquares += distance * distance;
        // The strict comparison keeps the first of equally distant points.
        if (distance > fit.maxResidual) {
            fit.maxResidual = distance;
            fit.worstPoint = i;
        }
    }
    fit.rmsResidual = std::sqrt(sumSquares / static_cast<double>(pairs.size()));
    return fit;
}

}  // namespace elo::calibration
