// Touch latency through the Linux host, as a user sees it: from the moment
// the far end of a pseudo-terminal has written a report's last byte until
// `elo-touch --json` has written and flushed that event's line to a pipe.
//
// The probe plays the controller on the pseudo-terminal's master side: it
// answers the handshake ('a', 'M' and 'E' with the acknowledge, 'R' with
// nothing), waits until a warm-up report comes back as a line (the tool
// reopens the port after the handshake, and input written before that is
// discarded), then writes the measured reports one at a time, each with its
// own coordinates, and matches every line to its report by them.
//
//   latency_probe [--tool PATH] [--reports N] [--timeout-ms T]
//
// Prints the median, p90, p99 and the largest latency, and whether p99 is
// within 1 ms. Exits 0 when every report came back as its line, 1 otherwise.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "built_tool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacketSize = 10;
constexpr uint8_t kLeadByte = 0x55;
// The controller's acknowledge: 'U' 'A', seven zero bytes, the checksum.
constexpr std::array<uint8_t, kPacketSize> kAcknowledge = {0x55, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x40};
constexpr int kYTurnOver = 4096;

struct Options {
    std::string tool;
    int reports = 3000;
    int timeoutMs = 1000;
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "latency_probe: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Reports with x = index and raw y = 7 * index, both within 4096: distinct for
// the first 4096 indices. Status 0: touching.
std::array<uint8_t, kPacketSize> makeReport(int index) {
    const auto x = static_cast<uint16_t>(index % kYTurnOver);
    const auto rawY = static_cast<uint16_t>((index * 7) % kYTurnOver);
    std::array<uint8_t, kPacketSize> report = {kLeadByte,
                                               'T',
                                               0x00,
                                               static_cast<uint8_t>(x & 0xFF),
                                               static_cast<uint8_t>(x >> 8),
                                               static_cast<uint8_t>(rawY & 0xFF),
                                               static_cast<uint8_t>(rawY >> 8),
                                               0,
                                               0,
                                               0};
    unsigned sum = 0xFF;
    for (std::size_t i = 1; i + 1 < kPacketSize; ++i) {
        sum += report[i];
    }
    report[kPacketSize - 1] = static_cast<uint8_t>(sum & 0xFF);
    return report;
}

struct Coordinates {
    int x;
    int y;
    bool operator==(const Coordinates &) const = default;
};

Coordinates expectedOf(int index) {
    return {index % kYTurnOver, (kYTurnOver - (index * 7) % kYTurnOver) & 0xFFFF};
}

void writeAll(int fd, const uint8_t *bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                pollfd out = {fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                continue;
            }
            fail("write to the pseudo-terminal");
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
}

// The controller's side of the line: collects the packets that the tool
// writes and answers them.
class Controller {
public:
    explicit Controller(int master) : master_(master) {}

    // Reads what the tool has written, answering complete packets.
    void serve() {
        uint8_t buffer[256];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                take(buffer[i]);
            }
        }
    }

    int answered() const { return answered_; }
    // The emulate command is the handshake's last: the tool streams after it.
    bool emulateAnswered() const { return emulateAnswered_; }

private:
    void take(uint8_t byte) {
        if (pending_.empty() && byte != kLeadByte) {
            return;
        }
        pending_.push_back(byte);
        if (pending_.size() < kPacketSize) {
            return;
        }
        const uint8_t letter = pending_[1];
        pending_.clear();
        if (letter == 'a' || letter == 'M' || letter == 'E') {
            writeAll(master_, kAcknowledge.data(), kAcknowledge.size());
            ++answered_;
            emulateAnswered_ = emulateAnswered_ || letter == 'E';
        }
    }

    int master_;
    std::vector<uint8_t> pending_;
    int answered_ = 0;
    bool emulateAnswered_ = false;
};

// The tool's standard output, split into lines.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next complete line, waiting at most until `deadline`; nullopt on
    // time-out or end of output. `idle` runs whenever the wait is woken by
    // the other descriptor.
    template <typename Idle>
    std::optional<std::string> next(Clock::time_point deadline, int other, Idle &&idle) {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (remaining < 0) {
                return std::nullopt;
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {other, POLLIN, 0}};
            const int ready = ::poll(fds, other >= 0 ? 2 : 1, static_cast<int>(remaining) + 1);
            if (ready < 0 && errno != EINTR) {
                fail("poll");
            }
            if (other >= 0 && (fds[1].revents & POLLIN) != 0) {
                idle();
            }
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[4096];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n == 0) {
                    return std::nullopt;
                }
                if (n > 0) {
                    buffer_.append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
    }

private:
    int fd_;
    std::string buffer_;
};

std::optional<Coordinates> coordinatesOf(const std::string &line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.contains("x") || !json.contains("y")) {
        return std::nullopt;
    }
    return Coordinates{json["x"].get<int>(), json["y"].get<int>()};
}

