// What the touch feed costs the run thread: one publish() of a run to 0, 1, 4
// and 16 readers, for a report-sized run (10 bytes) and a full run buffer
// (4096 bytes). The readers are drained by a thread of their own, as a
// calibrator or a view reads. A controller sends at most a few hundred runs a
// second, which any reader keeps up with; publish() flat out would outrun
// them, so after every batch of runs the clock is paused until each reader
// has all of them. A benchmark whose readers were dropped all the same fails
// rather than report a cheaper figure.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "feed/publisher.h"

namespace {

using elo::runtime::FeedPublisher;

// Readers connected to a publisher, read to nothing by one thread until the end.
class DrainedReaders {
public:
    DrainedReaders(const std::string &path, int count) {
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
        received_ = std::vector<std::atomic<uint64_t>>(fds_.size());
        thread_ = std::thread([this] { drain(); });
    }
    ~DrainedReaders() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stop_, &one, sizeof one);
        thread_.join();
        for (const int fd : fds_) {
            ::close(fd);
        }
        ::close(stop_);
    }
    std::size_t connected() const { return fds_.size(); }
    // Waits until every reader has received `bytes` since it connected, or one is gone.
    void waitFor(uint64_t bytes) const {
        for (const auto &count : received_) {
            while (count.load() != UINT64_MAX && count.load() < bytes) {
                std::this_thread::yield();
            }
        }
    }

private:
    void drain() {
        std::vector<pollfd> polled;
        polled.push_back({stop_, POLLIN, 0});
        for (const int fd : fds_) {
            polled.push_back({fd, POLLIN, 0});
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            if (::poll(polled.data(), polled.size(), -1) < 0 || polled[0].revents != 0) {
                return;
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::recv(polled[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    polled[i].fd = -1;  // dropped: the benchmark sees it in the count
                    received_[i - 1].store(UINT64_MAX);
                    continue;
                }
                received_[i - 1].fetch_add(static_cast<uint64_t>(n));
            }
        }
    }

    int stop_ = -1;
    std::vector<int> fds_;
    std::vector<std::atomic<uint64_t>> received_;  // UINT64_MAX once the reader is gone
    std::thread thread_;
};

void BM_Publish(benchmark::State &state) {
    const int readers = static_cast<int>(state.range(0));
    const auto runSize = static_cast<std::size_t>(state.range(1));
    char directory[] = "/tmp/elo-feed-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = std::string(directory) + "/feed";
    std::string error;
    auto publisher = FeedPublisher::open(path, {"/dev/ttyUSB0", "/etc/elo-touch/elo-touch.conf"}, &error);
    if (!publisher) {
        state.SkipWithError(error.c_str());
        ::rmdir(directory);
        return;
    }
    {
        DrainedReaders drained(path, readers);
        // The publisher takes them on its own thread; the figure is for all of them.
        while (publisher->readers() < drained.connected()) {
            std::this_thread::yield();
        }
        const std::vector<uint8_t> run(runSize, 0x55);
        // Well within any reader's socket buffer, at either size.
        constexpr int kBatch = 16;
        const uint64_t header =
            elo::runtime::feedHeaderText({"/dev/ttyUSB0", "/etc/elo-touch/elo-touch.conf"}).size();
        uint64_t published = 0;
        int inBatch = 0;
        for (auto _ : state) {
            publisher->publish(run);
            published += runSize;
            if (++inBatch == kBatch) {
                state.PauseTiming();
                drained.waitFor(header + published);
                inBatch = 0;
                state.ResumeTiming();
            }
        }
        state.counters["readers"] = static_cast<double>(publisher->readers());
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(runSize));
        if (publisher->readers() != static_cast<std::size_t>(readers)) {
            state.SkipWithError("a reader was dropped: it fell behind");
        }
    }
    publisher.reset();
    ::rmdir(directory);
}
BENCHMARK(BM_Publish)
    ->ArgNames({"readers", "bytes"})
    ->ArgsProduct({{0, 1, 4, 16}, {10, 4096}})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
