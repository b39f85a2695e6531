// The feed device through the loaded driver module, against a real publisher:
// the handshake played in memory, the touches of the controller bytes the
// publisher hands on, the run's ends as on a tty, the paths that are not a
// feed, and the reload request sent while the run goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "feed/publisher.h"
#include "feed/reader_device.h"
#include "feed/socket_address.h"
#include "feed_client.h"
#include "replay_device.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::runtime {
namespace {

using namespace std::chrono_literals;
using elo::testing::builtModule;
using elo::testing::TempDir;
using elo::testing::Touch;

// The bytes of a gesture as the controller sends them.
std::vector<uint8_t> gestureBytes(sim::Gesture gesture) {
    std::vector<uint8_t> bytes;
    for (const sim::Report &report : sim::gestureReports(gesture)) {
        const std::vector<uint8_t> packet = sim::encodeReport(report);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

// Runs the device on a thread; a run still going after the limit is stopped
// and the test fails, so a hang cannot stall the suite.
RunResult runBounded(FeedDevice &device, const RunOptions &options, std::chrono::seconds limit = 20s) {
    auto future = std::async(std::launch::async, [&] { return device.run(options); });
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end within " << limit.count() << " s";
        device.requestStop();
    }
    return future.get();
}

struct Received {
    std::vector<Touch> touches;
    std::vector<uint8_t> runBytes;  // every run handed to onRun, one after another
};

// A publisher as the service is: it holds the line its header names, and its
// socket is where the service's would be for a CP2102 adapter, at a path longer
// than a socket's address holds.
class FeedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(line_.path().empty());
        std::string error;
        publisher_ = FeedPublisher::open(path_, kHeader, &error);
        ASSERT_TRUE(publisher_) << error;
    }

    // A feed device on the publisher, configured through the module; its
    // touches and runs land in `received`.
    std::unique_ptr<FeedDevice> configuredDevice(Received &received) {
        auto device = FeedDevice::create(path_);
        device->setEventHandler([&received](const TouchEvent &event, uint64_t) {
            received.touches.push_back(Touch{event.x, event.y, event.touching != 0});
        });
        const int32_t result = device->configure(builtModule().config());
        EXPECT_EQ(result, 0) << device->openFailure();
        return result == 0 ? std::move(device) : nullptr;
    }
    static RunOptions observing(Received &received) {
        RunOptions options;
        options.onRun = [&received](uint64_t, std::span<const uint8_t> bytes) {
            received.runBytes.insert(received.runBytes.end(), bytes.begin(), bytes.end());
        };
        return options;
    }

    TempDir dir_;
    elo::testing::HeldLine line_;
    const FeedHeader kHeader{line_.path(), "/etc/elo-touch/elo-touch.conf"};
    const std::string path_ = elo::testing::feedIn(dir_.file(""), elo::testing::kCp2102Instance);
    std::unique_ptr<FeedPublisher> publisher_;
};

TEST_F(FeedDeviceTest, TheHandshakeIsPlayedInMemoryOverOneConnection) {
    Received received;
    const auto device = configuredDevice(received);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->header(), kHeader);
    EXPECT_EQ(device->openFailure(), "");
    // The driver said to the feed's controller what it says to the replay's.
    const auto replay = ReplayDevice::create();
    ASSERT_EQ(replay->configure(builtModule().config()), 0);
    EXPECT_EQ(device->written(), replay->written());
    EXPECT_FALSE(device->written().empty());
    // The handshake closed and opened the port; the feed kept its one reader.
    EXPECT_EQ(device->port().handle, SERIAL_PORT_CLOSED);
    EXPECT_EQ(publisher_->readers(), 1u);
}

