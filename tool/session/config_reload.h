// The config file read again while a run streams: SIGHUP under --reload-on-hup (systemctl
// reload), or a reader's request on the feed (calibrate after --write-config).
//
// Everything of the file that the touch transform depends on, its orientation (swap-xy, invert-x,
// invert-y, under the command line's flags as at the start) and its [calibration] matrix, is
// applied as one, between two samples; or nothing of it is, and the transform in force stays:
//
//   the file                                          the touches from the next one on
//   a regular file with a usable matrix               its orientation and matrix
//   no calibration: missing, empty, no [calibration]  its orientation, no calibration
//   not a regular file (FIFO, device, directory),     refused: orientation and calibration kept
//   unreadable, bad TOML, an unusable matrix
//
// so a reload gives the touches a start on the file would give them (a file that a start would
// refuse is refused, and the run goes on as it was; a missing file is no calibration, as the
// default file missing at a start is). Each reload says which in one line. The file's other settings (the
// device, the filters, ...) are not the transform's: they apply at a restart.
#ifndef ELO_TOOL_CONFIG_RELOAD_H
#define ELO_TOOL_CONFIG_RELOAD_H

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "touch/pipeline.h"

namespace elo::tool {

struct ReloadOutcome {
    std::optional<touch::TouchTransform> transform;  // nullopt: refused, the one in force kept
    std::string line;                                // the one line that says which, and why
};

// The file at `path` read for a reload. `commandLine` holds the run's orientation flags, which win
// over the file's.
ReloadOutcome readReload(const std::string &path, const config::OrientationFlags &commandLine);

class TransformReload {
public:
    // `say` writes the one line of each reload.
    TransformReload(std::string path, config::OrientationFlags commandLine,
                    std::function<void(const std::string &)> say);

    // From any thread (the feed's): the file read now, its line said; a transform it gives
    // applies from the sample after the next beforeSample().
    ReloadOutcome readNow();

    // On the run thread, before each sample: with `signalled` (a SIGHUP came) the file is read here
    // first; a transform read since the last sample then replaces the pipeline's, whole.
    void beforeSample(touch::TouchPipeline &touches, bool signalled);

private:
    void offer(const touch::TouchTransform &transform);

    const std::string path_;
    const config::OrientationFlags commandLine_;
    const std::function<void(const std::string &)> say_;
    std::mutex mutex_;  // pending_
    std::optional<touch::TouchTransform> pending_;
    std::atomic<bool> hasPending_{false};  // the run thread's cheap look before it takes the lock
};

}  // namespace elo::tool

#endif  // ELO_TOOL_CONFIG_RELOAD_H
