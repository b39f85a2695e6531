// A reader of a touch feed as a test holds it: a plain Unix stream socket
// connected to the feed's path, whose bytes are kept as they come, and every
// wait bounded.
#ifndef ELO_TESTS_SUPPORT_FEED_CLIENT_H
#define ELO_TESTS_SUPPORT_FEED_CLIENT_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace elo::testing {

class FeedClient {
public:
    // Connected to `path`, or nullptr after a test failure naming why.
    static std::unique_ptr<FeedClient> connect(const std::string &path);
    ~FeedClient();
    FeedClient(const FeedClient &) = delete;
    FeedClient &operator=(const FeedClient &) = delete;

    // Reads until `size` bytes have come in all, the stream ends, or the
    // timeout passes; returns everything received so far.
    const std::string &receive(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads what is there now, without waiting.
    const std::string &receiveAvailable();
    // Reads until the other side ends the stream; false if it did not within the timeout.
    bool receiveToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    const std::string &received() const { return received_; }
    void send(std::string_view text) const;
    int descriptor() const { return fd_; }

private:
    explicit FeedClient(int fd) : fd_(fd) {}
    // One read after waiting up to timeoutMs; false at the end of the stream or the timeout.
    bool readOnce(int timeoutMs);

    int fd_;
    bool ended_ = false;
    std::string received_;
};

// Waits, polling, until `path` names a socket (a child that publishes has no
// line to say so); false if it does not within the timeout.
bool awaitSocket(const std::string &path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_FEED_CLIENT_H
