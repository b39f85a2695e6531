// Port enable, disable and line control: the record's enable, disable and
// control slots.

#include <cstdio>

#include "elo_internal.h"

namespace elo {
namespace {

constexpr int16_t kRequestSetBaud = 1;
constexpr int32_t kStandardBaud = 9600;
// Only fills the slot's request code argument: eloControl ignores it and goes by the request's
// kind.
constexpr int kEnableRequestCode = 1;

// "8N1," and a signed 32-bit decimal: 15 characters at the most, and the zero.
constexpr std::size_t kSettingsTextSize = 128;

// Covers the pointers alone; whether the port is open is a separate test on its handle.
bool portUsable(const SerialPort *port) {
    return port != nullptr && port->ops != nullptr;
}

}  // namespace

// A port that is already open is not opened again, but its line settings are still applied.
int32_t eloEnable(InputDriverRecord *record) {
    SerialPort *port = record->port;
    if (!portUsable(port)) {
        ErrorF("ELO: Failed to open EloTouch device. \n");
        return kResultFailed;
    }
    if (port->handle == SERIAL_PORT_CLOSED) {
        // A zero openTarget fails here before the port's open is ever called.
        if (port->openTarget == 0 || port->ops->open(port) != 0) {
            ErrorF("ELO: Failed to open EloTouch device. \n");
            return kResultFailed;
        }
    }
    const LineRequest request = {.kind = kRequestSetBaud, .baud = kStandardBaud};
    // Must follow the open, because eloControl refuses a port whose handle is still
    // SERIAL_PORT_CLOSED.
    if (record->control(record, kEnableRequestCode, &request) != kResultOk) {
        return kResultFailed;
    }
    return kResultOk;
}

// With no usable port there is nothing to close, and that counts as success.
int32_t eloDisable(InputDriverRecord *record) {
    SerialPort *port = record->port;
    if (!portUsable(port)) {
        return kResultOk;
    }
    // The drain request needs the port still open, so it comes before the close.
    port->ops->control(port, PORT_CONTROL_DRAIN_OUTPUT, nullptr);
    port->ops->close(port);
    return kResultOk;
}

int32_t eloControl(InputDriverRecord *record, int /*requestCode*/, const LineRequest *request) {
    SerialPort *port = record->port;
    if (!portUsable(port) || port->handle == SERIAL_PORT_CLOSED) {
        ErrorF("ELO: Control access on disabled device \n");
        return kResultFailed;
    }
    if (request == nullptr || request->kind != kRequestSetBaud) {
        return kResultFailed;
    }
    char text[kSettingsTextSize];
    // A baud of 9600 gives "8N1,9600".
    std::snprintf(text, sizeof text, "8N1,%d", static_cast<int>(request->baud));
    port->ops->control(port, PORT_CONTROL_APPLY_SETTINGS, text);
    return kResultOk;
}

}  // namespace elo
