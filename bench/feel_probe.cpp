// What a user feels of the touch filters, through the running tool: the probe plays the
// controller on a pseudo-terminal, answers the handshake, then writes every case of
// feel_measure.h at the line's own pace (one 10-byte report each 10.4 ms, the cases' pauses as
// they are) to `elo-touch --json`, and reads each line as it comes. A line is matched to the
// report it came from by its time (the tool stamps each event with its run's clock; the offset
// to the probe's clock is taken from a warm-up touch), and its latency is from the moment the
// report's last byte was written to the moment its line was read.
//
//   feel_probe [--tool PATH] [--seeds N] [-- ARGS FOR THE TOOL...]
//
// e.g. `feel_probe -- --raw` for every filter off. Prints the figures of feel_measure.cpp, one
// "name value" a line. Exits 0 when the tool streamed, 1 otherwise.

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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "built_tool.h"
#include "feel_measure.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace feel = elo::bench::feel;

constexpr std::size_t kPacketSize = 10;
constexpr uint8_t kLeadByte = 0x55;
constexpr std::array<uint8_t, kPacketSize> kAcknowledge = {0x55, 0x41, 0, 0, 0, 0, 0, 0, 0, 0x40};
constexpr auto kBetweenCases = std::chrono::milliseconds(300);

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "feel_probe: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

double microsSince(Clock::time_point origin, Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(t - origin).count();
}

struct Line {
    double toolMicros;  // the event's time on the tool's clock
    double readMicros;  // when the probe read it, on its own clock
    elo::touch::TouchPoint point;
};

// The line: the controller's answers to the handshake, the reports out, the tool's lines in.
class Probe {
public:
    Probe(int master, int lines) : master_(master), lines_(lines), origin_(Clock::now()) {}

    double now() const { return microsSince(origin_, Clock::now()); }

    void write(const elo::sim::Report &report) {
        const std::vector<uint8_t> bytes = elo::sim::encodeReport(report);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                fail("write to the pseudo-terminal");
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Serves the line and gathers the tool's lines until `untilMicros` on the probe's clock.
    void pump(double untilMicros) {
        for (;;) {
            const double left = untilMicros - now();
            if (left <= 0) {
                return;
            }
            pollfd fds[2] = {{lines_, POLLIN, 0}, {master_, POLLIN, 0}};
            const int timeout = static_cast<int>(std::ceil(left / 1000));
            // Under a millisecond left: spin on a zero timeout, so the write is on time.
            if (::poll(fds, 2, left < 1000 ? 0 : timeout - 1) < 0 && errno != EINTR) {
                fail("poll");
            }
            if ((fds[1].revents & POLLIN) != 0) {
                serve();
            }
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                read();
            }
        }
    }

    bool streaming() const { return emulated_; }
    std::vector<Line> take() { return std::exchange(gathered_, {}); }

private:
    void serve() {
        uint8_t buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (pending_.empty() && buffer[i] != kLeadByte) {
                continue;
            }
            pending_.push_back(buffer[i]);
            if (pending_.size() == kPacketSize) {
                const uint8_t letter = pending_[1];
                pending_.clear();
                if (letter == 'a' || letter == 'M' || letter == 'E') {
                    ::write(master_, kAcknowledge.data(), kAcknowledge.size());
                    emulated_ = emulated_ || letter == 'E';
                }
            }
        }
    }

    void read() {
        char chunk[4096];
        const ssize_t n = ::read(lines_, chunk, sizeof chunk);
        const double at = now();
        if (n <= 0) {
            return;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const auto json = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
            buffer_.erase(0, end + 1);
            if (!json.is_discarded() && json.contains("t_ms")) {
                gathered_.push_back(
                    {json["t_ms"].get<double>() * 1000,
                     at,
                     {json["x"].get<int>(), json["y"].get<int>(), json["touching"].get<bool>()}});
            }
        }
    }

    int master_;
    int lines_;
    Clock::time_point origin_;
    std::vector<uint8_t> pending_;
    std::string buffer_;
    std::vector<Line> gathered_;
    bool emulated_ = false;
};

