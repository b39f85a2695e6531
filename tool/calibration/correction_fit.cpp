#include "calibration/correction_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "errors.h"

namespace elo::calibration {

namespace {

constexpr double kHalfAxis = touch::kAxisMax / 2.0;
// A point further than a whole axis outside the controller's range is no touch.
constexpr double kFarOutside = touch::kAxisMax;
// Two touches, or two targets, closer than this (in controller units) are one place.
constexpr double kOnePlace = 2.0;
// A correction is kept only when its leave-one-out distance is below this share of the affine
// fit's, and below it by more than kLeastGain units.
constexpr double kKeepShare = 2.0 / 3.0;
constexpr double kLeastGain = 1.0;
// What the affine fit leaves below this at every mark is taken as exact: no correction.
constexpr double kExactResidual = 1e-6;
// A normal matrix whose pivot falls below this share of its diagonal does not pin the form.
constexpr double kSingularShare = 1e-10;

struct Power {
    std::size_t x;
    std::size_t y;
};

struct Form {
    const char *name;
    std::size_t most;    // the largest power of both together
    std::size_t single;  // the largest power of each alone
};
constexpr Form kForms[] = {
    {"quadratic", 2, 2}, {"biquadratic", 3, 2},     {"cubic", 3, 3},     {"quartic", 4, 4},
    {"bicubic", 6, 3},   {"quartic-quintic", 5, 4}, {"biquartic", 6, 4},
};
constexpr Form kAffineForm = {"none", 1, 1};

std::vector<Power> powersOf(const Form &form) {
    std::vector<Power> powers;
    for (std::size_t j = 0; j <= form.single; ++j) {
        for (std::size_t i = 0; i <= form.single; ++i) {
            if (i + j <= form.most) {
                powers.push_back({i, j});
            }
        }
    }
    return powers;
}

double centred(double value) {
    return (std::clamp(value, double{touch::kAxisMin}, double{touch::kAxisMax}) - kHalfAxis) / kHalfAxis;
}

// The least-squares fit of the shifts at the points by one form, with each point's leave-one-out
// miss. Nothing when the points do not pin the form.
struct FormFit {
    std::vector<Power> powers;
    std::vector<double> cx, cy;  // coefficients, per power
    double leaveOneOut = 0;      // RMS of the distances
};

// Solves the symmetric positive definite system in place (Cholesky); false when it is singular.
bool choleskyFactor(std::vector<double> &a, std::size_t n) {
    double largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        largest = std::max(largest, a[i * n + i]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k) {
            d -= a[j * n + k] * a[j * n + k];
        }
        if (!(d > kSingularShare * largest)) {
            return false;
        }
        a[j * n + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k) {
                s -= a[i * n + k] * a[j * n + k];
            }
            a[i * n + j] = s / a[j * n + j];
        }
    }
    return true;
}

std::vector<double> choleskySolve(const std::vector<double> &l, std::size_t n, std::vector<double> b) {
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            b[i] -= l[i * n + k] * b[k];
        }
        b[i] /= l[i * n + i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) {
            b[i] -= l[k * n + i] * b[k];
        }
        b[i] /= l[i * n + i];
    }
    return b;
}

