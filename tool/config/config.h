// The tool's config file, so a service needs no long command line.
//
// One documented place, /etc/elo-touch/elo-touch.conf, read when it exists; $ELO_TOUCH_CONFIG
// names another place for it, read on the same terms (the test suite sets it, so that none of its
// runs reads the machine's file); `--config PATH` names a file that must then exist. The file is
// TOML; every key is optional, and the command line wins over the file:
//
//   device = "/dev/serial/by-id/usb-FTDI_USB_Serial-if00-port0"
//   module = "/usr/lib/elo-touch/elo_touch.so"
//   read-timeout-ms = 200     # 1..60000
//   json = false
//   uinput = true
//   swap-xy = false
//   invert-x = false
//   invert-y = true
//   raw = false               # true: every touch filter off
//
//   [filters]                 # see filter_settings.h
//   bounce-ms = 40
//
//   [calibration]
//   matrix = [1, 0, 0, 0, 1, 0]   # see configCalibrationSection
//   correction-x = [[0, 0, 0, 0, 0], ...]   # five rows of five: the correction of the screen's
//   correction-y = [[0, 0, 0, 0, 0], ...]   # non-linearity after the matrix (touch/correction.h)
//
// Parsing is strict: a key the tool does not know, or a value of the wrong type or out of range,
// is an error that names the file, the line and the key, so a typo never passes unnoticed. The one
// exception is a calibration matrix that cannot be used: it is kept as calibrationProblem, so that
// the file can still be calibrated anew. A file larger than kMaxConfigBytes, or anything that is not
// a regular file (a directory, a FIFO, a device), is refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "touch/correction.h"
#include "touch/transform.h"

namespace elo::config {

inline constexpr const char *kDefaultConfigPath = "/etc/elo-touch/elo-touch.conf";
inline constexpr const char *kConfigPathVariable = "ELO_TOUCH_CONFIG";
inline constexpr int kMaxReadTimeoutMs = 60000;
// The largest config file read; anything longer is not one.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// The orientation flags given on the command line; each one given wins over the file's key.
struct OrientationFlags {
    std::optional<bool> swapXy;
    std::optional<bool> invertX;
    std::optional<bool> invertY;
    friend bool operator==(const OrientationFlags &, const OrientationFlags &) = default;
};

struct ToolConfig {
    std::optional<std::string> device;
    std::optional<std::string> module;
    std::optional<int> readTimeoutMs;
    std::optional<bool> json;
    std::optional<bool> uinput;
    std::optional<bool> swapXy;
    std::optional<bool> invertX;
    std::optional<bool> invertY;
    std::optional<bool> raw;  // every filter off
    // The [filters] table: each setting by its name (filter_settings.h), checked against its bounds.
    std::map<std::string, double> filters;
    std::optional<touch::AffineMatrix> calibration;
    // The correction after the matrix, from a calibration of nine marks or more.
    std::optional<touch::Correction> correction;
    // A [calibration] matrix the file holds but that cannot be used (not finite, collapsing the
    // screen, missing it): the whole message, naming the file, the line and the key. It stops a
    // run that would apply it, and nothing else: calibrate and --no-calibration still work.
    std::optional<std::string> calibrationProblem;
    // What a usable matrix still does wrong, one message each, to be shown where it is applied.
    std::vector<std::string> calibrationWarnings;

    // The orientation the file asks for under the command line's flags, flags set nowhere off.
    touch::Orientation orientation(const OrientationFlags &commandLine = {}) const;
    friend bool operator==(const ToolConfig &, const ToolConfig &) = default;
};

// Parses the text of a config file; `sourceName` (the path) begins every error message.
// Throws tool::ConfigError.
ToolConfig parseConfig(std::string_view text, const std::string &sourceName);

// Reads and parses the file at `path`; throws tool::ConfigError when it cannot be read or is wrong.
ToolConfig loadConfigFile(const std::string &path);

// The same, but nullopt when there is no file at `path`. The file is opened once, without
// blocking, and judged on that descriptor: what is not a regular file is refused before a byte
// is read, so a FIFO never waits for a writer and a device (a pty master, say) is never read.
std::optional<ToolConfig> loadConfigFileIfPresent(const std::string &path);

// $ELO_TOUCH_CONFIG when set and not empty, else /etc/elo-touch/elo-touch.conf.
std::string defaultConfigPath();

// The config a run uses: the file named by --config when one is given (it must exist), else the
// file at `defaultPath` when it exists, else an empty config. Throws tool::ConfigError.
ToolConfig loadToolConfig(const std::optional<std::string> &explicitPath,
                          const std::string &defaultPath = defaultConfigPath());

// The text of a config file holding the keys that are set, which parseConfig reads back as the
// same config; the calibration is written by configCalibrationSection.
std::string writeConfig(const ToolConfig &config);

}  // namespace elo::config
