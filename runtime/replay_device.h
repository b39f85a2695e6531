// The replay: recorded runs fed to the driver in memory.
#ifndef ELO_RUNTIME_REPLAY_DEVICE_H
#define ELO_RUNTIME_REPLAY_DEVICE_H

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "in_memory_controller.h"
#include "recording.h"

namespace elo::runtime {

// A device whose controller is played in memory (see InMemoryControllerDevice)
// and whose recorded runs are then fed to the driver.
class ReplayDevice : public InMemoryControllerDevice {
public:
    static std::unique_ptr<ReplayDevice> create();

    // Enables the port, feeds every run with its recorded time, and disables
    // the port. A run later than options.duration is not fed.
    RunResult replay(std::span<const RecordedRun> runs, const RunOptions &options);
    // The same, each run taken from `nextRun` as it is fed (nullopt: no more),
    // so a recording streams through in memory that does not grow with it.
    using RunSource = std::function<std::optional<RunView>()>;
    RunResult replay(const RunSource &nextRun, const RunOptions &options);

private:
    ReplayDevice();
    static ReplayDevice &ofReplay(SerialPort *port) { return static_cast<ReplayDevice &>(of(port)); }
    static int portOpen(SerialPort *port);
    static int portClose(SerialPort *port);
    static const SerialPortOps kOps;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_REPLAY_DEVICE_H
