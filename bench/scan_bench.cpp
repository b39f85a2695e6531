// How long the scan's probe takes over many ports at once: N pseudo-terminals, every one silent
// (the probe waits its whole reply wait on each) or every one a controller that answers the
// acknowledge request at once. The holders are looked for in the machine's own /proc, as the
// scan does. Wall time, since the probes wait in parallel: `build/bench/bench/scan_bench`.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/protocol.h"
#include "ports/probe.h"

namespace {

// A pseudo-terminal whose far end this bench holds; `answers`: it replies to each packet with the
// controller's acknowledge, as a controller does.
class FarEnd {
public:
    explicit FarEnd(bool answers) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ::ptsname(master_);
        // Its own end open too, so the line stays up between the probe's opens.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (answers) {
            answering_ = std::thread([this] { answer(); });
        }
    }
    ~FarEnd() {
        stop_ = true;
        if (answering_.joinable()) {
            answering_.join();
        }
        ::close(slave_);
        ::close(master_);
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;
    const std::string &path() const { return path_; }

private:
    void answer() {
        std::array<uint8_t, elo::kPacketSize> reply{};
        reply[0] = elo::kLeadByte;
        reply[1] = elo::kAcknowledgeLetter;
        reply[elo::kPacketSize - 1] = elo::packetChecksum(&reply[1]);
        while (!stop_) {
            pollfd in{master_, POLLIN, 0};
            if (::poll(&in, 1, 20) != 1 || (in.revents & POLLIN) == 0) {
                continue;
            }
            uint8_t chunk[64];
            if (::read(master_, chunk, sizeof chunk) > 0 &&
                ::write(master_, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
                return;
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_ = false;
    std::thread answering_;
};

void probeAll(benchmark::State &state, bool answers) {
    const auto ports = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<FarEnd>> lines;
    std::vector<std::string> nodes;
    for (std::size_t i = 0; i < ports; ++i) {
        lines.push_back(std::make_unique<FarEnd>(answers));
        nodes.push_back(lines.back()->path());
    }
    const elo::tool::ports::Answer expected =
        answers ? elo::tool::ports::Answer::Controller : elo::tool::ports::Answer::Silent;
    for (auto _ : state) {
        const std::vector<elo::tool::ports::PortState> states = elo::tool::ports::probePorts(nodes, "/proc");
        for (const elo::tool::ports::PortState &port : states) {
            if (port.access != elo::tool::ports::Access::Free || port.reply.answer != expected) {
                state.SkipWithError("a port's verdict is not the one its far end gives");
                return;
            }
        }
    }
    state.counters["ports"] = static_cast<double>(ports);
}

void BM_ScanSilentPorts(benchmark::State &state) {
    probeAll(state, false);
}
void BM_ScanAnsweringPorts(benchmark::State &state) {
    probeAll(state, true);
}

}  // namespace

BENCHMARK(BM_ScanSilentPorts)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAnsweringPorts)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
