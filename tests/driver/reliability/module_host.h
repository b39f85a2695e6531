// A host for the loaded driver module, as a real host has it: the module is
// opened with dlopen and reached only through eloConfig and the record's
// slots; this program provides ErrorF and dovDelay, which the module resolves
// from it at load time. Safe to use from many threads at once, one record per
// thread.
#ifndef ELO_TESTS_RELIABILITY_MODULE_HOST_H
#define ELO_TESTS_RELIABILITY_MODULE_HOST_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "input_driver.h"

namespace elo::reliability {

using ConfigFunction = int32_t (*)(InputDriverRecord *record, EventSink sink);

// The built module, opened once per process. Throws std::runtime_error with
// dlerror's text when it cannot be opened or has no eloConfig.
ConfigFunction loadedEloConfig();

// The lines the module logged through ErrorF, from every thread, in the order
// they came, and the number of dovDelay calls with their arguments summed.
std::vector<std::string> loggedLines();
int64_t delayCalls();
int64_t delaySum();

// A serial port in memory with a controller behind it: every complete packet
// written to it whose letter is 'a', 'M' or 'E' is answered with an
// acknowledge ('A'); the reset is answered with nothing, as a controller does.
// A read with no byte waiting fails at once, as a port does on a timeout.
class MemoryPort {
public:
    MemoryPort();
    MemoryPort(const MemoryPort &) = delete;
    MemoryPort &operator=(const MemoryPort &) = delete;

    SerialPort port{};
    int opens = 0;
    int closes = 0;
    int packetsAnswered = 0;

private:
    static const SerialPortOps kOps;
    static MemoryPort &of(SerialPort *port);
    static int open(SerialPort *port);
    static int close(SerialPort *port);
    static int control(SerialPort *port, int code, const void *arg);
    static int hostOp(SerialPort *port);
    static int read(SerialPort *port, int *count, uint8_t *byte);
    static int write(SerialPort *port, int *count, const uint8_t *byte);

    std::vector<uint8_t> packet_;
    std::deque<uint8_t> replies_;
};

}  // namespace elo::reliability

#endif  // ELO_TESTS_RELIABILITY_MODULE_HOST_H