TEST_F(FeedDeviceTest, RunDecodesTheTouchesOfThePublishedBytesHoweverTheyAreCut) {
    Received received;
    const auto device = configuredDevice(received);
    ASSERT_TRUE(device);
    const std::vector<uint8_t> bytes = gestureBytes(sim::Gesture::Stroke);
    const std::vector<Touch> expected = elo::testing::gestureTouches(sim::Gesture::Stroke);
    ASSERT_GT(expected.size(), 2u);
    // Runs cut across the packets, as a line's reads cut them.
    for (std::size_t at = 0, step = 3; at < bytes.size(); at += step, step = step % 17 + 4) {
        const std::size_t size = std::min(step, bytes.size() - at);
        publisher_->publish(std::span(bytes).subspan(at, size));
    }
    RunOptions options = observing(received);
    options.maxEvents = expected.size();
    std::vector<TraceKind> traced;
    device->setTrace([&traced](const TraceEntry &entry) { traced.push_back(entry.kind); });

    const RunResult result = runBounded(*device, options);
    EXPECT_EQ(result.end, RunEnd::EventLimit) << result.message;
    EXPECT_EQ(received.touches, expected);
    EXPECT_EQ(received.runBytes, bytes);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.front(), TraceKind::Opened);
    EXPECT_EQ(traced.back(), TraceKind::Closed);
    EXPECT_NE(std::find(traced.begin(), traced.end(), TraceKind::Read), traced.end());
    EXPECT_EQ(publisher_->readers(), 1u);
}

TEST_F(FeedDeviceTest, TheFeedsEndIsALostLineAfterEveryByteBeforeIt) {
    const struct {
        const char *name;
        bool dropped;  // dropped by the publisher, rather than the publisher gone
    } cases[] = {{"the publisher gone", false}, {"this reader dropped", true}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        if (!publisher_) {
            std::string error;
            publisher_ = FeedPublisher::open(path_, kHeader, &error);
            ASSERT_TRUE(publisher_) << error;
        }
        Received received;
        const auto device = configuredDevice(received);
        ASSERT_TRUE(device);
        const std::vector<uint8_t> tap = gestureBytes(sim::Gesture::Tap);
        std::vector<uint8_t> published;
        // The device does not read before its run: the runs pile up in its
        // socket until the publisher drops it.
        do {
            publisher_->publish(tap);
            published.insert(published.end(), tap.begin(), tap.end());
        } while (row.dropped && publisher_->readers() == 1 && published.size() < 64 * 1024 * 1024);
        if (row.dropped) {
            ASSERT_EQ(publisher_->readers(), 0u);
        } else {
            publisher_.reset();
        }

        const RunResult result = runBounded(*device, observing(received));
        EXPECT_EQ(result.end, RunEnd::LineLost);
        EXPECT_EQ(result.message, path_ + ": the running elo-touch closed its feed");
        // What came before the end is all there, as sent, up to the cut.
        ASSERT_FALSE(received.runBytes.empty());
        ASSERT_LE(received.runBytes.size(), published.size());
        EXPECT_TRUE(std::equal(received.runBytes.begin(), received.runBytes.end(), published.begin()));
        if (!row.dropped) {
            EXPECT_EQ(received.runBytes, published);
            EXPECT_EQ(received.touches, elo::testing::gestureTouches(sim::Gesture::Tap));
        }
        EXPECT_FALSE(received.touches.empty());
    }
}