std::optional<FormFit> fitForm(const Form &form, const std::vector<touch::Point> &at,
                               const std::vector<touch::Point> &shifts) {
    FormFit fit;
    fit.powers = powersOf(form);
    const std::size_t n = fit.powers.size();
    const std::size_t count = at.size();
    // Leave-one-out needs points beyond the form's own, or each pins its own coefficient.
    if (count < n + 1) {
        return std::nullopt;
    }
    std::vector<std::vector<double>> rows(count, std::vector<double>(n));
    for (std::size_t k = 0; k < count; ++k) {
        const double sx = centred(at[k].x);
        const double sy = centred(at[k].y);
        for (std::size_t t = 0; t < n; ++t) {
            rows[k][t] = std::pow(sx, static_cast<double>(fit.powers[t].x)) *
                         std::pow(sy, static_cast<double>(fit.powers[t].y));
        }
    }
    std::vector<double> normal(n * n, 0), bx(n, 0), by(n, 0);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t a = 0; a < n; ++a) {
            bx[a] += rows[k][a] * shifts[k].x;
            by[a] += rows[k][a] * shifts[k].y;
            for (std::size_t b = 0; b < n; ++b) {
                normal[a * n + b] += rows[k][a] * rows[k][b];
            }
        }
    }
    if (!choleskyFactor(normal, n)) {
        return std::nullopt;
    }
    fit.cx = choleskySolve(normal, n, bx);
    fit.cy = choleskySolve(normal, n, by);
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // The leverage of point k, h = row (A^T A)^-1 row^T: its leave-one-out miss is its
        // residual / (1 - h).
        const std::vector<double> solved = choleskySolve(normal, n, rows[k]);
        double leverage = 0, ex = shifts[k].x, ey = shifts[k].y;
        for (std::size_t t = 0; t < n; ++t) {
            leverage += rows[k][t] * solved[t];
            ex -= rows[k][t] * fit.cx[t];
            ey -= rows[k][t] * fit.cy[t];
        }
        if (!(1 - leverage > 1e-6)) {
            return std::nullopt;
        }
        sum += (ex * ex + ey * ey) / ((1 - leverage) * (1 - leverage));
    }
    fit.leaveOneOut = std::sqrt(sum / static_cast<double>(count));
    return fit;
}

touch::Correction correctionOf(const FormFit &fit) {
    touch::Correction correction;
    for (std::size_t t = 0; t < fit.powers.size(); ++t) {
        correction.x[fit.powers[t].y][fit.powers[t].x] = fit.cx[t];
        correction.y[fit.powers[t].y][fit.powers[t].x] = fit.cy[t];
    }
    return correction;
}

bool finite(const touch::Point &p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool farOutside(const touch::Point &p) {
    const auto off = [](double v) {
        return v < touch::kAxisMin - kFarOutside || v > touch::kAxisMax + kFarOutside;
    };
    return off(p.x) || off(p.y);
}

std::size_t distinctPlaces(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t places = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || values[i] - values[i - 1] > kOnePlace) {
            ++places;
        }
    }
    return places;
}

void requireFitTouches(std::span<const PointPair> pairs) {
    if (pairs.size() < kMinimumCorrectionMarks) {
        throw tool::CalibrationError("cannot correct the screen's non-linearity from " +
                                     std::to_string(pairs.size()) + " marks: it needs at least " +
                                     std::to_string(kMinimumCorrectionMarks));
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (!finite(pairs[i].touched) || !finite(pairs[i].target)) {
            throw tool::CalibrationError("cannot correct the screen: point " + std::to_string(i + 1) +
                                         " is not a finite number");
        }
        if (farOutside(pairs[i].touched) || farOutside(pairs[i].target)) {
            throw tool::CalibrationError("cannot correct the screen: point " + std::to_string(i + 1) +
                                         " lies far outside the controller's range 0..4095");
        }
        for (std::size_t j = 0; j < i; ++j) {
            const bool sameTouch = std::hypot(pairs[i].touched.x - pairs[j].touched.x,
                                              pairs[i].touched.y - pairs[j].touched.y) < kOnePlace;
            const bool sameMark = std::hypot(pairs[i].target.x - pairs[j].target.x,
                                             pairs[i].target.y - pairs[j].target.y) < kOnePlace;
            if (sameTouch || sameMark) {
                throw tool::CalibrationError("cannot correct the screen: points " + std::to_string(j + 1) +
                                             " and " + std::to_string(i + 1) +
                                             (sameTouch ? " were touched at one place" : " are one mark"));
            }
        }
    }
    std::vector<double> xs, ys;
    for (const PointPair &pair : pairs) {
        xs.push_back(pair.target.x);
        ys.push_back(pair.target.y);
    }
    if (distinctPlaces(xs) < 3 || distinctPlaces(ys) < 3) {
        throw tool::CalibrationError(
            "cannot correct the screen: its marks stand in fewer than three columns or rows, which "
            "shows no bend");
    }
}

}  // namespace

