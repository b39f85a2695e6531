// Eight devices driven at once, one thread each, through the one loaded
// module: each record is installed by eloConfig over a port whose controller
// answers the handshake in memory, then fed its own stream in runs of varied
// sizes. Every sink must get exactly the events of its own stream, in order.
// Run under ThreadSanitizer by `make test-tsan`.
#include <gtest/gtest.h>

#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mixed_stream.h"
#include "module_host.h"

namespace elo::reliability {
namespace {

constexpr int kDevices = 8;
constexpr std::size_t kBytesPerDevice = std::size_t{1} << 20;
constexpr std::size_t kLongestRun = BYTE_RING_SIZE - 9;
constexpr uint16_t kXSpan = 4096;  // device d's reports carry x from d * 4096 on

struct Device {
    explicit Device(int index)
        : stream(0x5eed0000u + static_cast<uint64_t>(index), static_cast<uint16_t>(index * kXSpan), kXSpan),
          runSizes(0x517e0000u + static_cast<uint64_t>(index)) {
        record.hostWord0 = reinterpret_cast<HostWord>(this);
        record.port = &port.port;
        record.ring = &ring;
        stream.keepEvents(true);
    }

    MemoryPort port;
    ByteRing ring{};
    InputDriverRecord record{};
    MixedStream stream;
    Random runSizes;
    std::vector<TouchEvent> received;
    int32_t configResult = -1;
};

int32_t deviceSink(InputDriverRecord *record, const TouchEvent *event) {
    reinterpret_cast<Device *>(record->hostWord0)->received.push_back(*event);
    return 0;
}

// Mostly the few bytes a slow line gives per read, sometimes a burst, now and
// then nearly a ring's worth.
std::size_t nextRunSize(Random &random) {
    const uint32_t pick = random.below(10);
    if (pick < 6) {
        return 1 + random.below(16);
    }
    if (pick < 9) {
        return 17 + random.below(496);
    }
    return 513 + random.below(kLongestRun - 512);
}

void driveDevice(Device &device, ConfigFunction eloConfig, std::latch &start) {
    start.arrive_and_wait();
    device.configResult = eloConfig(&device.record, deviceSink);
    if (device.configResult != 0) {
        return;
    }
    std::vector<uint8_t> run(kLongestRun);
    for (std::size_t sent = 0; sent < kBytesPerDevice;) {
        const std::size_t n = std::min(nextRunSize(device.runSizes), kBytesPerDevice - sent);
        device.stream.fill(run.data(), n);
        device.record.processRawEvents(&device.record, 0, static_cast<int32_t>(n), run.data());
        sent += n;
    }
}

// "" when the events are the same, else where and how they first differ.
std::string firstDifference(const std::vector<TouchEvent> &expected, const std::vector<TouchEvent> &got) {
    const auto show = [](const TouchEvent &e) {
        std::ostringstream out;
        out << "(" << e.type << ", " << e.code << ", " << e.x << ", " << e.y << ", " << e.touching << ")";
        return out.str();
    };
    for (std::size_t i = 0; i < std::min(expected.size(), got.size()); ++i) {
        const TouchEvent &a = expected[i];
        const TouchEvent &b = got[i];
        if (a.type != b.type || a.code != b.code || a.x != b.x || a.y != b.y || a.touching != b.touching) {
            return "event " + std::to_string(i) + ": expected " + show(a) + ", got " + show(b);
        }
    }
    if (expected.size() != got.size()) {
        return "expected " + std::to_string(expected.size()) + " events, got " + std::to_string(got.size());
    }
    return "";
}

TEST(ManyDevices, EightThreadsThroughOneModuleEachSinkGetsExactlyItsOwnEvents) {
    ConfigFunction eloConfig = nullptr;
    ASSERT_NO_THROW(eloConfig = loadedEloConfig());
    const int64_t delaysBefore = delayCalls();
    const std::size_t linesBefore = loggedLines().size();

    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(std::make_unique<Device>(i));
    }
    std::latch start(kDevices);
    std::vector<std::thread> threads;
    for (auto &device : devices) {
        threads.emplace_back(driveDevice, std::ref(*device), eloConfig, std::ref(start));
    }
    for (auto &thread : threads) {
        thread.join();
    }

    for (int i = 0; i < kDevices; ++i) {
        const Device &device = *devices[static_cast<std::size_t>(i)];
        SCOPED_TRACE("device " + std::to_string(i));
        ASSERT_EQ(device.configResult, 0);
        // The handshake ran whole: four commands answered, the port closed.
        EXPECT_EQ(device.port.packetsAnswered, 4);
        EXPECT_EQ(device.port.port.handle, -1);
        EXPECT_EQ(device.port.opens, 1);
        EXPECT_EQ(device.port.closes, 1);
        EXPECT_GT(device.stream.reports(), 10000u);
        EXPECT_EQ(firstDifference(device.stream.events(), device.received), "");
        EXPECT_LE(device.ring.count, 9);
    }
    EXPECT_EQ(delayCalls() - delaysBefore, 4 * kDevices);
    EXPECT_EQ(loggedLines().size(), linesBefore);
}

}  // namespace
}  // namespace elo::reliability
