// A port's ops table as each kind of port fills it: the five slots the driver
// calls, and the host's own two, which no port of this runtime uses.
#ifndef ELO_RUNTIME_PORT_OPS_H
#define ELO_RUNTIME_PORT_OPS_H

#include "input_driver.h"

namespace elo::runtime {

// The host's slots of a table: the driver never calls them; called anyway,
// they fail.
inline int hostOpUnused(SerialPort * /*port*/) {
    return 1;
}

// The slots the driver calls, by name.
struct PortSlots {
    int (*open)(SerialPort *port);
    int (*close)(SerialPort *port);
    int (*control)(SerialPort *port, int code, const void *arg);
    int (*read)(SerialPort *port, int *count, uint8_t *byte);
    int (*write)(SerialPort *port, int *count, const uint8_t *byte);
};

// The whole table: the given slots, and the host's slots unused.
constexpr SerialPortOps portOps(const PortSlots &slots) {
    return SerialPortOps{
        .open = slots.open,
        .close = slots.close,
        .control = slots.control,
        .hostOp0 = hostOpUnused,
        .hostOp1 = hostOpUnused,
        .read = slots.read,
        .write = slots.write,
    };
}

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_PORT_OPS_H
