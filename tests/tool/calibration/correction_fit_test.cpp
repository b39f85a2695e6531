// The correction of a screen's non-linearity: exact (none at all) on a linear screen, never folding
// a stroke on the simulator's non-linear panels, and hostile touches (duplicates, marks on a line,
// extreme values, random ones) refused with a reason, never turned into a wild correction.

#include "calibration/correction_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "simulator.h"

namespace elo::calibration {
namespace {

constexpr double kAxis = 4095;

std::vector<touch::Point> gridOf(int side) {
    std::vector<touch::Point> grid;
    for (const sim::ScreenPoint &mark : sim::calibrationMarks(side * side)) {
        grid.push_back({mark.x, mark.y});
    }
    return grid;
}

// The touches a screen whose sensor is `sensor` (from target to raw) gives on the grid, with a
// jitter of up to `jitter` units drawn from `seed`.
template <typename Sensor>
std::vector<PointPair> touchesOn(int side, Sensor sensor, double jitter, uint32_t seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> noise(-jitter, jitter);
    std::vector<PointPair> pairs;
    for (const touch::Point &target : gridOf(side)) {
        const touch::Point raw = sensor(target);
        pairs.push_back({{raw.x + noise(engine), raw.y + noise(engine)}, target});
    }
    return pairs;
}

touch::Point calibrated(const CalibrationFit &fit, const CorrectionFit &correction, touch::Point raw) {
    const touch::Point p = fit.matrix.apply(raw);
    return correction.correction ? correction.correction->apply(p) : p;
}

TEST(CorrectionFitTest, ALinearScreenGetsNoCorrectionAndStaysAsTheAffineFitLeavesIt) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> angle(-0.05, 0.05), scale(0.9, 1.1), offset(-80, 80);
    for (int round = 0; round < 40; ++round) {
        const double a = angle(engine), sx = scale(engine), sy = scale(engine), ox = offset(engine),
                     oy = offset(engine);
        const auto sensor = [&](touch::Point p) {
            const double dx = (p.x - kAxis / 2) * sx, dy = (p.y - kAxis / 2) * sy;
            return touch::Point{std::cos(a) * dx - std::sin(a) * dy + kAxis / 2 + ox,
                                std::sin(a) * dx + std::cos(a) * dy + kAxis / 2 + oy};
        };
        for (const int side : {3, 4, 5}) {
            // Exact touches: no correction at all. Touches a unit or two off: none either, or
            // one that moves no point of the screen by more than 0.05 % of the axis.
            for (const double jitter : {0.0, 2.0}) {
                const std::vector<PointPair> pairs =
                    touchesOn(side, sensor, jitter, static_cast<uint32_t>(round * 7 + side));
                const CalibrationFit fit = fitCalibration(pairs);
                const CorrectionFit correction = fitCorrection(pairs, fit.matrix);
                if (jitter == 0) {
                    EXPECT_FALSE(correction.correction.has_value()) << round << " side " << side;
                    EXPECT_STREQ(correction.form, "none");
                } else if (correction.correction) {
                    EXPECT_LE(touch::largestShift(*correction.correction), 0.0005 * kAxis)
                        << round << " side " << side << " form " << correction.form;
                }
            }
        }
    }
}

// On the simulator's non-linear panels the correction is kept, brings the held-out points far
// closer than the affine fit alone, and never folds a stroke: along every row and column of a fine
// grid of the whole screen the calibrated point moves on, never back.
TEST(CorrectionFitTest, OnANonLinearPanelTheCorrectionIsMonotonicAndCloser) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        const sim::GestureSetting setting{25, sim::panelDistortion(seed), sim::kGridSkew};
        const auto sensor = [&](touch::Point p) {
            const sim::ScreenPoint read = sim::screenReading(setting, {p.x, p.y});
            return touch::Point{read.x, read.y};
        };
        const std::vector<PointPair> pairs = touchesOn(5, sensor, 1.0, seed);
        const CalibrationFit fit = fitCalibration(pairs);
        const CorrectionFit correction = fitCorrection(pairs, fit.matrix);
        ASSERT_TRUE(correction.correction.has_value()) << seed;
        EXPECT_FALSE(touch::correctionRefusal(*correction.correction).has_value());
        EXPECT_LT(correction.correctedLeaveOneOut, correction.affineLeaveOneOut / 2) << seed;
        double affineWorst = 0, correctedWorst = 0;
        for (int line = 0; line <= 32; ++line) {
            const double across = kAxis * line / 32;
            double lastX = -1e9, lastY = -1e9;
            for (int step = 0; step <= 512; ++step) {
                const double along = kAxis * step / 512;
                const touch::Point x = calibrated(fit, correction, sensor({along, across}));
                const touch::Point y = calibrated(fit, correction, sensor({across, along}));
                ASSERT_GT(x.x, lastX) << "seed " << seed << " row " << line << " step " << step;
                ASSERT_GT(y.y, lastY) << "seed " << seed << " column " << line << " step " << step;
                lastX = x.x;
                lastY = y.y;
                const touch::Point raw = sensor({along, across});
                const touch::Point affine = fit.matrix.apply(raw);
                affineWorst = std::max(affineWorst, std::hypot(affine.x - along, affine.y - across));
                correctedWorst = std::max(correctedWorst, std::hypot(x.x - along, x.y - across));
            }
        }
        EXPECT_LT(correctedWorst, affineWorst / 3) << seed;
    }
}

