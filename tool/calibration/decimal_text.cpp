/*
 * Prints a number to one decimal place, cut at 31 characters if longer.
 */
#include "calibration/decimal_text.h"

#include <cstdio>

namespace elo::calibration {

std::string formatOneDecimal(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace elo::calibration
