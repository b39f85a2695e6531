/*
 * Turns the config file into a whole touch transform and passes it to the run thread. A readable
 * file produces a transform and a line of text; a refused one produces only the line. readNow()
 * parks the transform in pending_ under the mutex, and beforeSample() takes it out and gives it to
 * the pipeline, so the pipeline is touched only from the thread that calls beforeSample().
 */
#include "session/config_reload.h"

#include <memory>

#include "errors.h"

namespace elo::tool {
namespace {

std::string orientationText(const touch::Orientation &orientation) {
    const auto flag = [](const char *name, bool on) { return std::string(name) + (on ? " on" : " off"); };
    return flag("swap-xy", orientation.swapXy) + ", " + flag("invert-x", orientation.invertX) + ", " +
           flag("invert-y", orientation.invertY);
}

}  // namespace

ReloadOutcome readReload(const std::string &path, const config::OrientationFlags &commandLine) {
    const std::string kept = "; nothing of it applies: the orientation and calibration in force are kept";
    std::optional<config::ToolConfig> config;
    try {
        config = config::loadConfigFileIfPresent(path);
    } catch (const tool::ConfigError &error) {
        return {std::nullopt, std::string("reload: ") + error.what() + kept};
    }
    // A file that is not there becomes a default config, so it takes the same path as one without
    // calibration instead of being refused.
    const config::ToolConfig read = config.value_or(config::ToolConfig{});
    if (read.calibrationProblem) {
        return {std::nullopt, "reload: " + *read.calibrationProblem + kept};
    }
    const touch::Orientation orientation = read.orientation(commandLine);
    ReloadOutcome outcome;
    outcome.transform = touch::TouchTransform{
        orientation, read.calibration.value_or(touch::AffineMatrix::identity()),
        read.correction ? std::make_shared<const touch::Correction>(*read.correction) : nullptr};
    if (read.calibration) {
        outcome.line = "reload: " + path + ": its orientation (" + orientationText(orientation) +
                       ") and calibration" + (read.correction ? " (with its correction)" : "") +
                       " apply from the next touch";
    } else {
        outcome.line = "reload: " + path +
                       " holds no calibration (missing, empty or without [calibration]): from the next "
                       "touch on no calibration applies, with the orientation " +
                       orientationText(orientation);
    }
    return outcome;
}

TransformReload::TransformReload(std::string path, config::OrientationFlags commandLine,
                                 std::function<void(const std::string &)> say)
    : path_(std::move(path)), commandLine_(commandLine), say_(std::move(say)) {}

ReloadOutcome TransformReload::readNow() {
    ReloadOutcome outcome = readReload(path_, commandLine_);
    if (outcome.transform) {
        offer(*outcome.transform);
    }
    say_(outcome.line);
    return outcome;
}

void TransformReload::offer(const touch::TouchTransform &transform) {
    const std::lock_guard lock(mutex_);
    // A second reload before the next sample overwrites the first, so only the latest transform
    // reaches the pipeline.
    pending_ = transform;
    hasPending_.store(true);
}

void TransformReload::beforeSample(touch::TouchPipeline &touches, bool signalled) {
    if (signalled) {
        readNow();
    }
    // A transform offered just after this look is not lost: the flag stays set and the next call
    // takes it.
    if (!hasPending_.load()) {
        return;
    }
    std::optional<touch::TouchTransform> transform;
    {
        const std::lock_guard lock(mutex_);
        // The swap leaves pending_ empty, so each transform is applied once, and setTransform()
        // runs after the lock is released, without holding up a thread in offer().
        transform.swap(pending_);
        hasPending_.store(false);
    }
    if (transform) {
        touches.setTransform(*transform);
    }
}

}  // namespace elo::tool