// Marks in three columns (and five rows): a cube of x is told from x, its square and 1 only by the
// touches' noise there, so a form with one would be pinned by the noise, wild between the columns
// and unseen by leave-one-out. Over many draws of the noise, a bow that a quadratic holds is
// corrected where the marks stand and between them, never wildly and never refused.
TEST(CorrectionFitTest, MarksInFewColumnsPinNoPowerOfTheirAxisBeyondThem) {
    const double columns[] = {200, 2047, 3895};
    const double rows[] = {200, 1100, 2047, 3000, 3895};
    const auto bow = [](touch::Point p) {  // what the panel adds to a touch at p
        const double sx = (p.x - 2047.5) / 2047.5;
        const double sy = (p.y - 2047.5) / 2047.5;
        return touch::Point{40 * (1 - sy * sy), 30 * (1 - sx * sx)};
    };
    double worst = 0;
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        std::mt19937 engine(seed);
        std::normal_distribution<double> noise(0, 3);
        std::vector<PointPair> pairs;
        for (const double x : columns) {
            for (const double y : rows) {
                const touch::Point added = bow({x, y});
                pairs.push_back({{x + added.x + noise(engine), y + added.y + noise(engine)}, {x, y}});
            }
        }
        CorrectionFit fit;
        try {
            fit = fitCorrection(pairs, touch::AffineMatrix::identity());
        } catch (const tool::CalibrationError &error) {
            ADD_FAILURE() << "seed " << seed << ": " << error.what();
            continue;
        }
        ASSERT_TRUE(fit.correction.has_value()) << "seed " << seed;
        for (double x = 200; x <= 3895; x += 184.75) {
            for (double y = 200; y <= 3895; y += 184.75) {
                const touch::Point added = bow({x, y});
                const touch::Point touched{x + added.x, y + added.y};
                const touch::Point corrected = fit.correction->apply(touched);
                worst = std::max(worst, std::hypot(corrected.x - x, corrected.y - y));
            }
        }
    }
    // The noise's own share, a few units; a form pinned by the noise was off by 80 and more.
    EXPECT_LT(worst, 15.0);
}

