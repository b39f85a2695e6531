/*
 * Runs the driver against memory instead of a serial line. Port calls find their FakePort through
 * hostWord0, add a line to the trace and take their result from the settings and the read queue. A
 * tenth framed byte written goes on to packetWritten, which may queue a reply for later reads to
 * return. The record leads to its FakeHost in the same way, while ErrorF and dovDelay, which get
 * no record, go through the thread-local currentHost. Port calls and delays share one trace, so a
 * test can check their order.
 */
#include "fake_host.h"

#include <cstdio>
#include <ostream>

#include "elo_touch.h"

namespace elo::testing {
namespace {

// One per thread, so that hosts on parallel threads do not mix. Null while no host lives on the
// thread; both services then drop the call.
thread_local FakeHost *currentHost = nullptr;

std::string hexByte(uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

bool startsWith(const std::string &text, const char *prefix) {
    // A search from position 0 can match only at the start, so a mismatch does not scan the rest
    // of the text.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

Packet makePacket(const Body &body) {
    Packet packet{};
    packet[0] = 0x55;
    // The sum starts at 0xFF and wraps at 8 bits: a body of 'A' (0x41) and seven zeros gives 0xFF
    // + 0x41 = 0x140, kept as 0x40.
    uint8_t sum = 0xFF;
    for (std::size_t i = 0; i < body.size(); ++i) {
        packet[1 + i] = body[i];
        sum = static_cast<uint8_t>(sum + body[i]);
    }
    packet[9] = sum;
    return packet;
}

Packet makeReply(uint8_t letter) {
    return makePacket({letter, 0, 0, 0, 0, 0, 0, 0});
}

Packet makeReport(uint8_t status, uint16_t x, uint16_t rawY) {
    // Both 16-bit values go low byte first: an x of 0x0123 is sent as 23 01.
    return makePacket({'T', status, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8),
                       static_cast<uint8_t>(rawY & 0xFF), static_cast<uint8_t>(rawY >> 8), 0, 0});
}

FakePort::FakePort(std::vector<std::string> *traceOut) : trace(traceOut) {
    ops.open = fakeOpen;
    ops.close = fakeClose;
    ops.control = fakeControl;
    ops.hostOp0 = fakeHostOp;
    ops.hostOp1 = fakeHostOp;
    ops.read = fakeRead;
    ops.write = fakeWrite;
    // The callbacks are static and receive only the SerialPort, so this word is their way back to
    // the object. It holds the object's address, so a FakePort must stay where it was built.
    port.hostWord0 = reinterpret_cast<HostWord>(this);
    port.handle = -1;
    port.openTarget = 1;
    port.ops = &ops;
}

void FakePort::queueBytes(const std::vector<uint8_t> &bytes) {
    for (const uint8_t byte : bytes) {
        reads.push_back({true, byte});
    }
}

void FakePort::queuePacket(const Packet &packet) {
    queueBytes({packet.begin(), packet.end()});
}

void FakePort::queueFailure() {
    reads.push_back({false, 0});
}

FakePort &FakePort::of(SerialPort *port) {
    return *reinterpret_cast<FakePort *>(port->hostWord0);
}

int FakePort::fakeOpen(SerialPort *port) {
    FakePort &fake = of(port);
    fake.trace->push_back("open");
    // The handle changes only on success; with openSetsHandle off, open returns 0 and leaves the
    // handle as it was.
    if (fake.openResult == 0 && fake.openSetsHandle) {
        port->handle = fake.openHandle;
    }
    return fake.openResult;
}

int FakePort::fakeClose(SerialPort *port) {
    of(port).trace->push_back("close");
    port->handle = -1;
    return 0;
}

int FakePort::fakeControl(SerialPort *port, int code, const void *arg) {
    std::string line = "control ";
    line += std::to_string(code);
    if (arg != nullptr) {
        line += ' ';
        line += static_cast<const char *>(arg);
    }
    of(port).trace->push_back(line);
    return 0;
}

int FakePort::fakeHostOp(SerialPort *port) {
    of(port).trace->push_back("host op");
    return 0;
}

int FakePort::fakeRead(SerialPort *port, int *count, uint8_t *byte) {
    FakePort &fake = of(port);
    // A wrong count is tallied, not refused: the call goes on as usual and the test looks at
    // badCounts afterwards.
    if (*count != 1) {
        ++fake.badCounts;
    }
    *count = fake.countLeftByPort;
    // A queued failure is used up by the read that meets it, so the bytes behind it come next. An
    // empty queue fails every read until something is queued. Neither case touches *byte.
    if (fake.reads.empty() || !fake.reads.front().ok) {
        if (!fake.reads.empty()) {
            fake.reads.pop_front();
        }
        fake.trace->push_back("read fail");
        return 1;
    }
    *byte = fake.reads.front().byte;
    fake.reads.pop_front();
    fake.trace->push_back("read " + hexByte(*byte));
    return 0;
}

int FakePort::fakeWrite(SerialPort *port, int *count, const uint8_t *byte) {
    FakePort &fake = of(port);
    if (*count != 1) {
        ++fake.badCounts;
    }
    *count = fake.countLeftByPort;
    fake.trace->push_back("write " + hexByte(*byte));
    fake.written.push_back(*byte);
    // Framing starts at a 0x55 and then takes the next nine bytes whatever they are, so a 0x55
    // inside a packet does not restart it. Bytes before the lead are traced and kept in `written`
    // but belong to no packet. The checksum is not checked here.
    if (!fake.pendingPacket_.empty() || *byte == 0x55) {
        fake.pendingPacket_.push_back(*byte);
    }
    if (fake.pendingPacket_.size() == 10) {
        Packet packet;
        std::copy(fake.pendingPacket_.begin(), fake.pendingPacket_.end(), packet.begin());
        // Cleared before the call, so that a write made from inside onPacket starts a packet of
        // its own.
        fake.pendingPacket_.clear();
        fake.packetWritten(packet);
    }
    return fake.writeResult;
}

void FakePort::packetWritten(const Packet &packet) {
    const int index = packetIndex_++;
    if (controller) {
        // Counted apart from packetIndex_: a controller model set after three packets sees the
        // next one as its number 0, while onPacket gets index 3.
        const int seen = controller->packetsSeen++;
        std::optional<uint8_t> answer;
        if (packet[1] != 'R') {
            answer = 'A';
        }
        // An entry replaces the default even when it is nullopt, which is how a packet is left
        // unanswered; an entry can also make 'R' answered.
        if (const auto it = controller->answers.find(seen); it != controller->answers.end()) {
            answer = it->second;
        }
        if (answer) {
            queuePacket(makeReply(*answer));
        }
    }
    // Runs after the model's reply is queued, so reads the callback queues come behind that reply.
    if (onPacket) {
        onPacket(index, packet);
    }
}

// Hosts on one thread may nest: the newest takes the log and delays, and its destructor gives them
// back to the one before. They must therefore go in reverse order of their making, on the thread
// that made them.
FakeHost::FakeHost() : previous_(currentHost) {
    currentHost = this;
    record.hostWord0 = reinterpret_cast<HostWord>(this);
    record.port = &fake.port;
    record.ring = &ring;
    ring.readPos = ring.data;
    ring.writePos = ring.data;
}

FakeHost::~FakeHost() {
    currentHost = previous_;
}

FakeHost &FakeHost::of(InputDriverRecord *record) {
    return *reinterpret_cast<FakeHost *>(record->hostWord0);
}

int32_t FakeHost::recordingSink(InputDriverRecord *record, const TouchEvent *event) {
    of(record).events.push_back(*event);
    return 0;
}

int32_t FakeHost::config() {
    return eloConfig(&record, recordingSink);
}

int32_t FakeHost::feed(const std::vector<uint8_t> &bytes) {
    return feed(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t FakeHost::feed(const uint8_t *bytes, int32_t count) {
    // The slot must be filled before this is called; the constructor sets only the record's host
    // word, port and ring.
    return record.processRawEvents(&record, 0, count, bytes);
}

void FakeHost::placeRing(std::size_t index) {
    // The index must be below BYTE_RING_SIZE. One near the end lets a test make the next bytes
    // wrap; old bytes in the data stay but no longer count as held.
    ring.readPos = ring.data + index;
    ring.writePos = ring.data + index;
    ring.count = 0;
}

std::size_t FakeHost::readIndex() const {
    return static_cast<std::size_t>(ring.readPos - ring.data);
}

std::size_t FakeHost::writeIndex() const {
    return static_cast<std::size_t>(ring.writePos - ring.data);
}

std::vector<uint8_t> FakeHost::heldBytes() const {
    std::vector<uint8_t> held;
    for (int32_t i = 0; i < ring.count; ++i) {
        // The modulo follows the wrap: with two bytes held from index BYTE_RING_SIZE - 1, the
        // second is read at index 0.
        held.push_back(ring.data[(readIndex() + static_cast<std::size_t>(i)) % BYTE_RING_SIZE]);
    }
    return held;
}

std::vector<std::string> FakeHost::condensedTrace() const {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < trace.size()) {
        if (startsWith(trace[i], "write ")) {
            std::vector<uint8_t> bytes;
            for (; i < trace.size() && startsWith(trace[i], "write "); ++i) {
                // The two hex digits follow the six characters of "write ".
                bytes.push_back(static_cast<uint8_t>(std::stoi(trace[i].substr(6), nullptr, 16)));
            }
            // Split the run into packets of ten where they are well formed.
            std::size_t at = 0;
            // Twelve bytes, a good 'M' packet and then 55 61, become "packet M" and "write 55 61".
            // From the first place that holds no good packet, the rest of the run goes into one
            // "write" line, with no search for a later lead.
            while (at < bytes.size()) {
                if (bytes.size() - at >= 10 && bytes[at] == 0x55) {
                    Body body;
                    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 9), body.begin());
                    if (makePacket(body)[9] == bytes[at + 9]) {
                        out.push_back(std::string("packet ") + static_cast<char>(body[0]));
                        at += 10;
                        continue;
                    }
                }
                std::string line = "write";
                for (; at < bytes.size(); ++at) {
                    line += ' ';
                    line += hexByte(bytes[at]);
                }
                out.push_back(line);
            }
        } else if (startsWith(trace[i], "read ")) {
            int count = 0;
            bool failed = false;
            // A failed read closes the run, so two failures in a row give two lines, "reads 0
            // fail" each, and a test can count the timeouts.
            for (; i < trace.size() && startsWith(trace[i], "read ") && !failed; ++i) {
                if (trace[i] == "read fail") {
                    failed = true;
                } else {
                    ++count;
                }
            }
            out.push_back("reads " + std::to_string(count) + (failed ? " fail" : ""));
        } else {
            out.push_back(trace[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace elo::testing

// Outside the namespace, beside TouchEvent itself, so that argument-dependent lookup finds this
// and PrintTo from inside GoogleTest.
bool operator==(const TouchEvent &a, const TouchEvent &b) {
    return a.type == b.type && a.code == b.code && a.x == b.x && a.y == b.y && a.touching == b.touching;
}

void PrintTo(const TouchEvent &event, std::ostream *os) {
    *os << "(" << event.type << ", " << event.code << ", " << event.x << ", " << event.y << ", "
        << event.touching << ")";
}

// The host services the driver calls, landing in this thread's fake host.
extern "C" void ErrorF(const char *text) {
    if (elo::testing::currentHost != nullptr) {
        elo::testing::currentHost->log.emplace_back(text);
    }
}

extern "C" void dovDelay(int amount) {
    // Nothing sleeps: the delay is only noted, in its place among the port calls, so tests run at
    // full speed.
    if (elo::testing::currentHost != nullptr) {
        elo::testing::currentHost->trace.push_back("delay " + std::to_string(amount));
    }
}
