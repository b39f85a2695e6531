// The touch feed's publisher over real Unix sockets: what each reader gets,
// the reader that is dropped rather than waited on, the requests a reader
// sends, and the socket's path: its mode, what was there before, and what is
// left after.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "feed/publisher.h"
#include "feed/socket_address.h"
#include "feed_client.h"
#include "log_route.h"
#include "stop_signals.h"
#include "tool_checks.h"

namespace elo::runtime {
namespace {

using namespace std::chrono_literals;
using elo::testing::FeedClient;
using elo::testing::TempDir;

std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

const FeedHeader kHeader{"/dev/ttyUSB0", "/etc/elo-touch/elo-touch.conf"};
const std::string kHeaderText =
    "elo-touch feed 1\ndevice /dev/ttyUSB0\nconfig /etc/elo-touch/elo-touch.conf\n\n";

class FeedPublisherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.file("").empty()); }

    std::unique_ptr<FeedPublisher> openPublisher(const FeedHeader &header = kHeader) {
        std::string error;
        auto publisher = FeedPublisher::open(path_, header, &error);
        EXPECT_TRUE(publisher) << error;
        return publisher;
    }
    // A reader once the publisher has taken it: its header has come.
    std::unique_ptr<FeedClient> connectReader(const FeedPublisher &publisher) {
        auto client = FeedClient::connect(publisher.path());
        if (client && client->receive(kHeaderText.size()) != kHeaderText) {
            ADD_FAILURE() << "no header; got \"" << client->received() << "\"";
        }
        return client;
    }

    TempDir dir_;
    // Where the service would publish for a CP2102 adapter: a path longer
    // than a socket's address holds.
    const std::string path_ = elo::testing::feedIn(dir_.file(""), elo::testing::kCp2102Instance);
};

TEST_F(FeedPublisherTest, EachReaderGetsTheHeaderThenExactlyTheRunsPublishedSinceItCame) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    EXPECT_EQ(publisher->path(), path_);
    EXPECT_EQ(publisher->readers(), 0u);
    publisher->publish(bytesOf("before anyone"));

    const auto first = connectReader(*publisher);
    ASSERT_TRUE(first);
    EXPECT_EQ(publisher->readers(), 1u);
    publisher->publish(bytesOf("U1"));
    const auto second = connectReader(*publisher);
    const auto third = connectReader(*publisher);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(publisher->readers(), 3u);
    const std::vector<uint8_t> binary = {0x55, 0x54, 0x00, 0xFF, 0x0A, 0x0A, 0x00};
    publisher->publish(binary);
    publisher->publish(bytesOf("U3"));

    publisher.reset();  // the end of the feed: each reader's stream ends
    const std::string after = std::string(binary.begin(), binary.end()) + "U3";
    for (const auto &[client, expected] :
         {std::pair{first.get(), kHeaderText + "U1" + after}, std::pair{second.get(), kHeaderText + after},
          std::pair{third.get(), kHeaderText + after}}) {
        EXPECT_TRUE(client->receiveToEnd());
        EXPECT_EQ(client->received(), expected);
    }
}

TEST_F(FeedPublisherTest, AReaderThatStopsReadingIsDroppedAndTheOthersGoOn) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    const auto stalled = connectReader(*publisher);
    const auto reading = connectReader(*publisher);
    ASSERT_TRUE(stalled && reading);

    // Runs go out until the stalled reader's socket is full. Each publish
    // returns at once: were it to wait on the stalled reader, this loop
    // would never end.
    std::vector<uint8_t> run(kRunBufferSize);
    std::string published;
    constexpr int kMostRuns = 2000;  // far more than any socket buffer holds
    int runs = 0;
    for (; runs < kMostRuns && publisher->readers() == 2; ++runs) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            run[i] = static_cast<uint8_t>(runs + static_cast<int>(i));
        }
        publisher->publish(run);
        published.append(run.begin(), run.end());
        reading->receive(kHeaderText.size() + published.size());
    }
    ASSERT_LT(runs, kMostRuns) << "the stalled reader was never dropped";
    EXPECT_EQ(publisher->readers(), 1u);

    // The reader that read has every byte; the stalled one a part of them,
    // each byte as sent, then the end of its stream.
    EXPECT_EQ(reading->received(), kHeaderText + published);
    ASSERT_TRUE(stalled->receiveToEnd());
    const std::string &got = stalled->received();
    ASSERT_GE(got.size(), kHeaderText.size());
    EXPECT_LT(got.size(), kHeaderText.size() + published.size());
    EXPECT_EQ(got, (kHeaderText + published).substr(0, got.size()));

    publisher->publish(bytesOf("more"));
    EXPECT_EQ(reading->receive(kHeaderText.size() + published.size() + 4), kHeaderText + published + "more");
}

