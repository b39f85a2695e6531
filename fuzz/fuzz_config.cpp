// The config file's reader under fuzzing: the text of a file, as the tool reads it at its start
// and at every reload. Whatever the text, the reader gives a config or one tool::ConfigError, never
// another exception or a crash; and what it gives is whole:
//   - a config writes back (writeConfig) to a text that reads as the same settings;
//   - a usable matrix is one the matrix check does not refuse, and an unusable one is named as a
//     problem and never applied;
//   - calibrate's edit of that text (the new matrix, with or without a correction, and an
//     orientation) reads back as the file's settings with the update, as the config update
//     promises: the old correction never outlives the matrix it was fitted with.
// Any other outcome traps.
//
// The input is the text itself; its first byte also picks the orientation of the update.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "config/calibration_output.h"
#include "config/config.h"
#include "config/config_update.h"
#include "errors.h"
#include "touch/correction.h"
#include "touch/transform.h"

namespace {

using elo::config::ToolConfig;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "config: %s\n", what);
    __builtin_trap();
}

// The settings alone: what is said about a matrix (its file and line) aside.
ToolConfig settingsOf(ToolConfig config) {
    config.calibrationProblem.reset();
    config.calibrationWarnings.clear();
    return config;
}

// Parses, with a tool::ConfigError as nullopt and anything else thrown a failure.
std::optional<ToolConfig> parsed(std::string_view text, const char *what) {
    try {
        return elo::config::parseConfig(text, "fuzz.conf");
    } catch (const elo::tool::ConfigError &) {
        return std::nullopt;
    } catch (const std::exception &) {
        fail(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size > elo::config::kMaxConfigBytes) {
        return 0;  // the file reader refuses it before the parser sees it
    }
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<ToolConfig> config =
        parsed(text, "the reader threw something other than a tool::ConfigError");
    if (!config) {
        return 0;
    }
    if (config->calibration && elo::touch::checkCalibrationMatrix(*config->calibration).refusal) {
        fail("a matrix the check refuses was taken for use");
    }
    if (config->calibration && config->calibrationProblem) {
        fail("a matrix both usable and a problem");
    }

    const std::optional<ToolConfig> back =
        parsed(elo::config::writeConfig(*config),
               "the written config threw something other than a tool::ConfigError");
    if (!back) {
        fail("the written config does not read back");
    }
    if (settingsOf(*back) != settingsOf(*config)) {
        fail("the written config reads back as other settings");
    }

    const uint8_t pick = size > 0 ? data[0] : 0;
    elo::config::CalibrationUpdate update;
    update.orientation = {(pick & 1) != 0, (pick & 2) != 0, (pick & 4) != 0};
    if ((pick & 8) != 0) {
        update.device = "/dev/ttyUSB0";
    }
    const elo::touch::AffineMatrix fitted{{1.25, 0.01, -20, -0.02, 0.8, 35.5}};
    // Half the updates bring a correction of the screen's non-linearity with their matrix: the
    // new calibration's section replaces the old one whole, its correction (or none) with it.
    std::optional<elo::touch::Correction> correction;
    if ((pick & 16) != 0) {
        correction.emplace();
        correction->x[0][1] = 3.5;
        correction->x[0][3] = -12;
        correction->y[1][0] = 2;
        correction->y[3][0] = -9;
    }
    update.calibrationSection =
        elo::config::configCalibrationSection(fitted, nullptr, correction ? &*correction : nullptr);
    std::string edited;
    try {
        edited = elo::config::updatedConfigText(std::string(text), "fuzz.conf", {}, update);
    } catch (const std::exception &) {
        fail("a config that reads could not be edited");
    }
    const std::optional<ToolConfig> after =
        parsed(edited, "the edited config threw something other than a tool::ConfigError");
    if (!after) {
        fail("the edited config does not read back");
    }
    ToolConfig wanted = settingsOf(*config);
    if (update.device) {
        wanted.device = update.device;
    }
    const auto flag = [](bool on, const std::optional<bool> &inFile) {
        return on ? std::optional(true) : inFile ? std::optional(false) : std::nullopt;
    };
    wanted.swapXy = flag(update.orientation.swapXy, config->swapXy);
    wanted.invertX = flag(update.orientation.invertX, config->invertX);
    wanted.invertY = flag(update.orientation.invertY, config->invertY);
    wanted.calibration = fitted;
    wanted.correction = correction;
    if (settingsOf(*after) != wanted) {
        fail("the edited config is not the file's settings with the update");
    }
    return 0;
}
