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
    // Connected to `path` (however long), or nullptr after a test failure naming why.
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

// The feed directories of adapters as the service names them: their paths are
// longer than a socket's address may hold, as on a user's machine.
inline constexpr std::string_view kCp2102Instance =
    "serial-by\\x2did-usb\\x2dSilicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001\\x2dif00\\x2dport0";
inline constexpr std::string_view kProlificInstance =
    "serial-by\\x2did-usb\\x2dProlific_Technology_Inc._USB\\x2dSerial_Controller_D\\x2dif00\\x2dport0";

// `root`/`directory` made (mode 0700), and the path of a feed in it.
std::string feedIn(const std::string &root, std::string_view directory);

// A line this process holds, as a publisher holds its tty: the terminal end of
// a pseudo-terminal, open until it goes.
class HeldLine {
public:
    HeldLine();
    ~HeldLine();
    HeldLine(const HeldLine &) = delete;
    HeldLine &operator=(const HeldLine &) = delete;
    const std::string &path() const { return path_; }
    // Lets go of the line (the controller's end stays).
    void release();

private:
    int controller_ = -1;
    int terminal_ = -1;
    std::string path_;
};

// Waits, polling, until `path` names a socket (a child that publishes has no
// line to say so); false if it does not within the timeout.
bool awaitSocket(const std::string &path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_FEED_CLIENT_H