// Counts the reload requests that reach the handler, for a test to wait on.
class ReloadCounter {
public:
    std::function<FeedReloadAnswer()> handler() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
            return FeedReloadAnswer{true, "reload number " + std::to_string(count_)};
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return count_ >= count; });
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST_F(FeedPublisherTest, ReloadLinesReachTheHandlerHoweverTheyArePacked) {
    ReloadCounter reloads;
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    publisher->onReloadRequest(reloads.handler());
    const auto client = connectReader(*publisher);
    ASSERT_TRUE(client);
    client->send("reload\n");
    EXPECT_TRUE(reloads.waitFor(1));
    client->send("reload\nreload\n");
    EXPECT_TRUE(reloads.waitFor(3));
    client->send("rel");
    client->send("oad\n");
    EXPECT_TRUE(reloads.waitFor(4));
    // The reader stays: a reload is no reason to close it.
    publisher->publish(bytesOf("U"));
    EXPECT_EQ(client->receive(kHeaderText.size() + 1), kHeaderText + "U");
    EXPECT_EQ(publisher->readers(), 1u);
}

TEST_F(FeedPublisherTest, ReloadFromAReaderIsTheRequestASighupMakes) {
    ReloadRequest request;
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    ReloadCounter reloads;
    publisher->onReloadRequest([&, count = reloads.handler()] {
        request.request();
        return count();
    });
    const auto client = connectReader(*publisher);
    ASSERT_TRUE(client);
    EXPECT_FALSE(request.take());
    client->send("reload\n");
    ASSERT_TRUE(reloads.waitFor(1));
    EXPECT_TRUE(request.take());
    EXPECT_FALSE(request.take());  // taken once
}

// An answered reload: the handler's answer is the last line the asking reader gets, after the runs
// published before it and none after, and its feed ends; the other readers go on.
TEST_F(FeedPublisherTest, AnAnsweredReloadEndsThatReadersFeedWithTheAnswerLine) {
    ReloadCounter reloads;
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    publisher->onReloadRequest(reloads.handler());
    const auto asking = connectReader(*publisher);
    const auto other = connectReader(*publisher);
    ASSERT_TRUE(asking && other);
    // A run that ends in a newline and looks like an answer: the answer still comes after it.
    publisher->publish(bytesOf("U\napplied not this\n"));
    asking->send("reload, answer\n");
    ASSERT_TRUE(asking->receiveToEnd());
    EXPECT_EQ(asking->received(), kHeaderText + "U\napplied not this\n" + "\napplied reload number 1\n");
    EXPECT_EQ(parseFeedReloadAnswer(asking->received()), (FeedReloadAnswer{true, "reload number 1"}));
    publisher->publish(bytesOf("T"));
    EXPECT_EQ(other->receive(kHeaderText.size() + 19), kHeaderText + "U\napplied not this\nT");
    EXPECT_EQ(publisher->readers(), 1u);
}

TEST_F(FeedPublisherTest, AnAnsweredReloadWithoutAHandlerIsRefused) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    const auto asking = connectReader(*publisher);
    ASSERT_TRUE(asking);
    asking->send("reload, answer\n");
    ASSERT_TRUE(asking->receiveToEnd());
    const std::optional<FeedReloadAnswer> answer = parseFeedReloadAnswer(asking->received());
    ASSERT_TRUE(answer) << asking->received();
    EXPECT_FALSE(answer->applied);
    EXPECT_NE(answer->line.find("--no-calibration"), std::string::npos) << answer->line;
}

