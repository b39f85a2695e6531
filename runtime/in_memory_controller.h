// The device whose controller is played in memory, for the handshake of the
// replay and the touch feed.
#ifndef ELO_RUNTIME_IN_MEMORY_CONTROLLER_H
#define ELO_RUNTIME_IN_MEMORY_CONTROLLER_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "device.h"

namespace elo::runtime {

// A device whose port is in memory and plays a controller for the handshake:
// every 'a', 'M' or 'E' packet written gets an acknowledge queued, 'R' gets
// nothing, control code 6 discards what is queued, and a read with nothing
// queued fails at once. The replay and the touch feed are such devices: each
// opens and closes the port its own way, and gets its bytes from elsewhere.
class InMemoryControllerDevice : public Device {
public:
    // Every byte the driver wrote to the port.
    const std::vector<uint8_t> &written() const { return written_; }

protected:
    InMemoryControllerDevice(const SerialPortOps *ops, HostWord openTarget, std::string name)
        : Device(ops, openTarget, std::move(name)) {}
    static int portControl(SerialPort *port, int code, const void *arg);
    static int portRead(SerialPort *port, int *count, uint8_t *byte);
    static int portWrite(SerialPort *port, int *count, const uint8_t *byte);

private:
    static InMemoryControllerDevice &ofController(SerialPort *port) {
        return static_cast<InMemoryControllerDevice &>(of(port));
    }

    std::vector<uint8_t> written_;
    std::vector<uint8_t> packet_;  // the command packet being written
    std::deque<uint8_t> replies_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_IN_MEMORY_CONTROLLER_H
