// The command line of elo-touch.
#ifndef ELO_TOOL_OPTIONS_H
#define ELO_TOOL_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calibration/marks.h"
#include "calibration/misclick.h"
#include "config/config.h"
#include "device.h"
#include "evdev/uinput_device.h"
#include "simulator.h"
#include "touch/correction.h"
#include "touch/filter_settings.h"
#include "touch/transform.h"

namespace elo::tool {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotConfigured = 1;  // the controller could not be configured
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitDevice = 3;         // device, module, simulator or file error

// Where the bytes come from: the simulator, a tty, a recording, or the feed a running elo-touch
// publishes (--feed).
enum class Mode { Simulate, Device, Replay, Feed };

// What the tool does: stream the touches (the default), or one of its
// subcommands.
enum class Command { Run, Calibrate, Doctor, Scan, Setup };

struct ToolOptions {
    Command command = Command::Run;
    Mode mode = Mode::Simulate;
    std::string devicePath;  // Mode::Device
    std::string replayPath;  // Mode::Replay
    std::string feedPath;    // Mode::Feed: the running elo-touch's socket
    // --publish: the stream command's feed of the controller's bytes, for calibrate and view
    // alongside it ("": none).
    std::string publishPath;
    sim::Gesture gesture = sim::Gesture::Tap;
    sim::Fault fault = sim::Fault::None;
    char nakCommand = 'E';  // with Fault::Nak: the command the simulator refuses
    sim::Screen screen = sim::Screen::Ideal;
    uint32_t seed = 1;  // of the simulator's noise, cuts and resistive screen
    bool json = false;
    bool trace = false;
    std::string recordPath;
    uint64_t count = 0;  // 0: no limit
    std::optional<std::chrono::microseconds> duration;
    std::string modulePath;  // "": the module built alongside the tool
    int readTimeoutMs = 0;
    // How long the whole handshake may take.
    std::chrono::milliseconds handshakeTimeout = runtime::kDefaultHandshakeLimit;

    // The desktop side: the virtual touchscreen, and the orientation and
    // calibration every output sees (the lines, the JSON and the evdev events).
    bool uinput = false;
    std::string uinputPath = evdev::kDefaultUinputPath;
    touch::Orientation orientation;
    // The orientation flags the command line gave, which win over the config's at a reload too.
    config::OrientationFlags orientationFlags;
    std::optional<touch::AffineMatrix> calibration;  // from the config file
    std::optional<touch::Correction> correction;     // from the config file, beside the matrix
    // The touch filters after the calibration, for the lines, the evdev device and calibrate.
    touch::FilterSettings filters = touch::FilterSettings::defaults();
    bool reconnect = false;
    // --reload-on-hup: SIGHUP reads the config's calibration again instead of ending the run.
    bool reloadOnHup = false;

    // calibrate: where the three forms go ("" each: all three to standard output).
    std::string writeConfigPath;
    std::string udevRulePath;
    std::string xorgSnippetPath;
    std::chrono::milliseconds touchTimeout{30000};
    calibration::MisclickLimits misclick;
    std::string outputName;   // the monitor to calibrate on ("": the only one)
    bool errorField = false;  // view --error-field: the correction in force drawn as arrows
    bool noWindow = false;    // the terminal prompt even where a display could be opened
    int marks = calibration::kDefaultMarkCount;  // --marks: 5, 9, 16 or 25

    bool noCalibration = false;  // --no-calibration: the config's matrix is not applied, nor read again

    // view: the touches drawn in a window over the touchscreen's monitor instead of printed.
    bool view = false;

    // doctor: how long it listens for touch reports, and the report as one
    // JSON object instead of a line per check.
    std::chrono::milliseconds listen{5000};
    bool doctorJson = false;

    // scan: the report as one JSON object.
    bool scanJson = false;
    // setup: the port ("": the one that answers), --dry-run, --remove.
    std::string setupPort;
    bool setupDryRun = false;
    bool setupRemove = false;

    // The config file as it was read (empty when there was none), and its path.
    config::ToolConfig config;
    std::string configPath;

    // An orientation or a calibration is set: the lines show transformed points.
    bool transformed() const { return orientation != touch::Orientation{} || calibration.has_value(); }
    touch::TouchTransform transform() const {
        return {orientation, calibration.value_or(touch::AffineMatrix::identity()),
                correction ? std::make_shared<const touch::Correction>(*correction) : nullptr};
    }
};

// Parses the command line and reads the config file (--config FILE, else the
// default one when it exists); the command line wins over the file. Returns
// the options, or an exit code when the program is done already: 0 after
// --help, 2 after a usage error or a bad config file, whose one line has then
// been written to standard error.
struct ParseOutcome {
    std::optional<ToolOptions> options;
    int exitCode = kExitOk;
};
ParseOutcome parseCommandLine(int argc, char **argv);

}  // namespace elo::tool

#endif  // ELO_TOOL_OPTIONS_H
