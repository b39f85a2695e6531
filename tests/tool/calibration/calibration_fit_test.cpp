/*
 * Tests the fit that turns pairs of touched and target points into an affine matrix. The helpers
 * make the touches, send them through a known matrix to get the targets, and compare the fitted
 * map with the known one. The tests go from exact pairs to noisy touches, then to the fewest
 * points that settle a matrix, then to residuals worked out by hand. The last one feeds in points
 * that settle no matrix and expects an error that says why.
 */
#include "calibration/calibration_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "errors.h"
#include "tool_printers.h"

namespace elo::calibration {
namespace {

using testing::HasSubstr;

constexpr double kMax = touch::kAxisMax;

// A user's touches: a 3x3 grid over the screen, an eighth in from the edges.
std::vector<touch::Point> gridPoints() {
    std::vector<touch::Point> points;
    // Three rows of three make nine points, the count that the exact test expects back in
    // pointCount.
    for (const double y : {kMax / 8, kMax / 2, kMax * 7 / 8}) {
        for (const double x : {kMax / 8, kMax / 2, kMax * 7 / 8}) {
            points.push_back({x, y});
        }
    }
    return points;
}

// The targets are computed from the touches, so the given matrix fits them with no residual beyond
// rounding.
std::vector<PointPair> pairsThrough(const touch::AffineMatrix &matrix, const std::vector<touch::Point> &raw) {
    std::vector<PointPair> pairs;
    for (const touch::Point &p : raw) {
        pairs.push_back({p, matrix.apply(p)});
    }
    return pairs;
}

// Compares two maps where it matters: at the screen's corners and centre.
void expectSameMap(const touch::AffineMatrix &actual, const touch::AffineMatrix &expected, double tolerance) {
    // Both maps are affine, so their difference in x or y is largest at a corner: within tolerance
    // there, they are within it over the whole screen.
    for (const touch::Point probe : {touch::Point{0, 0}, touch::Point{kMax, 0}, touch::Point{0, kMax},
                                     touch::Point{kMax, kMax}, touch::Point{kMax / 2, kMax / 2}}) {
        const touch::Point a = actual.apply(probe);
        const touch::Point e = expected.apply(probe);
        EXPECT_NEAR(a.x, e.x, tolerance) << "at " << probe.x << "," << probe.y;
        EXPECT_NEAR(a.y, e.y, tolerance) << "at " << probe.x << "," << probe.y;
    }
}

struct KnownMatrix {
    const char *name;
    // Row by row: x' = m0*x + m1*y + m2 and y' = m3*x + m4*y + m5. The rotation by 90 thus sends
    // (0, 0) to (kMax, 0).
    touch::AffineMatrix matrix;
};

// Rotations are about the screen's centre, so the screen maps onto itself.
const KnownMatrix kKnownMatrices[] = {
    {"identity", touch::AffineMatrix::identity()},
    {"rotation by 90", touch::AffineMatrix{{0, -1, kMax, 1, 0, 0}}},
    {"rotation by 180", touch::AffineMatrix{{-1, 0, kMax, 0, -1, kMax}}},
    {"rotation by 270", touch::AffineMatrix{{0, 1, 0, -1, 0, kMax}}},
    {"reflection of x", touch::AffineMatrix{{-1, 0, kMax, 0, 1, 0}}},
    {"reflection of y", touch::AffineMatrix{{1, 0, 0, 0, -1, kMax}}},
    {"reflection across the diagonal (swapped axes)", touch::AffineMatrix{{0, 1, 0, 1, 0, 0}}},
    {"scale", touch::AffineMatrix{{1.08, 0, 0, 0, 0.93, 0}}},
    {"offset", touch::AffineMatrix{{1, 0, -57, 0, 1, 121}}},
    {"scale and offset, as a panel mounted off-centre", touch::AffineMatrix{{1.12, 0, -240, 0, 1.05, -95}}},
    {"small rotation with shear", touch::AffineMatrix{{0.998, 0.035, -40, -0.052, 1.01, 60}}},
};

TEST(FitCalibration, RecoversKnownMatricesExactly) {
    for (const KnownMatrix &known : kKnownMatrices) {
        SCOPED_TRACE(known.name);
        const CalibrationFit fit = fitCalibration(pairsThrough(known.matrix, gridPoints()));
        for (std::size_t i = 0; i < 6; ++i) {
            // The tolerance grows with the element: 1e-9 for those up to 1 in size, but 2.4e-7 for
            // an offset of -240, where rounding weighs more.
            EXPECT_NEAR(fit.matrix.m[i], known.matrix.m[i], 1e-9 * std::max(1.0, std::abs(known.matrix.m[i])))
                << "element " << i;
        }
        EXPECT_EQ(fit.pointCount, 9u);
        EXPECT_LT(fit.rmsResidual, 1e-9);
        EXPECT_LT(fit.maxResidual, 1e-9);
    }
}

TEST(FitCalibration, RecoversKnownMatricesThroughTouchNoise) {
    constexpr double kNoise = 3;  // standard deviation of a touch, in controller units
    // A fixed seed repeats the same noise on each run. One generator serves all the matrices in
    // turn, so a row added to the table changes the noise of the rows after it.
    std::mt19937 random(7);
    std::normal_distribution<double> jitter(0, kNoise);
    for (const KnownMatrix &known : kKnownMatrices) {
        SCOPED_TRACE(known.name);
        std::vector<PointPair> pairs = pairsThrough(known.matrix, gridPoints());
        // Only the touches move; the targets stay where the known matrix put them, so the fit has
        // to average the noise out.
        for (PointPair &pair : pairs) {
            pair.touched.x += jitter(random);
            pair.touched.y += jitter(random);
        }
        const CalibrationFit fit = fitCalibration(pairs);
        // Elements are not compared one by one here: the maps need only agree within 15 units on
        // the screen.
        expectSameMap(fit.matrix, known.matrix, 5 * kNoise);
        // The lower bound shows that the noise reached the residual, the upper one (9 units) that
        // the fit did not add much to it.
        EXPECT_GT(fit.rmsResidual, 0.1);
        EXPECT_LT(fit.rmsResidual, 3 * kNoise);
        // The largest of a set of distances cannot be below their root mean square.
        EXPECT_GE(fit.maxResidual, fit.rmsResidual);
    }
}

TEST(FitCalibration, ThreePointsFitExactly) {
    const touch::AffineMatrix matrix{{1.1, 0.02, -30, 0.01, 0.95, 40}};
    // Three points off one line give six equations for the six elements, so the map passes through
    // all of them and leaves no residual.
    const calibration::CalibrationFit fit =
        fitCalibration(pairsThrough(matrix, {{500, 500}, {3500, 600}, {1800, 3400}}));
    expectSameMap(fit.matrix, matrix, 1e-6);
    EXPECT_LT(fit.maxResidual, 1e-9);
}

// The residual is measured at the targets, so these move a target rather than a touch: with the
// touches where they are, the arithmetic is exact.
//
// The four corners of a square, one 40 units off: an affine fit cannot follow a single corner,
// and spreads the error evenly, a quarter at each corner.
TEST(FitCalibration, ResidualOfOneCornerOffSpreadsOverTheSquare) {
    std::vector<elo::calibration::PointPair> pairs = pairsThrough(
        touch::AffineMatrix::identity(), {{1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}});
    // The fitted shifts in x come to 30, 10, -10 and 10 against the wanted 40, 0, 0 and 0: each
    // corner is 10 off, so RMS and maximum are both 10. With all four tied, no worst point is
    // checked.
    pairs[0].target.x += 40;
    const calibration::CalibrationFit fit = fitCalibration(pairs);
    EXPECT_NEAR(fit.rmsResidual, 10, 1e-9);
    EXPECT_NEAR(fit.maxResidual, 10, 1e-9);
}

// Four corners and the centre, the centre 50 units off: it keeps four fifths of the
// error and each corner one fifth, so RMS = 2/5 and max = 4/5 of it, at the centre.
TEST(FitCalibration, ResidualNamesTheWorstPoint) {
    std::vector<elo::calibration::PointPair> pairs =
        pairsThrough(touch::AffineMatrix::identity(),
                     {{1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}, {2000, 2000}});
    // The centre is the mean of the touches, so its error tilts nothing: the fit shifts y by 50 /
    // 5 = 10. That leaves 40 at the centre and 10 at each corner, and RMS = sqrt((1600 + 4 * 100)
    // / 5) = 20.
    pairs[4].target.y += 50;
    const calibration::CalibrationFit fit = fitCalibration(pairs);
    EXPECT_NEAR(fit.rmsResidual, 20, 1e-9);
    EXPECT_NEAR(fit.maxResidual, 40, 1e-9);
    // An index from 0: the centre is the fifth pair.
    EXPECT_EQ(fit.worstPoint, 4u);
    expectSameMap(fit.matrix, touch::AffineMatrix{{1, 0, 0, 0, 1, 10}}, 1e-9);
}

TEST(FitCalibration, RejectsPointsThatCannotDetermineTheMatrix) {
    struct Row {
        const char *name;
        std::vector<elo::calibration::PointPair> pairs;
        const char *message;
    };
    const touch::Point nan{std::nan(""), 0};
    // The touches along the top edge vary by a unit in y, so the check for a line must allow some
    // spread and not ask for exact alignment. The last row's bad touch is the second pair, and the
    // message counts from 1, unlike worstPoint.
    const Row rows[] = {
        {"no points", {}, "from 0 points: it needs at least 3"},
        {"one point", {{{1, 1}, {1, 1}}}, "from 1 points"},
        {"two points", {{{1, 1}, {1, 1}}, {{900, 20}, {900, 20}}}, "from 2 points"},
        {"three touches on one line",
         {{{100, 100}, {500, 500}}, {{2000, 2000}, {3500, 500}}, {{4000, 4000}, {3500, 3500}}},
         "touched points lie on one line"},
        {"five touches along the top edge",
         {{{100, 300}, {500, 500}},
          {{1000, 301}, {3500, 500}},
          {{2000, 299}, {3500, 3500}},
          {{3000, 300}, {500, 3500}},
          {{4000, 300}, {2000, 2000}}},
         "touched points lie on one line"},
        {"every touch in one place",
         {{{700, 700}, {500, 500}},
          {{700, 700}, {3500, 500}},
          {{700, 700}, {3500, 3500}},
          {{700, 700}, {500, 3500}}},
         "all touched points are at the same place"},
        {"targets on one line",
         {{{500, 500}, {500, 500}},
          {{3500, 500}, {1000, 1000}},
          {{3500, 3500}, {1500, 1500}},
          {{500, 3500}, {2000, 2000}}},
         "target points lie on one line"},
        {"a touch that is not a number",
         {{{500, 500}, {500, 500}}, {nan, {3500, 500}}, {{3500, 3500}, {3500, 3500}}},
         "point 2 is not a finite number"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            calibration::fitCalibration(row.pairs);
            // Reached only when the fit returns instead of throwing. An exception of another type
            // is not caught here, and googletest reports it as a failure.
            ADD_FAILURE() << "no error";
        } catch (const tool::CalibrationError &error) {
            EXPECT_THAT(error.what(), HasSubstr(row.message));
        }
    }
}

}  // namespace
}  // namespace elo::calibration
