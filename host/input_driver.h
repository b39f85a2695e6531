/*
 * The host input framework's interface to a serial touch driver module.
 *
 * The host owns every object declared here: the per-device record, the
 * serial port and its table of operations, the receive ring and its storage,
 * and the event callback. A driver reads and writes only the fields it is
 * given a use for, and reaches the host through the port's operations, the
 * record's event sink, ErrorF and dovDelay.
 *
 * Plain C, so that a C host can include it.
 */
#ifndef ELO_HOST_INPUT_DRIVER_H
#define ELO_HOST_INPUT_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HostWord; /* a host word: the driver never touches it */

#define BYTE_RING_SIZE 8192

typedef struct SerialPort SerialPort;

/* The codes of the port's control operation. */
enum SerialPortControlCode {
    PORT_CONTROL_APPLY_SETTINGS = 0, /* arg: the zero-terminated line settings text ("8N1,9600") */
    PORT_CONTROL_DRAIN_OUTPUT = 2,   /* wait until pending output has gone; arg unused */
    PORT_CONTROL_DISCARD_INPUT = 6   /* drop pending input; arg unused */
};

/* The handle of a port that is not open. */
enum { SERIAL_PORT_CLOSED = -1 };

/*
 * Port operations. Each takes the port first. read and write move exactly one
 * byte per call; *count is set to 1 by the caller before each call. control
 * takes one of the PORT_CONTROL_ codes above.
 *
 * What each returns, and what the driver makes of it:
 *   open     0 once the port is open, with handle set to anything but
 *            SERIAL_PORT_CLOSED; any other value: it could not be opened (the
 *            driver logs that the device failed to open, and the enable fails).
 *            Called only while handle is SERIAL_PORT_CLOSED and openTarget is
 *            not 0.
 *   close    ignored; handle is SERIAL_PORT_CLOSED afterwards.
 *   control  ignored.
 *   read     0 with the byte in *byte; any other value: no byte came (the
 *            line failed, or the host's own wait for a byte ran out), and the
 *            driver ends the wait for a reply there. The driver never waits
 *            beyond what read waits: a read that never returns stalls it.
 *   write    ignored: each byte is offered once, in order.
 */
typedef struct SerialPortOps {
    int (*open)(SerialPort *port);
    int (*close)(SerialPort *port);
    int (*control)(SerialPort *port, int code, const void *arg);
    int (*hostOp0)(SerialPort *port); /* the host's own, never called by the driver */
    int (*hostOp1)(SerialPort *port);
    int (*read)(SerialPort *port, int *count, uint8_t *byte);
    int (*write)(SerialPort *port, int *count, const uint8_t *byte);
} SerialPortOps;

struct SerialPort {
    HostWord hostWord0, hostWord1;
    int32_t handle; /* SERIAL_PORT_CLOSED (-1) = closed */
    /*
     * What the host's open operation opens, the host's to choose (the Linux
     * host: the tty's path, as a const char *). The driver only looks whether
     * it is 0: then the port cannot be opened and open is never called.
     */
    HostWord openTarget;
    HostWord hostWord2, hostWord3;
    const SerialPortOps *ops;
};

/*
 * The receive ring: count bytes held from readPos on, in arrival order,
 * wrapping from the last byte of data to the first; writePos is where the
 * next byte goes. Both positions always point into data.
 */
typedef struct ByteRing {
    uint8_t *readPos;
    uint8_t *writePos;
    int32_t count;
    uint8_t data[BYTE_RING_SIZE];
} ByteRing;

/* One touch: type 6, code 52, x, y and the contact flag (1 = touching). */
typedef struct TouchEvent {
    uint16_t type, code, x, y, touching;
} TouchEvent;

/* A line request for the record's control slot: kind 1 sets the baud rate. */
typedef struct LineRequest {
    int16_t kind;
    int32_t baud;
} LineRequest;

typedef struct InputDriverRecord InputDriverRecord;

typedef int32_t (*EventSink)(InputDriverRecord *record, const TouchEvent *event);

struct InputDriverRecord {
    HostWord hostWord0, hostWord1;
    int32_t clearedWordA;
    HostWord hostWord2;
    SerialPort *port;
    ByteRing *ring;
    HostWord hostWord3;
    int32_t clearedWordB;
    int32_t (*config)(InputDriverRecord *record, EventSink sink);
    int32_t (*enable)(InputDriverRecord *record);
    int32_t (*disable)(InputDriverRecord *record);
    int32_t (*control)(InputDriverRecord *record, int requestCode, const LineRequest *request);
    int32_t (*processRawEvents)(InputDriverRecord *record, HostWord hostArg, int32_t byteCount,
                                const uint8_t *bytes);
    EventSink eventSink;
};

/*
 * Provided by the host. ErrorF takes one line of the driver's log, with its
 * newline. dovDelay waits `amount` microseconds (the driver waits 100000, a
 * tenth of a second, before it reads each awaited reply).
 */
void ErrorF(const char *text);
void dovDelay(int amount);

/* The record's layout is a contract with every host: pin its field order. */
#ifdef __cplusplus
#define ELO_HOST_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define ELO_HOST_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
#define ELO_HOST_FIELD_BEFORE(type, a, b) \
    ELO_HOST_STATIC_ASSERT(offsetof(type, a) < offsetof(type, b), #type "." #a " precedes " #b)

ELO_HOST_FIELD_BEFORE(InputDriverRecord, hostWord0, hostWord1);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, hostWord1, clearedWordA);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, clearedWordA, hostWord2);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, hostWord2, port);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, port, ring);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, ring, hostWord3);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, hostWord3, clearedWordB);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, clearedWordB, config);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, config, enable);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, enable, disable);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, disable, control);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, control, processRawEvents);
ELO_HOST_FIELD_BEFORE(InputDriverRecord, processRawEvents, eventSink);
ELO_HOST_FIELD_BEFORE(SerialPort, hostWord1, handle);
ELO_HOST_FIELD_BEFORE(SerialPort, handle, openTarget);
ELO_HOST_FIELD_BEFORE(SerialPort, openTarget, hostWord2);
ELO_HOST_FIELD_BEFORE(SerialPort, hostWord3, ops);
ELO_HOST_FIELD_BEFORE(SerialPortOps, control, hostOp0);
ELO_HOST_FIELD_BEFORE(SerialPortOps, hostOp1, read);
ELO_HOST_FIELD_BEFORE(SerialPortOps, read, write);
ELO_HOST_FIELD_BEFORE(ByteRing, count, data);
ELO_HOST_STATIC_ASSERT(sizeof(TouchEvent) == 5 * sizeof(uint16_t), "TouchEvent is five 16-bit fields");

#undef ELO_HOST_FIELD_BEFORE
#undef ELO_HOST_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ELO_HOST_INPUT_DRIVER_H */