Options parse(int argc, char **argv) {
    Options options;
    options.tool = builtTool();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            options.tool = argv[++i];
        } else if (arg == "--reports" && i + 1 < argc) {
            options.reports = std::atoi(argv[++i]);
        } else if (arg == "--timeout-ms" && i + 1 < argc) {
            options.timeoutMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: latency_probe [--tool PATH] [--reports N] [--timeout-ms T]\n");
            std::exit(2);
        }
    }
    if (options.reports <= 0 || options.reports > kYTurnOver - 1 || options.timeoutMs <= 0) {
        std::fprintf(stderr, "latency_probe: --reports must be 1 to %d, --timeout-ms positive\n",
                     kYTurnOver - 1);
        std::exit(2);
    }
    return options;
}

double percentile(const std::vector<double> &sorted, double fraction) {
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = parse(argc, argv);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    const std::string slavePath = ::ptsname(master);
    // The probe keeps the far side open itself, raw, so that the line stays up
    // while the tool closes the port after the handshake and opens it again.
    const int keeper = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keeper < 0) {
        fail("open " + slavePath);
    }
    termios raw{};
    if (::tcgetattr(keeper, &raw) != 0) {
        fail("tcgetattr");
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(keeper, TCSANOW, &raw) != 0) {
        fail("tcsetattr");
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const pid_t tool = ::fork();
    if (tool < 0) {
        fail("fork");
    }
    if (tool == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        // The touch filters off: this measures the host's path; feel_probe measures the filters' holds.
        const char *args[] = {
            options.tool.c_str(), "--device", slavePath.c_str(), "--json", "--raw", nullptr};
        ::execv(options.tool.c_str(), const_cast<char *const *>(args));
        std::fprintf(stderr, "latency_probe: cannot run %s: %s\n", options.tool.c_str(),
                     std::strerror(errno));
        ::_exit(127);
    }
    ::close(output[1]);

    Controller controller(master);
    LineReader lines(output[0]);
    auto serve = [&controller] { controller.serve(); };
    int status = 1;

    // Warm-up: a report every 50 ms, the handshake answered in between, until
    // the first one comes back (index 4095 is never measured).
    const int warmUp = kYTurnOver - 1;
    const auto warmUpDeadline = Clock::now() + std::chrono::seconds(20);
    bool streaming = false;
    while (!streaming && Clock::now() < warmUpDeadline) {
        if (controller.emulateAnswered()) {
            const auto report = makeReport(warmUp);
            writeAll(master, report.data(), report.size());
        }
        const auto line = lines.next(Clock::now() + std::chrono::milliseconds(50), master, serve);
        streaming = line && coordinatesOf(*line) == expectedOf(warmUp);
        int exitStatus = 0;
        if (!line && ::waitpid(tool, &exitStatus, WNOHANG) == tool) {
            std::fprintf(stderr, "latency_probe: the tool ended before streaming (status %d)\n", exitStatus);
            return 1;
        }
    }
    if (!streaming) {
        std::fprintf(stderr, "latency_probe: no event came back within 20 s (%d packets answered)\n",
                     controller.answered());
    } else {
        // Drain further warm-up lines that may still be on their way.
        while (lines.next(Clock::now() + std::chrono::milliseconds(100), master, serve)) {
        }
        std::vector<double> latencies;
        latencies.reserve(static_cast<std::size_t>(options.reports));
        int lost = 0;
        int strays = 0;
        for (int index = 0; index < options.reports; ++index) {
            const auto report = makeReport(index);
            writeAll(master, report.data(), report.size());
            const auto written = Clock::now();
            const auto deadline = written + std::chrono::milliseconds(options.timeoutMs);
            bool matched = false;
            while (!matched) {
                const auto line = lines.next(deadline, master, serve);
                if (!line) {
                    break;
                }
                const auto arrived = Clock::now();
                if (coordinatesOf(*line) == expectedOf(index)) {
                    latencies.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
                    matched = true;
                } else {
                    ++strays;
                }
            }
            if (!matched) {
                ++lost;
            }
        }
        if (latencies.empty()) {
            std::fprintf(stderr, "latency_probe: no report came back\n");
        } else {
            std::sort(latencies.begin(), latencies.end());
            const double p99 = percentile(latencies, 0.99);
            std::printf("reports %d, matched %zu, lost %d, stray lines %d\n", options.reports,
                        latencies.size(), lost, strays);
            std::printf("latency us: median %.1f  p90 %.1f  p99 %.1f  max %.1f\n", percentile(latencies, 0.5),
                        percentile(latencies, 0.9), p99, latencies.back());
            std::printf("target p99 <= 1000 us: %s\n", p99 <= 1000.0 ? "met" : "missed");
            status = lost == 0 && strays == 0 ? 0 : 1;
        }
    }

    ::kill(tool, SIGTERM);
    int exitStatus = 0;
    ::waitpid(tool, &exitStatus, 0);
    ::close(keeper);
    ::close(master);
    return status;
}
