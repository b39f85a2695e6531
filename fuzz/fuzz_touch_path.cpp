// The touch path under fuzzing. The input cuts a byte stream into calls of the
// record's processRawEvents slot, chooses their counts (negative ones and runs
// longer than the ring among them) and moves the ring between calls. Every
// call is repeated on the byte-at-a-time reference model: after each call the
// events and the ring must agree with it, and the ring must keep its
// invariants. Any difference traps.
//
// The input is a sequence of steps, a step byte and its arguments:
//   0 run        n (1 byte), then n bytes
//   1 long run   n (2 bytes), then n bytes
//   2 flood      n (2 bytes), p (1 byte), p bytes: a run of 8183 + n % 24576
//                bytes, the p bytes repeated (at most 4 floods per input)
//   3 raw count  c (4 bytes, signed). c <= 0 goes to the driver as it is, with
//                a buffer that holds no byte, or with none at all when the next
//                input byte is odd. A positive c takes the bytes that follow.
//   4 move ring  i (2 bytes): the held bytes move to start at index i % 8192
//   5 host arg   a (4 bytes): the host argument of the calls that follow
// A run asks for at most what the input still holds: the rest is cut off, and
// the driver is handed the count of the bytes it really gets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "elo_internal.h"
#include "fake_host.h"
#include "fuzz_input.h"
#include "reference_decoder.h"

namespace {

using elo::fuzzing::FuzzInput;
using elo::testing::FakeHost;

constexpr std::size_t kRingSize = BYTE_RING_SIZE;
constexpr int32_t kMostHeldAfterCall = 9;
constexpr std::size_t kFloodBase = kRingSize - 9;
constexpr std::size_t kFloodSpread = 3 * kRingSize;
constexpr int kMostFloods = 4;  // keeps one input's run time short
constexpr std::size_t kMostPatternBytes = 255;

enum StepKind : uint8_t { kRun, kLongRun, kFlood, kRawCount, kMoveRing, kHostArg, kStepKinds };

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "touch path: %s\n", what);
    __builtin_trap();
}

bool inData(const ByteRing &ring, const uint8_t *position) {
    const auto at = reinterpret_cast<uintptr_t>(position);
    const auto first = reinterpret_cast<uintptr_t>(ring.data);
    return at >= first && at < first + kRingSize;
}

std::size_t indexOf(const ByteRing &ring, const uint8_t *position) {
    return static_cast<std::size_t>(position - ring.data);
}

std::size_t heldIndex(const ByteRing &ring, int32_t i) {
    return (indexOf(ring, ring.readPos) + static_cast<std::size_t>(i)) % kRingSize;
}

// After a call: 0 to 9 bytes held, both positions inside data, and writePos
// count bytes past readPos around the circle.
void checkInvariants(const ByteRing &ring) {
    if (ring.count < 0 || ring.count > kMostHeldAfterCall) {
        fail("the ring holds a count outside 0 to 9 after a call");
    }
    if (!inData(ring, ring.readPos) || !inData(ring, ring.writePos)) {
        fail("a ring position points outside data");
    }
    if (heldIndex(ring, ring.count) != indexOf(ring, ring.writePos)) {
        fail("writePos is not count bytes past readPos");
    }
}

void checkSameRing(const ByteRing &driver, const ByteRing &reference) {
    if (driver.count != reference.count) {
        fail("the ring holds another count than the reference");
    }
    if (indexOf(driver, driver.readPos) != indexOf(reference, reference.readPos) ||
        indexOf(driver, driver.writePos) != indexOf(reference, reference.writePos)) {
        fail("the ring's positions differ from the reference");
    }
    for (int32_t i = 0; i < driver.count; ++i) {
        if (driver.data[heldIndex(driver, i)] != reference.data[heldIndex(reference, i)]) {
            fail("the ring holds other bytes than the reference");
        }
    }
}

