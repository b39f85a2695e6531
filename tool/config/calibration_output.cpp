/*
 * Turns a calibration matrix in controller units into text for libinput, the X server or the
 * tool's own TOML config. The udev and X forms check the names they quote and pass the matrix
 * through toNormalised, while the config section keeps controller units and can add the correction
 * tables. Matrices and tables are all spelled by joinNumbers and formatNumber, so a value reads
 * the same in every form. No state is kept between calls.
 */
#include "config/calibration_output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors.h"

namespace elo::config {

namespace {

constexpr double kAxisSpan = touch::kAxisMax - touch::kAxisMin;

// Guards the names placed between double quotes below. A quote would end the string early and a
// newline would end the rule, so such names are refused, not escaped.
void requireQuotableName(std::string_view name) {
    if (name.empty()) {
        throw tool::ToolError("the device name for the calibration rule is empty");
    }
    for (const char c : name) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, and so be refused as a control character.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw tool::ToolError("the device name '" + std::string(name) +
                                  "' cannot be matched by a udev rule or an X config: it holds a quote, "
                                  "a backslash or a control character");
        }
    }
}

std::string joinNumbers(const double *values, std::size_t count, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += separator;
        }
        text += formatNumber(values[i]);
    }
    return text;
}

}  // namespace

NormalisedMatrix toNormalised(const touch::AffineMatrix &matrix) {
    const auto &m = matrix.m;
    return {m[0], m[1], m[2] / kAxisSpan, m[3], m[4], m[5] / kAxisSpan};
}

// The inverse of toNormalised, up to floating-point rounding: an offset of 0.1 becomes 409.5 units
// again.
touch::AffineMatrix fromNormalised(const NormalisedMatrix &v) {
    return touch::AffineMatrix{{v[0], v[1], v[2] * kAxisSpan, v[3], v[4], v[5] * kAxisSpan}};
}

// Without a format or precision, std::to_chars gives the shortest text that reads back as the same
// double, and it ignores the locale, so the decimal separator is a point.
std::string formatNumber(double value) {
    if (value == 0) {
        value = 0;  // no "-0"
    }
    char buffer[32];
    std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // A whole number written in plain digits is an integer to a TOML reader, and one beyond 64 bits
    // makes the whole file unreadable: from 2^53 on (where doubles stop being every whole number),
    // such a value is written with its exponent, a float to every reader.
    constexpr double kWholeNumbersEnd = 9007199254740992.0;  // 2^53
    // 2^53 itself comes out as "9007199254740992" and is rewritten as "9.007199254740992e+15";
    // 1e22 is already "1e+22", and is left alone because it holds an 'e'.
    if (written.ec == std::errc{} && std::abs(value) >= kWholeNumbersEnd &&
        std::string_view(buffer, written.ptr).find_first_of(".e") == std::string_view::npos) {
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    }
    if (written.ec != std::errc{}) {
        return "nan";
    }
    return std::string(buffer, written.ptr);
}

// The name is checked before any text is built. The six numbers are separated by spaces, row by
// row, without the constant last row that the X form needs.
std::string udevCalibrationLine(const touch::AffineMatrix &matrix, std::string_view deviceName) {
    requireQuotableName(deviceName);
    const NormalisedMatrix values = toNormalised(matrix);
    std::string text = "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"";
    text += deviceName;
    text += "\", ENV{LIBINPUT_CALIBRATION_MATRIX}=\"";
    text += joinNumbers(values.data(), values.size(), " ");
    text += "\"\n";
    return text;
}

// Uses the same match on the device as udevCalibrationLine, but sets the output in place of a
// matrix. Both names end up inside quotes, so both are checked.
std::string udevOutputLine(std::string_view outputName, std::string_view deviceName) {
    requireQuotableName(deviceName);
    requireQuotableName(outputName);
    std::string text = "ACTION==\"add|change\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"";
    text += deviceName;
    text += "\", ENV{WL_OUTPUT}=\"";
    text += outputName;
    text += "\"\n";
    return text;
}