TEST_F(FeedDeviceTest, DurationWakeUpsAndStopEndTheRunAsOnATty) {
    {
        Received received;
        const auto device = configuredDevice(received);
        ASSERT_TRUE(device);
        RunOptions options;
        options.duration = 30ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runBounded(*device, options).end, RunEnd::DurationElapsed);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    }
    {
        // Something held back asks to be woken at 20 ms; the wake-up stops the run.
        Received received;
        const auto device = configuredDevice(received);
        ASSERT_TRUE(device);
        std::vector<uint64_t> woken;
        RunOptions options;
        options.nextWake = [&woken]() -> std::optional<uint64_t> {
            return woken.empty() ? std::optional<uint64_t>(20'000) : std::nullopt;
        };
        options.onWake = [&](uint64_t micros) {
            woken.push_back(micros);
            device->requestStop();
        };
        EXPECT_EQ(runBounded(*device, options).end, RunEnd::Stopped);
        ASSERT_EQ(woken.size(), 1u);
        EXPECT_GE(woken.front(), 20'000u);
    }
    {
        // A stop from another thread, with the bytes already there delivered first.
        Received received;
        const auto device = configuredDevice(received);
        ASSERT_TRUE(device);
        publisher_->publish(gestureBytes(sim::Gesture::Tap));
        std::mutex mutex;
        std::condition_variable touched;
        device->setEventHandler([&](const TouchEvent &event, uint64_t) {
            const std::lock_guard lock(mutex);
            received.touches.push_back(Touch{event.x, event.y, event.touching != 0});
            touched.notify_all();
        });
        std::thread stopper([&] {
            std::unique_lock lock(mutex);
            touched.wait_for(lock, 10s, [&] { return !received.touches.empty(); });
            device->requestStop();
        });
        const RunResult result = runBounded(*device, RunOptions{});
        stopper.join();
        EXPECT_EQ(result.end, RunEnd::Stopped) << result.message;
        EXPECT_EQ(received.touches, elo::testing::gestureTouches(sim::Gesture::Tap));
    }
}

TEST_F(FeedDeviceTest, AReloadSentWhileTheRunGoesReachesThePublisher) {
    std::mutex mutex;
    std::condition_variable changed;
    int reloads = 0;
    publisher_->onReloadRequest([&] {
        const std::lock_guard lock(mutex);
        ++reloads;
        changed.notify_all();
        return FeedReloadAnswer{true, "read again"};
    });
    Received received;
    const auto device = configuredDevice(received);
    ASSERT_TRUE(device);
    auto run = std::async(std::launch::async, [&] { return device->run(RunOptions{}); });
    std::string error;
    EXPECT_TRUE(device->requestReload(&error)) << error;
    EXPECT_TRUE(device->requestReload(&error)) << error;
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return reloads == 2; }));
    }
    device->requestStop();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(run.get().end, RunEnd::Stopped);

    // The publisher gone, a reload has nowhere to go.
    publisher_.reset();
    EXPECT_FALSE(device->requestReload(&error));
    EXPECT_EQ(error, path_ + ": cannot ask for a reload: " + std::strerror(EPIPE));
}

// After its run, a reader asks for an answered reload: the runs that came since it stopped reading
// are read past, and the answer is what the publisher's handler said.
TEST_F(FeedDeviceTest, AnAnsweredReloadAfterTheRunHearsThePublishersAnswer) {
    publisher_->onReloadRequest([] { return FeedReloadAnswer{false, "reload: not a regular file"}; });
    Received received;
    const auto device = configuredDevice(received);
    ASSERT_TRUE(device);
    auto run = std::async(std::launch::async, [&] { return device->run(RunOptions{}); });
    device->requestStop();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    // Runs the reader never reads, many kilobytes of them, before the answer.
    const std::vector<uint8_t> run8k(8192, 0x55);
    for (int i = 0; i < 8; ++i) {
        publisher_->publish(run8k);
    }
    std::string error;
    const std::optional<FeedReloadAnswer> answer = device->requestAnsweredReload(&error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(*answer, (FeedReloadAnswer{false, "reload: not a regular file"}));
    EXPECT_FALSE(device->requestAnsweredReload(&error)) << "the feed ended with the answer";
}

TEST_F(FeedDeviceTest, AReloadBeforeTheFeedIsConnectedIsRefused) {
    const auto device = FeedDevice::create(path_);
    std::string error;
    EXPECT_FALSE(device->requestReload(&error));
    EXPECT_EQ(error, path_ + ": not connected to the feed");
}

// A listening socket that is not a feed: each connection taken gets `reply`
// and is then held open (or closed at once) until the server goes.
class OtherServer {
public:
    OtherServer(const std::string &path, std::string reply, bool accepts, bool closes)
        : reply_(std::move(reply)), closes_(closes) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        if (accepts) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~OtherServer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends a wait in accept
        if (thread_.joinable()) {
            thread_.join();
        }
        if (accepted_ >= 0) {
            ::close(accepted_);
        }
        ::close(listener_);
    }

private:
    void serve() {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (!reply_.empty()) {
            EXPECT_EQ(::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(reply_.size()));
        }
        if (closes_) {
            ::close(fd);
        } else {
            accepted_ = fd;
        }
    }

    std::string reply_;
    bool closes_;
    int listener_ = -1;
    int accepted_ = -1;
    std::thread thread_;
};

