// The non-linear screen: a 4-wire panel whose coatings are not even, so its readings bow and
// crowd together towards the edges. The distortion is a function of the point, known everywhere,
// so that the tests and the benchmark can hold a calibration against the truth.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "draw.h"
#include "simulator.h"
#include "wire.h"

namespace elo::sim {
namespace {

constexpr double kHalfAxis = kAxisMax / 2.0;
// The grid the linearity error is measured over, to scale the drawn amplitudes to it.
constexpr int kMeasureSteps = 64;

double centred(double value) {
    return (value - kHalfAxis) / kHalfAxis;
}

// The three shapes of each axis's error, in shares of the half axis, as functions of the point
// centred on the screen (s along the axis, t across it, both -1..1):
//   edge compression  sin(pi s) / pi     the reading moves slower near the edges than the finger
//   bow               s cos(pi t / 2)    lines of one reading bow in the middle of the other axis
//   twist             cos(pi s) sin(pi t / 2)   an uneven coating, stronger on one side
// None of them is a polynomial: no fit of low order takes any of them out exactly.
double axisError(const std::array<double, 3> &amplitude, double s, double t) {
    return amplitude[0] * std::sin(std::numbers::pi * s) / std::numbers::pi +
           amplitude[1] * s * std::cos(std::numbers::pi * t / 2) +
           amplitude[2] * std::cos(std::numbers::pi * s) * std::sin(std::numbers::pi * t / 2);
}

// An amplitude between `low` and `high`, and with a random sign when `signed_` is set.
double drawAmplitude(Draw &draw, double low, double high, bool anySign) {
    const double value = low + (high - low) * draw.below(1001) / 1000.0;
    return anySign && draw.percent(50) ? -value : value;
}

}  // namespace

PanelDistortion panelDistortion(uint32_t seed, double linearityPercent) {
    Draw draw(seed ^ 0x9e3779b9u);
    PanelDistortion panel;
    panel.linearityPercent = linearityPercent;
    for (std::array<double, 3> *axis : {&panel.x, &panel.y}) {
        (*axis)[0] = drawAmplitude(draw, 0.6, 1.0, false);  // compression, never stretching
        (*axis)[1] = drawAmplitude(draw, 0.4, 0.8, true);
        (*axis)[2] = drawAmplitude(draw, 0.1, 0.3, true);
    }
    // Scaled so that the largest error of each axis over the screen is the linearity error.
    for (std::array<double, 3> *axis : {&panel.x, &panel.y}) {
        double largest = 0;
        for (int i = 0; i <= kMeasureSteps; ++i) {
            for (int j = 0; j <= kMeasureSteps; ++j) {
                const double s = -1 + 2.0 * i / kMeasureSteps;
                const double t = -1 + 2.0 * j / kMeasureSteps;
                largest = std::max(largest, std::abs(axisError(*axis, s, t)));
            }
        }
        const double wanted = linearityPercent / 100.0 * kAxisMax / kHalfAxis;
        for (double &amplitude : *axis) {
            amplitude = largest > 0 ? amplitude * wanted / largest : 0;
        }
    }
    return panel;
}

ScreenPoint panelReading(const PanelDistortion &panel, ScreenPoint point) {
    const double s = centred(point.x);
    const double t = centred(point.y);
    return {point.x + kHalfAxis * axisError(panel.x, s, t), point.y + kHalfAxis * axisError(panel.y, t, s)};
}

ScreenPoint screenReading(const GestureSetting &setting, ScreenPoint mark) {
    const ScreenSkew skew = setting.skew                         ? *setting.skew
                            : setting.marks > 5 || setting.panel ? kGridSkew
                                                                 : kCalibrationSkew;
    const ScreenPoint seen = skewedPoint(skew, mark);
    return setting.panel ? panelReading(*setting.panel, seen) : seen;
}

}  // namespace elo::sim
