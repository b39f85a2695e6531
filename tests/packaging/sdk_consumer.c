/*
 * A host of the driver module from outside the project, written against the
 * installed headers alone. It loads the module given on its command line with
 * dlopen, installs the driver into its own record with eloConfig on a port
 * that cannot be opened (so no controller is needed), and then decodes touch
 * reports through the record's processRawEvents slot.
 *
 * Prints one line per fault and exits 1 on any; "ok" and 0 otherwise.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "elo_touch.h"

/* The host services the module resolves from this program (-rdynamic). */
static char lastLogLine[256];
static int logLineCount;

void ErrorF(const char *text) {
    snprintf(lastLogLine, sizeof lastLogLine, "%s", text);
    logLineCount++;
}

void dovDelay(int amount) {
    (void)amount;
}

#define MAX_EVENTS 4
static TouchEvent events[MAX_EVENTS];
static int eventCount;

static int32_t recordEvent(InputDriverRecord *record, const TouchEvent *event) {
    (void)record;
    if (eventCount < MAX_EVENTS) {
        events[eventCount] = *event;
    }
    eventCount++;
    return 0;
}

/* A port that never opens; the driver must not get as far as reading it. */
static int portOpen(SerialPort *port) {
    (void)port;
    return -1;
}
static int portClose(SerialPort *port) {
    (void)port;
    return 0;
}
static int portControl(SerialPort *port, int code, const void *arg) {
    (void)port, (void)code, (void)arg;
    return 0;
}
static int portRead(SerialPort *port, int *count, uint8_t *byte) {
    (void)port, (void)count, (void)byte;
    return -1;
}
static int portWrite(SerialPort *port, int *count, const uint8_t *byte) {
    (void)port, (void)count, (void)byte;
    return -1;
}

static const SerialPortOps kClosedPortOps = {
    .open = portOpen,
    .close = portClose,
    .control = portControl,
    .read = portRead,
    .write = portWrite,
};

static int faults;

static void expect(int condition, const char *what) {
    if (!condition) {
        printf("FAIL: %s\n", what);
        faults++;
    }
}

/*
 * Touch report, 10 bytes:
 *   0 'U' | 1 'T' | 2 status (bit 2 set = no contact) | 3-4 x, low byte first
 *   5-6 raw y, low byte first | 7-8 unused | 9 checksum (not checked)
 * Each run is handed over in two parts cut at `cut`, to show the ring keeping
 * a partial report between calls; bytes before the 'U' 'T' are dropped.
 */
struct ReportCase {
    const char *name;
    uint8_t bytes[16];
    int32_t length;
    int32_t cut;
    uint16_t x, y, touching;
};

static const struct ReportCase kCases[] = {
    {"a touch", {0x55, 0x54, 0x00, 0x23, 0x01, 0x56, 0x04, 0x00, 0x00, 0x00}, 10, 4, 0x123, 4096 - 0x456, 1},
    {"a release after two bytes of noise",
     {0x00, 0x17, 0x55, 0x54, 0x04, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00},
     12,
     9,
     0xFFF,
     4096,
     0},
};

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        printf("FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    /* POSIX lets a dlsym result become a function pointer; ISO C needs the copy. */
    void *symbol = dlsym(module, "eloConfig");
    int32_t (*config)(InputDriverRecord *, EventSink) = NULL;
    if (symbol == NULL) {
        printf("FAIL: no eloConfig: %s\n", dlerror());
        return 1;
    }
    memcpy(&config, &symbol, sizeof config);

    static ByteRing ring;
    SerialPort port = {.handle = -1, .openTarget = 0, .ops = &kClosedPortOps};
    InputDriverRecord record = {.port = &port, .ring = &ring};

    expect(config(&record, recordEvent) == 1, "eloConfig on a port that cannot open returns 1");
    expect(logLineCount > 0 && strncmp(lastLogLine, "ELO: ", 5) == 0, "the failure is logged through ErrorF");
    expect(record.processRawEvents != NULL && record.eventSink == recordEvent,
           "the slots and the sink are installed all the same");
    if (record.processRawEvents == NULL) {
        return 1;
    }

    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
        const struct ReportCase *row = &kCases[i];
        eventCount = 0;
        record.processRawEvents(&record, 0, row->cut, row->bytes);
        const int beforeTheRest = eventCount;
        record.processRawEvents(&record, 0, row->length - row->cut, row->bytes + row->cut);
        const TouchEvent *event = &events[0];
        if (beforeTheRest != 0 || eventCount != 1) {
            printf("FAIL: %s: %d events before the rest of the report, %d in all; want 0 and 1\n", row->name,
                   beforeTheRest, eventCount);
            faults++;
        } else if (event->type != 6 || event->code != 52 || event->x != row->x || event->y != row->y ||
                   event->touching != row->touching) {
            printf(
                "FAIL: %s: event {%u, %u, x %u, y %u, touching %u}, want {6, 52, x %u, y %u, touching %u}\n",
                row->name, event->type, event->code, event->x, event->y, event->touching, row->x, row->y,
                row->touching);
            faults++;
        }
    }

    dlclose(module);
    if (faults != 0) {
        return 1;
    }
    puts("ok");
    return 0;
}
