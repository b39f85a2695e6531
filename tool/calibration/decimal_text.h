// Residuals and raw points as people read them in the calibration's lines.
#pragma once

#include <string>

namespace elo::calibration {

// A residual or a raw point for people: one decimal place.
std::string formatOneDecimal(double value);

}  // namespace elo::calibration