// The name check happens inside udevCalibrationLine, which runs first; a refused name therefore
// throws before the header is put together.
std::string udevCalibrationRule(const touch::AffineMatrix &matrix, std::string_view deviceName) {
    const std::string line = udevCalibrationLine(matrix, deviceName);
    std::string text;
    text += "# ";
    text += kUdevRulePath;
    text +=
        "\n# libinput's calibration of the elo-touch virtual touchscreen. Apply with\n"
        "#   sudo udevadm control --reload && sudo udevadm trigger\n"
        "# and restart elo-touch; leave the matrix out of the elo-touch config.\n";
    return text + line;
}

std::string xorgCalibrationSnippet(const touch::AffineMatrix &matrix, std::string_view deviceName) {
    requireQuotableName(deviceName);
    const NormalisedMatrix values = toNormalised(matrix);
    // The six values fill the first two rows; 0 0 1 completes the affine matrix to the nine
    // numbers of the option.
    const double full[9] = {values[0], values[1], values[2], values[3], values[4], values[5], 0, 0, 1};
    std::string text;
    text += "# ";
    text += kXorgSnippetPath;
    text +=
        "\n# The X server's calibration of the elo-touch virtual touchscreen; restart X to apply.\n"
        "# Leave the matrix out of the elo-touch config and of the udev rules.\n"
        "Section \"InputClass\"\n"
        "    Identifier \"elo-touch calibration\"\n"
        "    MatchProduct \"";
    text += deviceName;
    text +=
        "\"\n"
        "    MatchIsTouchscreen \"on\"\n"
        "    Option \"TransformationMatrix\" \"";
    text += joinNumbers(full, 9, " ");
    text +=
        "\"\n"
        "EndSection\n";
    return text;
}

// Writes text that ConfigReader can read back. The numbers are in controller units, unlike those
// of the udev and X forms, so the matrix must not go through toNormalised here.
std::string configCalibrationSection(const touch::AffineMatrix &matrix,
                                     const calibration::CalibrationFit *fit,
                                     const touch::Correction *correction) {
    // From here on the pointer may refer into *fit; a correction kept by the fit takes precedence
    // over the one passed in.
    if (fit != nullptr && fit->corrected) {
        correction = &fit->correction;
    }
    std::string text = "[calibration]\n";
    text += "# x' = m1 x + m2 y + m3, y' = m4 x + m5 y + m6, in controller units (0..4095),\n";
    text += "# applied after swap-xy, invert-x and invert-y.\n";
    if (fit != nullptr) {
        text += "# Fitted from " + std::to_string(fit->pointCount) + " points: residual RMS " +
                calibration::formatOneDecimal(fit->rmsResidual) + ", max " +
                calibration::formatOneDecimal(fit->maxResidual) + " controller units.\n";
    }
    text += "matrix = [";
    text += joinNumbers(matrix.m.data(), matrix.m.size(), ", ");
    text += "]\n";
    if (correction != nullptr) {
        text += "# The correction of the screen's non-linearity, after the matrix: the shift in\n";
        text += "# controller units dx = sum of correction-x[j][i] * sx^i * sy^j (dy of correction-y),\n";
        text += "# where sx = (x - 2047.5) / 2047.5 and sy = (y - 2047.5) / 2047.5.\n";
        if (fit != nullptr) {
            text += "# Form " + std::string(fit->correctionForm) +
                    "; the matrix alone left a residual max of " +
                    calibration::formatOneDecimal(fit->affineMaxResidual) + " controller units.\n";
        }
        // Each key is paired with its own table so that one loop writes both; the reader refuses a
        // file that holds one without the other.
        for (const auto &[key, table] :
             {std::pair{"correction-x", &correction->x}, std::pair{"correction-y", &correction->y}}) {
            text += std::string(key) + " = [";
            for (std::size_t j = 0; j < table->size(); ++j) {
                // The first row opens with "[" and later ones with ", [", giving nested arrays
                // such as [[a, b], [c, d]]. Row j holds the factors of sy^j, column i those of
                // sx^i, the layout readCorrectionTable expects.
                text +=
                    (j == 0 ? "[" : ", [") + joinNumbers((*table)[j].data(), (*table)[j].size(), ", ") + "]";
            }
            text += "]\n";
        }
    }
    return text;
}

}  // namespace elo::config
