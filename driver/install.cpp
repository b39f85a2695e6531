// Installation of the driver into the host's record: the module's one export.

#include "elo_internal.h"
#include "elo_touch.h"

extern "C" int32_t eloConfig(InputDriverRecord *record, EventSink sink) {
    if (record == nullptr) {
        return elo::kResultFailed;
    }

    // The handshake's port control calls go to this port through these ops,
    // even if the record is changed while it runs.
    SerialPort *port = record->port;
    const SerialPortOps *ops = port != nullptr ? port->ops : nullptr;

    if (ops != nullptr && port->handle != SERIAL_PORT_CLOSED) {
        ops->close(port);
    }

    record->clearedWordA = 0;
    record->config = eloConfig;
    record->enable = elo::eloEnable;
    record->disable = elo::eloDisable;
    record->control = elo::eloControl;
    record->processRawEvents = elo::eloProcessRawEvents;
    record->eventSink = sink;
    record->clearedWordB = 0;
    if (record->ring != nullptr) {
        elo::ringReset(record->ring);
    }

    if (record->enable(record) != elo::kResultOk) {
        ErrorF("ELO: Failed to Enable EloTouch device \n");
        return elo::kResultFailed;
    }
    return elo::eloHandshake(record, port, ops);
}
