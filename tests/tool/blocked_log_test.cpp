// elo-touch with a log that nobody reads: standard error a pipe already full,
// a reader of its feed asking for reloads as fast as it can, and SIGHUP's
// reload on the run thread. The touches still come out on time, a stop still
// ends it, and the log, once read, says the flood in a few lines.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "feed/header.h"
#include "feed_client.h"
#include "full_pipe.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTool = ELO_TOOL_PATH;
const std::string kSimulator = ELO_SIM_PATH;

// The longest a cued contact may take to be printed whole. A contact is a few
// reports at 9600 baud (tens of milliseconds); the bound leaves room for a
// loaded machine, and a run thread that waits on the full log never prints it.
constexpr auto kContactOnTime = 5s;

const std::string kAsks = "elo-touch: a reader of the feed asks for the calibration to be read again";

// A reader of the feed that asks for a reload again and again, as fast as the
// socket takes it, until it is told to stop or the feed drops it. It never
// waits on the feed for long: a tool that stops reading its readers is no
// reason for the test to hang.
class ReloadFlood {
public:
    explicit ReloadFlood(const std::string &socket) : reader_(FeedClient::connect(socket)) {
        if (!reader_) {
            return;
        }
        thread_ = std::thread([this] {
            const std::string request = std::string(runtime::kFeedReloadRequest) + "\n";
            while (!stop_.load()) {
                const ssize_t n = ::send(reader_->descriptor(), request.data(), request.size(),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n == static_cast<ssize_t>(request.size())) {
                    if (sent_.fetch_add(1) + 1 == kUnderWay) {
                        underWay_.set_value();
                    }
                    continue;
                }
                if (n >= 0 || errno != EAGAIN) {
                    break;  // dropped by the feed, or a request cut: the flood ends
                }
                pollfd writable{reader_->descriptor(), POLLOUT, 0};
                ::poll(&writable, 1, 10);
            }
            if (sent_.load() < kUnderWay) {
                underWay_.set_value();
            }
        });
    }
    ~ReloadFlood() { stop(); }
    ReloadFlood(const ReloadFlood &) = delete;
    ReloadFlood &operator=(const ReloadFlood &) = delete;

    // Once the flood has asked a hundred times (false if it could not).
    bool awaitUnderWay() {
        return thread_.joinable() && underWay_.get_future().wait_for(20s) == std::future_status::ready &&
               sent_.load() >= kUnderWay;
    }
    // The requests sent in all.
    uint64_t stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        return sent_.load();
    }

private:
    // Few enough for a socket's buffer to take even when the tool reads none.
    static constexpr uint64_t kUnderWay = 100;
    std::unique_ptr<FeedClient> reader_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::promise<void> underWay_;
    std::thread thread_;
};

// A running elo-touch on a cued line whose standard error is `log`; it publishes its feed and
// reloads on SIGHUP, as the service does.
struct BlockedService {
    TempDir dir;
    std::unique_ptr<CuedLine> line;
    std::string config = dir.file("elo-touch.conf");
    std::string socket = dir.file("feed");
    FullPipe log;
    std::unique_ptr<Child> tool;

    BlockedService() {
        line = startCuedLine(kSimulator, dir, "calibration", true);
        writeText(config, "raw = true\n");
        if (line->path.empty()) {
            return;
        }
        tool = Child::spawnWithErrorOn(
            kTool,
            {"--device", line->path, "--publish", socket, "--config", config, "--json", "--reload-on-hup"},
            log.writeEnd());
        log.closeWriteEnd();
    }

    // The contacts printed so far, once `count` are whole or the time is up.
    std::vector<std::vector<Touch>> awaitContacts(std::size_t count, std::chrono::milliseconds timeout) {
        std::vector<std::vector<Touch>> contacts;
        tool->waitFor(
            [&](const std::string &out, const std::string &) {
                contacts.clear();
                contacts.emplace_back();
                for (const Touch &touch : touchesOfJson(out.substr(0, out.rfind('\n') + 1))) {
                    contacts.back().push_back(touch);
                    if (!touch.touching) {
                        contacts.emplace_back();
                    }
                }
                contacts.pop_back();
                return contacts.size() >= count;
            },
            timeout);
        return contacts;
    }
};

// The count a reload line gives of the requests it answers: 1 when it names none.
uint64_t answeredBy(const std::string &reloadLine) {
    static const std::regex asked(" \\(asked ([0-9]+) times by readers of the feed\\)$");
    std::smatch match;
    return std::regex_search(reloadLine, match, asked) ? std::stoull(match[1]) : 1;
}