// Moves the held bytes to start at `to`. The free slots on either side of
// them are filled with 'U' 'T' pairs, so that a driver that read a free slot
// would make a report the reference does not.
void moveRing(ByteRing &ring, std::size_t to) {
    constexpr std::size_t kBaitSlots = 2 * elo::kPacketSize;
    uint8_t held[kMostHeldAfterCall];
    const int32_t count = ring.count;
    for (int32_t i = 0; i < count; ++i) {
        held[i] = ring.data[heldIndex(ring, i)];
    }
    const std::size_t baitFrom = (to + kRingSize - kBaitSlots) % kRingSize;
    for (std::size_t i = 0; i < 2 * kBaitSlots + kMostHeldAfterCall; ++i) {
        ring.data[(baitFrom + i) % kRingSize] = i % 2 == 0 ? elo::kLeadByte : elo::kReportLetter;
    }
    for (int32_t i = 0; i < count; ++i) {
        ring.data[(to + static_cast<std::size_t>(i)) % kRingSize] = held[i];
    }
    ring.readPos = ring.data + to;
    ring.writePos = ring.data + (to + static_cast<std::size_t>(count)) % kRingSize;
}

struct Harness {
    FakeHost host;
    ByteRing reference{};
    HostWord hostArg = 0;
    std::vector<TouchEvent> expected;

    Harness() {
        // A port that cannot open: eloConfig fails after installing the slots
        // and emptying the ring, which is all the touch path needs.
        host.fake.port.openTarget = 0;
        if (host.config() != elo::kResultFailed || host.record.processRawEvents == nullptr) {
            fail("eloConfig on a port that cannot open did not install the slots");
        }
        reference.readPos = reference.data;
        reference.writePos = reference.data;
        checkSameRing(host.ring, reference);
    }

    void call(const uint8_t *bytes, int32_t count) {
        host.events.clear();
        expected.clear();
        if (host.record.processRawEvents(&host.record, hostArg, count, bytes) != elo::kResultOk) {
            fail("processRawEvents returned other than 0");
        }
        elo::testing::referenceProcess(reference, bytes, count,
                                       [this](const TouchEvent &event) { expected.push_back(event); });
        if (host.events.size() != expected.size()) {
            fail("another number of events than the reference");
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!(host.events[i] == expected[i])) {
                fail("an event differs from the reference");
            }
        }
        checkInvariants(host.ring);
        checkSameRing(host.ring, reference);
    }

    // Hands over a copy of exactly the run's bytes, so that a read past the
    // count lands outside the allocation.
    void callWith(std::span<const uint8_t> run) {
        const std::vector<uint8_t> bytes(run.begin(), run.end());
        call(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzInput input(data, size);
    Harness harness;
    int floods = 0;
    while (!input.empty()) {
        switch (input.byte() % kStepKinds) {
            case kRun:
                harness.callWith(input.bytes(input.byte()));
                break;
            case kLongRun:
                harness.callWith(input.bytes(input.u16()));
                break;
            case kFlood: {
                const std::size_t length = kFloodBase + input.u16() % kFloodSpread;
                const auto pattern = input.bytes(input.byte() % (kMostPatternBytes + 1));
                if (++floods > kMostFloods) {
                    break;
                }
                std::vector<uint8_t> bytes(length, 0);
                for (std::size_t i = 0; !pattern.empty() && i < length; ++i) {
                    bytes[i] = pattern[i % pattern.size()];
                }
                harness.call(bytes.data(), static_cast<int32_t>(length));
                break;
            }
            case kRawCount: {
                const int32_t count = input.i32();
                if (count > 0) {
                    harness.callWith(input.bytes(static_cast<std::size_t>(count)));
                } else if (input.byte() % 2 == 1) {
                    harness.call(nullptr, count);
                } else {
                    const std::unique_ptr<uint8_t[]> none(new uint8_t[0]);
                    harness.call(none.get(), count);
                }
                break;
            }
            case kMoveRing: {
                const std::size_t to = input.u16() % kRingSize;
                moveRing(harness.host.ring, to);
                moveRing(harness.reference, to);
                break;
            }
            case kHostArg:
                harness.hostArg = input.u32();
                break;
            default:
                break;
        }
    }
    return 0;
}
