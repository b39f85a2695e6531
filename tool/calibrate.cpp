// elo-touch calibrate: configures the controller, streams its touches on a
// thread of their own while the prompt asks for them one mark at a time,
// fits the matrix and writes it out.
//
// The touches are raw points: the pipeline's samples after the orientation of
// the command line or the config, with no calibration (the fit replaces the
// one there was).

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "calibrate_prompt.h"
#include "calibration_output.h"
#include "commands.h"
#include "connection.h"
#include "session.h"
#include "touch_pipeline.h"
#include "touch_queue.h"
#include "uinput_device.h"

namespace elo::tool {
namespace {

// The tool's config as calibrate leaves it: the file's settings and this
// run's device and orientation, with the new matrix.
std::string configForm(const ToolOptions &options, const desktop::CalibrationFit &fit) {
    desktop::ToolConfig config = options.config;
    if (options.mode == Mode::Device) {
        config.device = options.devicePath;
    }
    const desktop::Orientation &orientation = options.orientation;
    config.swapXy = orientation.swapXy ? std::optional(true) : std::nullopt;
    config.invertX = orientation.invertX ? std::optional(true) : std::nullopt;
    config.invertY = orientation.invertY ? std::optional(true) : std::nullopt;
    config.calibration.reset();
    return desktop::writeConfig(config) + "\n" + desktop::configCalibrationSection(fit.matrix, &fit);
}

bool writeFile(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

int writeForms(const ToolOptions &options, const desktop::CalibrationFit &fit) {
    const std::string udev = desktop::udevCalibrationRule(fit.matrix, desktop::kDefaultDeviceName);
    const std::string xorg = desktop::xorgCalibrationSnippet(fit.matrix, desktop::kDefaultDeviceName);
    const std::string config = configForm(options, fit);
    const struct {
        const std::string &path;
        const std::string &text;
        const char *what;
    } forms[] = {
        {options.udevRulePath, udev, "udev rule (libinput applies it: Wayland, and X with libinput)"},
        {options.xorgSnippetPath, xorg, "X config snippet (the X server applies it)"},
        {options.writeConfigPath, config,
         "elo-touch config (elo-touch applies it), for /etc/elo-touch/elo-touch.conf"},
    };
    bool anyFile = false;
    for (const auto &form : forms) {
        if (form.path.empty()) {
            continue;
        }
        anyFile = true;
        if (!writeFile(form.path, form.text)) {
            return fail(kExitDevice, "cannot write " + form.path + ": " + std::strerror(errno));
        }
        std::cerr << "Wrote the " << form.what << " to " << form.path << ".\n";
    }
    if (!anyFile) {
        std::cerr << "Use one of the three forms below, not several.\n";
        for (const auto &form : forms) {
            std::cout << "# ---- " << form.what << "\n" << form.text;
            if (!form.text.empty() && form.text.back() != '\n') {
                std::cout << "\n";
            }
        }
        std::cout << std::flush;
        if (!std::cout) {
            return fail(kExitDevice, "standard output: cannot write the calibration");
        }
    }
    return kExitOk;
}

}  // namespace

int runCalibrate(const ToolOptions &options) {
    int exitCode = kExitOk;
    const std::optional<ControllerSetup> setup = prepareController(options, &exitCode);
    if (!setup) {
        return exitCode;
    }
    sim::Simulator *simulator = setup->simulator.get();
    // Raw points: the orientation, and no calibration (the fit replaces it).
    desktop::TouchPipeline pipeline(
        desktop::TouchTransform{options.orientation, desktop::AffineMatrix::identity()});
    desktop::TouchQueue queue;
    pipeline.addOutput(queue);
    SessionSettings settings = sessionSettings(options);
    if (simulator != nullptr) {
        settings.sourceFinished = [simulator] { return simulator->finished(); };
    }
    StreamSession stream(settings, *setup->module, pipeline);
    const int configured = configurationExit(stream.configure(setup->path));
    if (configured >= 0) {
        return configured;
    }

    runtime::RunResult result{runtime::RunEnd::Stopped, {}, nullptr};
    std::thread streaming([&] {
        result = stream.stream();
        queue.close();
    });

    const std::vector<desktop::CalibrationTarget> targets = desktop::defaultCalibrationTargets();
    const desktop::TouchSource touches{
        [&] {
            queue.forgetEarlierTouches();
            if (simulator) {
                simulator->cueTouch();  // the simulated user touches once the mark is shown
            }
        },
        [&] { return queue.take(options.touchTimeout); },
    };
    desktop::CalibrationSession session;
    try {
        session = desktop::runCalibrationPrompt(std::cin, std::cerr, touches, targets, options.misclick);
    } catch (...) {
        stream.requestStop();
        streaming.join();
        throw;
    }
    stream.requestStop();
    streaming.join();

    if (result.end == runtime::RunEnd::LineLost || result.end == runtime::RunEnd::EnableFailed ||
        result.end == runtime::RunEnd::HandlerFailed) {
        notice(result.message);
    }
    if (session.outcome != desktop::CalibrationOutcome::Fitted || !session.fit) {
        return fail(kExitNotConfigured, "calibration not completed; nothing written");
    }
    return writeForms(options, *session.fit);
}

}  // namespace elo::tool