TEST(CorrectionFitTest, HostileTouchesAreRefusedWithAReason) {
    const std::vector<PointPair> good = touchesOn(
        3, [](touch::Point p) { return p; }, 0, 1);
    const struct {
        const char *name;
        std::vector<PointPair> pairs;
        const char *reason;
    } rows[] = {
        {"too few", {good.begin(), good.begin() + 8}, "at least 9"},
        {"one touch twice",
         [&] {
             auto p = good;
             p[4].touched = p[3].touched;
             return p;
         }(),
         "touched at one place"},
        {"one mark twice",
         [&] {
             auto p = good;
             p[5].target = p[2].target;
             return p;
         }(),
         "are one mark"},
        {"marks on two rows",
         [] {
             std::vector<PointPair> p;
             for (int i = 0; i < 10; ++i) {
                 const touch::Point at{100.0 + 390 * i, i % 2 == 0 ? 500.0 : 3500.0};
                 p.push_back({at, at});
             }
             return p;
         }(),
         "fewer than three columns or rows"},
        {"marks on one line",
         [] {
             std::vector<PointPair> p;
             for (int i = 0; i < 12; ++i) {
                 const touch::Point at{100.0 + 300 * i, 200.0 + 280 * i};
                 p.push_back({at, at});
             }
             return p;
         }(),
         "its marks do not spread over it"},
        {"extreme value",
         [&] {
             auto p = good;
             p[0].touched = {1e12, -1e12};
             return p;
         }(),
         "far outside"},
        {"infinite value",
         [&] {
             auto p = good;
             p[7].target.y = INFINITY;
             return p;
         }(),
         "not a finite number"},
        {"a wild bend",
         // A bow of 6 % of the axis: smooth, and fitted exactly, but no panel's.
         touchesOn(
             4,
             [](touch::Point q) {
                 const double s = (q.x - kAxis / 2) / (kAxis / 2);
                 return touch::Point{q.x + 0.06 * kAxis * (1 - s * s), q.y};
             },
             0, 1),
         "more than 4%"},
    };
    // The correction refuses them on its own, whatever matrix it is given to correct.
    for (const auto &row : rows) {
        try {
            const CorrectionFit correction = fitCorrection(row.pairs, touch::AffineMatrix::identity());
            ADD_FAILURE() << row.name << ": fitted " << correction.form;
        } catch (const tool::CalibrationError &error) {
            EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos)
                << row.name << ": " << error.what();
        }
    }
}

// Random touches, mostly hostile: duplicated, squeezed onto a line, thrown to extreme values or
// scattered anywhere. Whatever they are, the fit refuses them with a reason or gives a correction
// that passes its own checks: bounded and never folding.
TEST(CorrectionFitTest, RandomHostileTouchesGiveARefusalOrASaneCorrection) {
    std::mt19937 engine(2027);
    std::uniform_int_distribution<int> kind(0, 5), count(0, 30), pick(0, 1000);
    std::uniform_real_distribution<double> anywhere(-500, 4600), small(-30, 30), extreme(-1e15, 1e15);
    int refused = 0, corrected = 0;
    for (int round = 0; round < 1500; ++round) {
        // Touches of a non-linear panel, bent further by up to 3 % of the axis, before the harm.
        const sim::GestureSetting setting{
            25, sim::panelDistortion(static_cast<uint32_t>(round), 1.0 + round % 3), sim::kGridSkew};
        const auto sensor = [&](touch::Point p) {
            const sim::ScreenPoint read = sim::screenReading(setting, {p.x, p.y});
            return touch::Point{read.x, read.y};
        };
        std::vector<PointPair> pairs = touchesOn(4 + round % 2, sensor, 2, static_cast<uint32_t>(round));
        if (pick(engine) < 200) {
            pairs.resize(static_cast<std::size_t>(count(engine)), PointPair{});
        }
        const int harmed = pick(engine) % 4;
        for (int h = 0; h < harmed && !pairs.empty(); ++h) {
            PointPair &pair = pairs[static_cast<std::size_t>(pick(engine)) % pairs.size()];
            switch (kind(engine)) {
                case 0:
                    pair.touched = {anywhere(engine), anywhere(engine)};
                    break;
                case 1:
                    pair.touched = pairs.front().touched;
                    break;
                case 2:
                    pair.touched.y = pair.touched.x * 0.5 + small(engine);
                    break;
                case 3:
                    pair.touched.x = extreme(engine);
                    break;
                case 4:
                    pair.touched.x += small(engine) * 10;
                    pair.target.y += small(engine) * 10;
                    break;
                default:
                    break;
            }
        }
        try {
            const CalibrationFit fit = fitCalibration(pairs);
            const CorrectionFit correction = fitCorrection(pairs, fit.matrix);
            if (correction.correction) {
                ++corrected;
                EXPECT_FALSE(touch::correctionRefusal(*correction.correction).has_value()) << round;
                EXPECT_LE(touch::largestShift(*correction.correction),
                          touch::kCorrectionLimitPercent / 100 * kAxis)
                    << round;
            }
        } catch (const tool::CalibrationError &error) {
            ++refused;
            EXPECT_GT(std::string(error.what()).size(), 20u) << round;
        }
    }
    EXPECT_GT(refused, 100) << "the hostile touches were refused, some of them";
    EXPECT_GT(corrected, 10) << "and the milder ones corrected";
}

