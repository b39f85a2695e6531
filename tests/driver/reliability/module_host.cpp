/*
 * Loads the driver module, provides the two host functions it calls, and supplies a serial port
 * that lives in memory. ErrorF and dovDelay write to one shared HostServices object, which
 * loggedLines, delayCalls and delaySum read back. A MemoryPort gathers written bytes into ten-byte
 * packets and queues replies to some of them, which its read slot hands out one byte per call. The
 * shared services use a mutex and atomics, while a MemoryPort has no lock and must stay with one
 * thread.
 */
#include "module_host.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace elo::reliability {
namespace {

// What ErrorF and dovDelay have seen. The host services take no record, so
// this is the one place where the program keeps state of its own.
struct HostServices {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int64_t> delays{0};
    std::atomic<int64_t> delaySum{0};
};

// Built on the first call; if several threads arrive together, one builds it and the others wait.
HostServices &services() {
    static HostServices instance;
    return instance;
}

constexpr uint8_t kLead = 0x55;
constexpr std::size_t kPacketBytes = 10;
constexpr int32_t kClosed = -1;
constexpr int32_t kOpenHandle = 7;

}  // namespace

ConfigFunction loadedEloConfig() {
    // The lambda runs once. If it throws, the static stays unset and the next call tries again.
    static const ConfigFunction config = [] {
        // RTLD_NOW: an unresolved ErrorF or dovDelay fails here, not mid-test.
        void *module = dlopen(ELO_TOUCH_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            throw std::runtime_error(std::string("cannot open the module: ") + dlerror());
        }
        void *symbol = dlsym(module, "eloConfig");
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("the module has no eloConfig: ") + dlerror());
        }
        return reinterpret_cast<ConfigFunction>(symbol);
    }();
    return config;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<std::string> loggedLines() {
    const std::lock_guard lock(services().mutex);
    return services().lines;
}

int64_t delayCalls() {
    return services().delays.load();
}

int64_t delaySum() {
    return services().delaySum.load();
}

const SerialPortOps MemoryPort::kOps = {
    .open = MemoryPort::open,
    .close = MemoryPort::close,
    .control = MemoryPort::control,
    .hostOp0 = MemoryPort::hostOp,
    .hostOp1 = MemoryPort::hostOp,
    .read = MemoryPort::read,
    .write = MemoryPort::write,
};

MemoryPort::MemoryPort() {
    // The slots receive just a SerialPort pointer, so of() recovers the object from this word. A
    // copied or moved object would still carry the old address, hence the deleted copies.
    port.hostWord0 = reinterpret_cast<HostWord>(this);
    port.handle = kClosed;
    port.openTarget = 1;
    port.ops = &kOps;
}

MemoryPort &MemoryPort::of(SerialPort *port) {
    return *reinterpret_cast<MemoryPort *>(port->hostWord0);
}

int MemoryPort::open(SerialPort *port) {
    ++of(port).opens;
    port->handle = kOpenHandle;
    return 0;
}

int MemoryPort::close(SerialPort *port) {
    ++of(port).closes;
    port->handle = kClosed;
    return 0;
}

int MemoryPort::control(SerialPort * /*port*/, int /*code*/, const void * /*arg*/) {
    return 0;
}

int MemoryPort::hostOp(SerialPort * /*port*/) {
    return 0;
}

int MemoryPort::read(SerialPort *port, int *count, uint8_t *byte) {
    MemoryPort &self = of(port);
    if (self.replies_.empty()) {
        return 1;
    }
    *byte = self.replies_.front();
    self.replies_.pop_front();
    *count = 1;
    return 0;
}

int MemoryPort::write(SerialPort *port, int *count, const uint8_t *byte) {
    MemoryPort &self = of(port);
    *count = 1;
    // Between packets, bytes other than 0x55 are accepted and dropped. Inside a packet any value
    // is kept, another 0x55 included.
    if (self.packet_.empty() && *byte != kLead) {
        return 0;
    }
    self.packet_.push_back(*byte);
    if (self.packet_.size() < kPacketBytes) {
        return 0;
    }
    const uint8_t letter = self.packet_[1];
    self.packet_.clear();
    if (letter == 'a' || letter == 'M' || letter == 'E') {
        // The last byte is 0xFF + 0x41 = 0x140, cut to eight bits as 0x40.
        const uint8_t reply[kPacketBytes] = {kLead, 'A', 0, 0, 0,
                                             0,     0,   0, 0, static_cast<uint8_t>(0xFF + 'A')};
        self.replies_.insert(self.replies_.end(), reply, reply + kPacketBytes);
        ++self.packetsAnswered;
    }
    return 0;
}

}  // namespace elo::reliability

// The host services the module calls, resolved from this program when it is
// loaded. Any thread may call them.
extern "C" void ErrorF(const char *text) {
    auto &host = elo::reliability::services();
    const std::lock_guard lock(host.mutex);
    host.lines.emplace_back(text);
}

extern "C" void dovDelay(int amount) {
    auto &host = elo::reliability::services();
    host.delays.fetch_add(1);
    host.delaySum.fetch_add(amount);
}