TEST_F(FeedPublisherTest, ABadOrOverlongLineClosesThatReaderOnly) {
    const std::string cases[] = {
        "hello\n",
        "RELOAD\n",
        "reload now\n",
        " reload\n",
        "reload\r\n",
        "\n",
        std::string(kFeedRequestLimit + 1, 'r'),  // no newline needed: it is over already
        std::string(kFeedRequestLimit + 1, 'r') + "\n",
        "reload\nbogus\n",  // the good line first still counts
    };
    ReloadCounter reloads;
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    publisher->onReloadRequest(reloads.handler());
    const auto staying = connectReader(*publisher);
    ASSERT_TRUE(staying);
    for (const std::string &line : cases) {
        const auto client = connectReader(*publisher);
        ASSERT_TRUE(client);
        client->send(line);
        EXPECT_TRUE(client->receiveToEnd()) << '"' << line << '"';
        EXPECT_EQ(client->received(), kHeaderText) << '"' << line << '"';
        EXPECT_EQ(publisher->readers(), 1u) << '"' << line << '"';
    }
    EXPECT_EQ(reloads.count(), 1);
    // A line of exactly the limit is judged by its content, not closed for its length.
    staying->send(std::string(kFeedRequestLimit, 'r'));
    publisher->publish(bytesOf("U"));
    EXPECT_EQ(staying->receive(kHeaderText.size() + 1), kHeaderText + "U");
    EXPECT_EQ(publisher->readers(), 1u);
}

TEST_F(FeedPublisherTest, AReaderThatLeavesIsForgotten) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    auto leaving = connectReader(*publisher);
    const auto staying = connectReader(*publisher);
    ASSERT_TRUE(leaving && staying);
    leaving.reset();
    // Its close reaches the feed's thread in its own time; a publish to it
    // meanwhile drops it instead. Either way it is soon not counted.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (publisher->readers() != 1 && std::chrono::steady_clock::now() < deadline) {
        publisher->publish(bytesOf("U"));
        staying->receiveAvailable();
    }
    EXPECT_EQ(publisher->readers(), 1u);
}

TEST_F(FeedPublisherTest, ReadersBeyondTheLimitAreToldTheFeedIsFullAndClosedAtOnce) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    std::vector<std::unique_ptr<FeedClient>> clients;
    while (publisher->readers() < 16) {
        auto client = connectReader(*publisher);
        ASSERT_TRUE(client);
        clients.push_back(std::move(client));
        ASSERT_LE(clients.size(), 16u);
    }
    const auto extra = FeedClient::connect(path_);
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->receiveToEnd());
    EXPECT_EQ(extra->received(), "elo-touch feed 1\nrefused the feed is full (16 readers)\n\n");
    EXPECT_EQ(publisher->readers(), 16u);
}

TEST_F(FeedPublisherTest, TheSocketIsOnlyTheOwnersWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    auto publisher = openPublisher();
    ::umask(previous);
    ASSERT_TRUE(publisher);
    struct stat status {};
    ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The umask of the process is as it was.
    const mode_t now = ::umask(previous);
    EXPECT_EQ(now, previous);
}

// A socket bound at `path` and closed without being removed: what a
// publisher that was killed leaves behind.
void leaveStaleSocket(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

// A reader who finds the socket at the path finds it listening: never "refused" for a
// publisher that is still coming up.
TEST_F(FeedPublisherTest, TheSocketAppearsAtThePathOnlyOnceItListens) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> appeared{false};
        std::atomic<int> connectError{0};
        std::thread watcher([&] {
            SocketAddress address;
            std::string reason;
            ASSERT_TRUE(address.resolve(path_, &reason)) << reason;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            struct stat status {};
            while (::lstat(path_.c_str(), &status) != 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return;
                }
            }
            appeared = true;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, address.get(), address.size()) != 0) {
                connectError = errno;
            }
            ::close(fd);
        });
        auto publisher = openPublisher();
        watcher.join();
        ASSERT_TRUE(publisher);
        ASSERT_TRUE(appeared);
        ASSERT_EQ(connectError, 0) << "round " << round << ": " << std::strerror(connectError);
        publisher.reset();
    }
    // Nothing of its coming up is left beside it.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(path_.substr(0, path_.rfind('/')))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(FeedPublisherTest, AStaleSocketIsReplaced) {
    leaveStaleSocket(path_);
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    EXPECT_TRUE(connectReader(*publisher));
}

TEST_F(FeedPublisherTest, ALiveFeedIsRefusedAndKeepsServing) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    std::string error;
    EXPECT_FALSE(FeedPublisher::open(path_, {}, &error));
    EXPECT_EQ(error, path_ + ": another elo-touch publishes here");
    const auto client = connectReader(*publisher);
    ASSERT_TRUE(client);
    publisher->publish(bytesOf("U"));
    EXPECT_EQ(client->receive(kHeaderText.size() + 1), kHeaderText + "U");
}

