// elo-touch calibrate: configures the controller, streams its touches on a
// thread of their own while the prompt asks for them one mark at a time,
// fits the matrix and writes it out.
//
// The touches are raw points: the pipeline's samples after the orientation of
// the command line or the config, with no calibration (the fit replaces the
// one there was).

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "calibrate_prompt.h"
#include "calibration_output.h"
#include "commands.h"
#include "config_update.h"
#include "connection.h"
#include "desktop_error.h"
#include "session.h"
#include "touch_pipeline.h"
#include "touch_queue.h"
#include "uinput_device.h"
#include "whole_file.h"

namespace elo::tool {
namespace {

// The text of the config file at `path`, or nothing when there is none yet.
// Throws ConfigError when it is there but is not a config the tool can read
// (loadConfigFile's checks: a directory, a FIFO, a huge file, bad TOML).
std::optional<std::string> existingConfigText(const std::string &path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    desktop::loadConfigFile(path);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        throw desktop::ConfigError("cannot read the config file " + path + ": " + std::strerror(errno));
    }
    return text.str();
}

// The tool's config as calibrate leaves it: the file it is written to with
// the new matrix and this run's device and orientation, its other keys kept;
// a new file (or standard output) starts from the config the run read.
std::string configForm(const ToolOptions &options, const desktop::CalibrationFit &fit) {
    desktop::CalibrationUpdate update;
    if (options.mode == Mode::Device) {
        update.device = options.devicePath;
    }
    update.orientation = options.orientation;
    update.calibrationSection = desktop::configCalibrationSection(fit.matrix, &fit);
    const std::optional<std::string> existing =
        options.writeConfigPath.empty() ? std::nullopt : existingConfigText(options.writeConfigPath);
    return desktop::updatedConfigText(existing, options.writeConfigPath, options.config, update);
}

int writeForms(const ToolOptions &options, const desktop::CalibrationFit &fit) {
    const std::string udev = desktop::udevCalibrationRule(fit.matrix, desktop::kDefaultDeviceName);
    const std::string xorg = desktop::xorgCalibrationSnippet(fit.matrix, desktop::kDefaultDeviceName);
    std::string config;
    try {
        config = configForm(options, fit);
    } catch (const desktop::ConfigError &error) {
        return fail(kExitUsage, error.what());
    }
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
        try {
            desktop::writeWholeFile(form.path, form.text);
        } catch (const desktop::DesktopError &error) {
            return fail(kExitDevice, error.what());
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
    // A config file to write into must be one the tool can read, before any
    // touch is asked for.
    if (!options.writeConfigPath.empty()) {
        try {
            existingConfigText(options.writeConfigPath);
        } catch (const desktop::ConfigError &error) {
            return fail(kExitUsage, error.what());
        }
    }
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