// A warm-up touch, reports 50 ms apart, until its lift comes back; gives the tool's clock less
// the probe's, from the touch-down's line.
std::optional<double> warmUp(Probe &probe) {
    const double deadline = probe.now() + 20e6;
    while (probe.now() < deadline) {
        probe.pump(probe.now() + 50'000);
        if (!probe.streaming()) {
            continue;
        }
        probe.take();
        double liftWritten = 0;
        for (int i = 0; i <= 6; ++i) {
            const uint8_t status = i == 0 ? 0x01 : (i == 6 ? 0x04 : 0x02);
            probe.write({status, 4000, 4000});
            liftWritten = probe.now();
            probe.pump(probe.now() + 50'000);
        }
        probe.pump(probe.now() + 300'000);
        // The lift's line carries the lift report's time, whatever the filters held: the reports
        // before it may have been written before the tool opened the line again.
        const std::vector<Line> lines = probe.take();
        if (lines.size() >= 2 && lines.front().point.touching && !lines.back().point.touching) {
            return lines.back().toolMicros - liftWritten;
        }
    }
    return std::nullopt;
}

std::vector<feel::Output> playCase(Probe &probe, const feel::Case &c, double offset) {
    const double base = probe.now() + 20'000;
    std::vector<double> written;
    for (const feel::CaseReport &r : c.reports) {
        probe.pump(base + static_cast<double>(r.micros));
        probe.write(r.truth.report);
        written.push_back(probe.now());
    }
    probe.pump(probe.now() + std::chrono::duration<double, std::micro>(kBetweenCases).count());
    std::vector<feel::Output> out;
    for (const Line &line : probe.take()) {
        // The report whose write the line's own time is nearest to.
        std::size_t best = 0;
        for (std::size_t i = 1; i < written.size(); ++i) {
            if (std::abs(written[i] + offset - line.toolMicros) <
                std::abs(written[best] + offset - line.toolMicros)) {
                best = i;
            }
        }
        const double late = std::max(0.0, line.readMicros - written[best]);
        out.push_back({c.reports[best].micros,
                       c.reports[best].micros + static_cast<uint64_t>(std::lround(late)), line.point});
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::string tool = builtTool();
    uint32_t seeds = 2;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" && i + 1 < argc) {
            tool = argv[++i];
        } else if (arg == "--seeds" && i + 1 < argc) {
            seeds = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else if (arg == "--") {
            extra.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "usage: feel_probe [--tool PATH] [--seeds N] [-- ARGS FOR THE TOOL...]\n");
            return 2;
        }
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    const std::string slave = ::ptsname(master);
    const int keeper = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (keeper < 0 || ::tcgetattr(keeper, &raw) != 0) {
        fail("open " + slave);
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(keeper, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        std::vector<std::string> args = {tool, "--device", slave, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argvOut;
        for (std::string &a : args) {
            argvOut.push_back(a.data());
        }
        argvOut.push_back(nullptr);
        ::execv(tool.c_str(), argvOut.data());
        ::_exit(127);
    }
    ::close(output[1]);
    Probe probe(master, output[0]);
    int status = 1;
    if (const std::optional<double> offset = warmUp(probe)) {
        const std::vector<feel::Case> cases = feel::makeCases(seeds);
        std::vector<std::vector<feel::Output>> outputs;
        for (const feel::Case &c : cases) {
            outputs.push_back(playCase(probe, c, *offset));
        }
        std::printf("cases %zu\n", cases.size());
        for (const auto &[name, value] : feel::figureRows(feel::measure(cases, outputs))) {
            std::printf("%s %.2f\n", name.c_str(), value);
        }
        status = 0;
    } else {
        std::fprintf(stderr, "feel_probe: the tool never streamed the warm-up touch\n");
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(keeper);
    ::close(master);
    return status;
}