TEST(CorrectionRefusalTest, NamesWhatStandsAgainstACorrection) {
    touch::Correction huge;
    huge.x[0][0] = 0.05 * kAxis;  // a shift of 5 % everywhere
    touch::Correction gentle;
    gentle.y[1][0] = -0.01 * kAxis;
    gentle.y[3][0] = 0.01 * kAxis;
    touch::Correction notFinite;
    notFinite.y[2][2] = NAN;
    // A shift of 100 units at most (2.4 %), -100 T4(sx), whose slope near the right edge takes
    // the x reading back: 1 - 100 * 32 / 2047.5 per unit.
    touch::Correction fold;
    fold.x[0][4] = -800;
    fold.x[0][2] = 800;
    fold.x[0][0] = -100;
    const struct {
        const char *name;
        touch::Correction correction;
        const char *reason;  // "" for none
    } rows[] = {
        {"none", touch::Correction{}, ""},
        {"gentle", gentle, ""},
        {"huge", huge, "more than 4%"},
        {"not finite", notFinite, "not a finite number"},
        {"fold", fold, "would fold a stroke back near"},
    };
    for (const auto &row : rows) {
        const std::optional<std::string> refusal = touch::correctionRefusal(row.correction);
        if (std::string(row.reason).empty()) {
            EXPECT_FALSE(refusal.has_value()) << row.name << ": " << refusal.value_or("");
        } else {
            ASSERT_TRUE(refusal.has_value()) << row.name;
            EXPECT_NE(refusal->find(row.reason), std::string::npos) << row.name << ": " << *refusal;
        }
    }
    EXPECT_NEAR(touch::largestShift(fold), 100, 1e-9);
}

// Random corrections, many of them bent past any panel: each one the check accepts keeps every
// stroke going forward and stays within its bound, on a grid four times finer than the check's
// own, and the check refuses some and accepts others.
TEST(CorrectionRefusalTest, EveryCorrectionItAcceptsIsMonotonicAndBoundedBetweenItsGridPoints) {
    std::mt19937 engine(24);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> terms(1, 6), power(0, 4);
    constexpr int kSteps = 512;
    int accepted = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        touch::Correction correction;
        const double size = 10.0 * (1 + round % 20);  // up to 200 units a term
        for (touch::CorrectionTable *table : {&correction.x, &correction.y}) {
            for (int t = terms(engine); t > 0; --t) {
                (*table)[static_cast<std::size_t>(power(engine))][static_cast<std::size_t>(power(engine))] +=
                    size * unit(engine);
            }
        }
        if (touch::correctionRefusal(correction)) {
            ++refused;
            continue;
        }
        ++accepted;
        EXPECT_LE(touch::largestShift(correction), touch::kCorrectionLimitPercent / 100 * kAxis) << round;
        for (int line = 0; line <= 64; ++line) {
            const double across = kAxis * line / 64;
            double lastX = -1e9, lastY = -1e9;
            for (int step = 0; step <= kSteps; ++step) {
                const double along = kAxis * step / kSteps;
                const double x = correction.apply({along, across}).x;
                const double y = correction.apply({across, along}).y;
                ASSERT_GT(x, lastX) << "round " << round << " row " << line << " step " << step;
                ASSERT_GT(y, lastY) << "round " << round << " column " << line << " step " << step;
                lastX = x;
                lastY = y;
            }
        }
    }
    EXPECT_GT(accepted, 40);
    EXPECT_GT(refused, 40);
}

}  // namespace
}  // namespace elo::calibration