TEST(BlockedLogTest, TouchesComeOnTimeWhileNobodyReadsTheLogAndAReaderFloodsReloads) {
    BlockedService service;
    ASSERT_TRUE(service.tool);
    ASSERT_TRUE(awaitSocket(service.socket));
    ReloadFlood flood(service.socket);
    ASSERT_TRUE(flood.awaitUnderWay()) << "the reader could not flood the feed";
    // The run thread's own reload as well, at its next event.
    service.tool->sendSignal(SIGHUP);

    const std::vector<std::vector<Touch>> expected = [] {
        std::vector<std::vector<Touch>> contacts(1);
        for (const Touch &touch : gestureTouches(sim::Gesture::Calibration)) {
            contacts.back().push_back(touch);
            if (!touch.touching) {
                contacts.emplace_back();
            }
        }
        contacts.pop_back();
        return contacts;
    }();
    Clock::duration slowest{};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Clock::time_point cued = Clock::now();
        service.line->cue();
        const std::vector<std::vector<Touch>> printed = service.awaitContacts(i + 1, kContactOnTime);
        const Clock::duration took = Clock::now() - cued;
        slowest = std::max(slowest, took);
        ASSERT_EQ(printed.size(), i + 1)
            << "contact " << i << " was not printed within "
            << std::chrono::duration_cast<std::chrono::seconds>(kContactOnTime).count()
            << " s of its cue while the log was blocked";
        EXPECT_EQ(printed[i], expected[i]) << "contact " << i;
    }
    RecordProperty("slowest_contact_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    const uint64_t sent = flood.stop();

    // The log read at last, while the tool stops: everything it said comes out, in order.
    std::future<std::string> log =
        std::async(std::launch::async, [&service] { return service.log.readToEnd(20s); });
    service.tool->sendSignal(SIGTERM);
    const ChildResult result = service.tool->finish(20s);
    EXPECT_EQ(result.exitCode, 0) << "timed out: " << result.timedOut;
    const std::vector<std::string> lines = splitLines(log.get());

    std::size_t asks = 0;
    std::vector<std::string> reloads;
    for (const std::string &line : lines) {
        if (line == kAsks) {
            EXPECT_TRUE(reloads.empty() || asks <= reloads.size()) << "an ask said twice before its reload";
            ++asks;
        } else if (line.starts_with("elo-touch: reload: ")) {
            EXPECT_GE(asks, 1u) << line << ": before the request it answers";
            // The file has no [calibration]: each reload says so, and that none applies.
            EXPECT_EQ(
                line.find("elo-touch: reload: " + service.config +
                          " holds no calibration (missing, empty or without [calibration]): from the next "
                          "touch on no calibration applies"),
                0u)
                << line;
            reloads.push_back(line);
        } else {
            ADD_FAILURE() << "a line the flood should not bring: " << line;
        }
    }
    ASSERT_FALSE(reloads.empty()) << "no reload was said";
    // Coalesced: a line per reload, which says how many requests it answers, not one per request.
    EXPECT_LE(asks, reloads.size() + 1);
    uint64_t answered = 0;
    uint64_t most = 0;
    for (const std::string &line : reloads) {
        answered += answeredBy(line);
        most = std::max(most, answeredBy(line));
    }
    EXPECT_LE(answered, sent + 1) << "the SIGHUP's and the readers' requests";
    EXPECT_GT(most, 1u) << "a flood of " << sent << " requests, yet no reload answered more than one";
    EXPECT_LT(lines.size(), sent / 10) << "the log holds about a line per request";
}

TEST(BlockedLogTest, AStopEndsTheToolWhenTheLogNeverTakesALine) {
    BlockedService service;
    ASSERT_TRUE(service.tool);
    ASSERT_TRUE(awaitSocket(service.socket));
    // A reload that the run thread says, and a contact after it, with the log full.
    service.tool->sendSignal(SIGHUP);
    service.line->cue();
    EXPECT_EQ(service.awaitContacts(1, kContactOnTime).size(), 1u)
        << "the contact after the reload was not printed while the log was blocked";
    const Clock::time_point stopped = Clock::now();
    service.tool->sendSignal(SIGTERM);
    const ChildResult result = service.tool->finish(20s);
    EXPECT_FALSE(result.timedOut) << "the tool waited on the log that takes nothing";
    EXPECT_EQ(result.exitCode, 0);
    // The exit waits a bounded time for the log (0.3 s), then goes without the lines still queued.
    EXPECT_LT(Clock::now() - stopped, 10s);
}

}  // namespace
}  // namespace elo::testing