TEST_F(FeedPublisherTest, WhatIsNotASocketIsRefusedAndLeftAlone) {
    elo::testing::writeText(path_, "not a socket");
    std::string error;
    EXPECT_FALSE(FeedPublisher::open(path_, kHeader, &error));
    EXPECT_EQ(error, path_ + ": exists and is not a socket; left alone");
    EXPECT_EQ(elo::testing::readText(path_), "not a socket");

    const std::string directory = dir_.file("directory");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    EXPECT_FALSE(FeedPublisher::open(directory, kHeader, &error));
    EXPECT_EQ(error, directory + ": exists and is not a socket; left alone");
    struct stat status {};
    EXPECT_EQ(::lstat(directory.c_str(), &status), 0);
}

// A feed's path is as long as its adapter's name makes it: the longest
// instance a unit may have (its name within the 255 bytes systemd allows) and
// the longest name a directory may have, beside the common adapters.
TEST(FeedPathLengthTest, AFeedIsPublishedAndReadAtAPathOfAnyLength) {
    const TempDir dir;
    const std::string unit = "elo-touch@.service";
    const struct {
        const char *name;
        std::string directory;
    } cases[] = {
        {"CP2102", std::string(elo::testing::kCp2102Instance)},
        {"Prolific", std::string(elo::testing::kProlificInstance)},
        {"the longest unit's instance",
         "serial-by\\x2did-usb\\x2d" + std::string(255 - unit.size() - 23, 'S')},
        {"the longest file name", std::string(255, 'd')},
        {"a short one", "ttyUSB0"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const std::string path = elo::testing::feedIn(dir.file(""), row.directory);
        std::string error;
        const auto publisher = FeedPublisher::open(path, kHeader, &error);
        ASSERT_TRUE(publisher) << error;
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0) << "the socket is at the path itself";
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        const auto client = FeedClient::connect(path);
        ASSERT_TRUE(client);
        ASSERT_EQ(client->receive(kHeaderText.size()), kHeaderText) << "taken, its header sent";
        publisher->publish(bytesOf("U"));
        EXPECT_EQ(client->receive(kHeaderText.size() + 1), kHeaderText + "U");
        // A second publisher finds the first one there, however long its path.
        EXPECT_FALSE(FeedPublisher::open(path, kHeader, &error));
        EXPECT_EQ(error, path + ": another elo-touch publishes here");
    }
}

TEST_F(FeedPublisherTest, OpenRefusesWhatItCannotServe) {
    const std::string longName = dir_.file(std::string(120, 'f'));
    const std::string missing = dir_.file(std::string(100, 'm') + "/feed");
    const struct {
        std::string path;
        FeedHeader header;
        std::string error;
    } cases[] = {
        {longName, kHeader, longName + ": path too long for a socket (its last element too)"},
        {missing, kHeader, missing + ": No such file or directory"},
        {"", kHeader, ": no path named for the feed"},
        {path_,
         {"/dev/tty\nUSB0", ""},
         path_ + ": the feed's header cannot carry a path with a line break or a control byte"},
        {path_,
         {"", std::string(kFeedHeaderLimit, 'c')},
         path_ + ": the feed's header would be over 1024 bytes"},
        {dir_.file("missing/feed"), kHeader, dir_.file("missing/feed") + ": No such file or directory"},
    };
    for (const auto &row : cases) {
        std::string error;
        EXPECT_FALSE(FeedPublisher::open(row.path, row.header, &error)) << row.error;
        EXPECT_EQ(error, row.error);
        struct stat status {};
        EXPECT_NE(::lstat(path_.c_str(), &status), 0) << row.error;  // nothing made
    }
}

TEST_F(FeedPublisherTest, TheEndRemovesTheSocketOnlyWhileItIsItsOwn) {
    auto publisher = openPublisher();
    ASSERT_TRUE(publisher);
    publisher.reset();
    struct stat status {};
    EXPECT_NE(::lstat(path_.c_str(), &status), 0);

    // Its path taken over by another publisher: the first one's end leaves
    // the second one's socket in place, and it goes on serving.
    auto first = openPublisher();
    ASSERT_TRUE(first);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    auto second = openPublisher();
    ASSERT_TRUE(second);
    first.reset();
    EXPECT_EQ(::lstat(path_.c_str(), &status), 0);
    EXPECT_TRUE(connectReader(*second));

    // Its path made a plain file: the end leaves the file.
    second.reset();
    auto third = openPublisher();
    ASSERT_TRUE(third);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    elo::testing::writeText(path_, "someone else's");
    third.reset();
    EXPECT_EQ(elo::testing::readText(path_), "someone else's");
}

}  // namespace
}  // namespace elo::runtime