TEST(FeedDeviceOpenTest, APathThatIsNotAFeedFailsTheOpenWithItsLine) {
    const TempDir dir;
    const std::string path = dir.file("not-a-feed");
    const std::string notAFeed = path + ": not an elo-touch touch feed";
    const struct {
        const char *name;
        std::function<std::unique_ptr<OtherServer>()> setUp;
        std::string failure;
    } cases[] = {
        {"nothing there", [] { return nullptr; }, path + ": No such file or directory"},
        {"a plain file",
         [&] {
             elo::testing::writeText(path, "elo-touch feed 1\n\n");
             return nullptr;
         },
         notAFeed + " (not a socket)"},
        {"a socket nobody listens on",
         [&] {
             OtherServer(path, "", false, false);  // bound, then closed without removing its path
             return nullptr;
         },
         path + ": Connection refused (no elo-touch publishes here)"},
        {"a socket that sends something else",
         [&] { return std::make_unique<OtherServer>(path, "HTTP/1.1 200 OK\r\n\r\n", true, false); },
         notAFeed},
        {"a header of another version",
         [&] { return std::make_unique<OtherServer>(path, "elo-touch feed 2\n\n", true, false); }, notAFeed},
        {"a header that never ends",
         [&] {
             return std::make_unique<OtherServer>(path, "elo-touch feed 1\nnote " + std::string(2000, 'x'),
                                                  true, false);
         },
         notAFeed},
        {"a header cut short",
         [&] { return std::make_unique<OtherServer>(path, "elo-touch feed 1\n", true, true); }, notAFeed},
        {"a socket that closes at once", [&] { return std::make_unique<OtherServer>(path, "", true, true); },
         notAFeed + " (closed before any header)"},
        {"a socket that says nothing", [&] { return std::make_unique<OtherServer>(path, "", false, false); },
         notAFeed + " (no header came in time)"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink(path.c_str());
        const auto server = row.setUp();
        const auto device = FeedDevice::create(path);
        // The handshake's limit bounds the wait for a header that never comes.
        device->setHandshakeLimit(300ms);
        EXPECT_NE(device->configure(builtModule().config()), 0);
        EXPECT_EQ(device->openFailure(), row.failure);
        EXPECT_EQ(device->port().handle, SERIAL_PORT_CLOSED);
    }
}

TEST_F(FeedDeviceTest, TheReaderAFullFeedTurnsAwayIsToldThatItIsFull) {
    std::vector<std::unique_ptr<elo::testing::FeedClient>> readers;
    while (publisher_->readers() < 16) {
        auto reader = elo::testing::FeedClient::connect(path_);
        ASSERT_TRUE(reader);
        reader->receive(feedHeaderText(kHeader).size());
        readers.push_back(std::move(reader));
        ASSERT_LE(readers.size(), 16u);
    }
    const auto device = FeedDevice::create(path_);
    EXPECT_NE(device->configure(builtModule().config()), 0);
    EXPECT_EQ(device->openFailure(),
              path_ + ": the running elo-touch turns this reader away: the feed is full (16 readers)");
    readers.pop_back();
    Received received;
    EXPECT_TRUE(configuredDevice(received)) << "one gone, one more is served";
}

// A feed served by a process of its own, as another user's program would be:
// it binds and listens at `path` (as `uid`, when given) and answers each reader
// with `header`. Whether it holds `line` is the question the reader asks.
class ForeignPublisher {
public:
    ForeignPublisher(const std::string &path, const std::string &header, elo::testing::HeldLine &line,
                     bool holdsLine, std::optional<uid_t> uid = std::nullopt) {
        SocketAddress address;
        std::string reason;
        EXPECT_TRUE(address.resolve(path, &reason)) << reason;
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (!holdsLine) {
                line.release();
            }
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || ::bind(listener, address.get(), address.size()) != 0) {
                ::_exit(2);
            }
            // The kernel takes the publisher's credentials at listen().
            if (uid && ::setresuid(*uid, *uid, *uid) != 0) {
                ::_exit(3);
            }
            if (::listen(listener, 4) != 0) {
                ::_exit(4);
            }
            [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
            for (;;) {
                const int reader = ::accept(listener, nullptr, nullptr);
                if (reader >= 0) {
                    [[maybe_unused]] const ssize_t sent =
                        ::send(reader, header.data(), header.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the publisher did not come up";
        ::close(ready[0]);
    }
    ~ForeignPublisher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignPublisher(const ForeignPublisher &) = delete;
    ForeignPublisher &operator=(const ForeignPublisher &) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Only the line's holder speaks for the line: a socket planted where a feed is
// looked for, by a program that does not hold the line its header names, is
// refused before a touch of it is taken; the same program holding the line is read.
TEST_F(FeedDeviceTest, AFeedFromAProgramThatDoesNotHoldItsLineIsRefused) {
    const std::string planted = elo::testing::feedIn(dir_.file(""), "planted");
    for (const bool holds : {false, true}) {
        SCOPED_TRACE(holds ? "holds the line" : "does not hold the line");
        ::unlink(planted.c_str());
        const ForeignPublisher publisher(planted, feedHeaderText(kHeader), line_, holds);
        const auto device = FeedDevice::create(planted);
        const int32_t result = device->configure(builtModule().config());
        if (holds) {
            EXPECT_EQ(result, 0) << device->openFailure();
            EXPECT_EQ(device->header(), kHeader);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(device->openFailure(), planted + ": refused: the program that publishes here (pid " +
                                                 std::to_string(publisher.pid()) + ") does not hold " +
                                                 line_.path() + ", the line its header names");
        }
    }
    // A header that names no line, or something that is not a line, speaks for none.
    for (const auto &[named, failure] :
         {std::pair{std::string(), std::string("refused: its header names no line")},
          std::pair{dir_.file(""),
                    "refused: the line its header names, " + dir_.file("") + ", is not a terminal device"}}) {
        ::unlink(planted.c_str());
        const ForeignPublisher publisher(planted, feedHeaderText({named, ""}), line_, true);
        const auto device = FeedDevice::create(planted);
        EXPECT_NE(device->configure(builtModule().config()), 0);
        EXPECT_EQ(device->openFailure(), planted + ": " + failure);
    }
}

// Where others may write, or what another user owns, anyone may have put the
// socket: refused, however good the publisher.
TEST_F(FeedDeviceTest, AFeedInADirectoryOthersMayWriteInOrOwnIsRefused) {
    const std::string directory = path_.substr(0, path_.rfind('/'));
    const struct {
        const char *name;
        mode_t mode;
        bool otherOwner;
        std::string failure;
    } cases[] = {
        {"others may write", 0703, false,
         "(mode 0703) may be written by other users, who could have put the socket there"},
        {"the group may write", 0770, false,
         "(mode 0770) may be written by other users, who could have put the socket there"},
        {"sticky, as /tmp", 01777, false,
         "(mode 1777) may be written by other users, who could have put the socket there"},
        {"another user's", 0700, true, "belongs to another user (uid 65534)"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        if (row.otherOwner && ::geteuid() != 0) {
            continue;  // only root gives a directory away
        }
        ASSERT_EQ(::chmod(directory.c_str(), row.mode), 0);
        ASSERT_EQ(::chown(directory.c_str(), row.otherOwner ? 65534 : ::geteuid(), static_cast<gid_t>(-1)),
                  0);
        const auto device = FeedDevice::create(path_);
        EXPECT_NE(device->configure(builtModule().config()), 0);
        EXPECT_EQ(device->openFailure(), path_ + ": refused: its directory " + directory + " " + row.failure);
        // The reader connected to learn who publishes, and left without a byte: the feed's
        // thread sees it go in its own time, soon.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (publisher_->readers() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(publisher_->readers(), 0u) << "the refused reader stayed";
    }
    ASSERT_EQ(::chown(directory.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
    Received received;
    EXPECT_TRUE(configuredDevice(received)) << "the directory the service's own again";
}

// A publisher of another user's, in a directory of root's or this user's.
TEST_F(FeedDeviceTest, AFeedPublishedByAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may publish as another user";
    }
    const std::string planted = elo::testing::feedIn(dir_.file(""), "other-user");
    const ForeignPublisher publisher(planted, feedHeaderText(kHeader), line_, true, 65534);
    const auto device = FeedDevice::create(planted);
    EXPECT_NE(device->configure(builtModule().config()), 0);
    EXPECT_EQ(device->openFailure(), planted + ": refused: it is published by another user (uid 65534)");
}

}  // namespace
}  // namespace elo::runtime