CorrectionFit fitCorrection(std::span<const PointPair> pairs, const touch::AffineMatrix &affine) {
    requireFitTouches(pairs);
    std::vector<touch::Point> at, shifts;
    double largestLeft = 0;
    for (const PointPair &pair : pairs) {
        const touch::Point calibrated = affine.apply(pair.touched);
        at.push_back(calibrated);
        shifts.push_back({pair.target.x - calibrated.x, pair.target.y - calibrated.y});
        largestLeft = std::max(largestLeft, std::hypot(shifts.back().x, shifts.back().y));
    }
    if (!std::isfinite(largestLeft)) {
        throw tool::CalibrationError("cannot correct the screen: its matrix sends a touch beyond any number");
    }
    CorrectionFit result;
    const std::optional<FormFit> affineOnly = fitForm(kAffineForm, at, shifts);
    if (!affineOnly) {
        throw tool::CalibrationError("cannot correct the screen: its marks do not spread over it");
    }
    result.affineLeaveOneOut = result.correctedLeaveOneOut = affineOnly->leaveOneOut;
    // A power of an axis is pinned only by more columns (rows) of marks than the power: with three
    // columns, a cube of x is told from x, its square and 1 by nothing but the touches' noise, and
    // leave-one-out cannot see it (each column keeps its other marks). So a form must have fewer
    // powers of each axis than the marks have columns and rows.
    std::vector<double> columns, rows;
    for (const PointPair &pair : pairs) {
        columns.push_back(pair.target.x);
        rows.push_back(pair.target.y);
    }
    const std::size_t pinned = std::min(distinctPlaces(columns), distinctPlaces(rows));
    std::optional<FormFit> best;
    const Form *bestForm = nullptr;
    if (largestLeft > kExactResidual) {
        for (const Form &form : kForms) {
            if (form.single >= pinned) {
                continue;
            }
            std::optional<FormFit> fit = fitForm(form, at, shifts);
            if (fit && (!best || fit->leaveOneOut < best->leaveOneOut)) {
                best = std::move(fit);
                bestForm = &form;
            }
        }
    }
    const bool worthIt = best && best->leaveOneOut < kKeepShare * affineOnly->leaveOneOut &&
                         affineOnly->leaveOneOut - best->leaveOneOut > kLeastGain;
    if (worthIt) {
        touch::Correction correction = correctionOf(*best);
        if (const std::optional<std::string> refusal = touch::correctionRefusal(correction)) {
            throw tool::CalibrationError("cannot correct the screen: the correction the touches give " +
                                         *refusal + "; touch each mark again, at its centre");
        }
        result.correction = correction;
        result.form = bestForm->name;
        result.correctedLeaveOneOut = best->leaveOneOut;
    }
    double sumSquares = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const touch::Point corrected = result.correction ? result.correction->apply(at[k]) : at[k];
        const double distance = std::hypot(corrected.x - pairs[k].target.x, corrected.y - pairs[k].target.y);
        sumSquares += distance * distance;
        result.maxResidual = std::max(result.maxResidual, distance);
    }
    result.rmsResidual = std::sqrt(sumSquares / static_cast<double>(pairs.size()));
    return result;
}

void addCorrection(CalibrationFit &fit, std::span<const PointPair> pairs) {
    const CorrectionFit correction = fitCorrection(pairs, fit.matrix);
    fit.corrected = correction.correction.has_value();
    fit.correction = correction.correction.value_or(touch::Correction{});
    fit.correctionForm = correction.form;
    fit.rmsResidual = correction.rmsResidual;
    fit.maxResidual = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const touch::Point p = calibratedPoint(fit, pairs[i].touched);
        const double distance = std::hypot(p.x - pairs[i].target.x, p.y - pairs[i].target.y);
        if (distance > fit.maxResidual) {
            fit.maxResidual = distance;
            fit.worstPoint = i;
        }
    }
}

}  // namespace elo::calibration
