// The touch feed: a running elo-touch hands the controller's bytes, exactly as
// they came off the line, to other programs on a local Unix stream socket, so
// that a calibrator or a view can read the touchscreen while the service holds
// the line, and can ask the service to read its calibration again.
//
// The wire, one direction each way:
//
//   publisher -> reader: the header, then the controller's bytes run after
//   run, unframed. The header is text lines, at most kFeedHeaderLimit bytes:
//       elo-touch feed 1          exactly, first
//       NAME VALUE                zero or more ("device /dev/ttyUSB0",
//                                 "config /etc/elo-touch/elo-touch.conf");
//                                 names a reader does not know are ignored
//       (an empty line)           the header's end
//   A reader the publisher turns away (the feed full) gets a header with
//   "refused REASON" ("refused the feed is full (16 readers)"), then the end.
//
//   reader -> publisher: lines. "reload" asks the running tool to read its
//   config's orientation and calibration again. "reload, answer" asks the
//   same and wants to hear the outcome: the publisher sends that reader no
//   run after it, but a newline, the answer line ("applied TEXT" or "refused
//   TEXT", at most kFeedAnswerLimit bytes, printable) and a newline, and ends
//   its connection; so the answer is the last line the reader gets, whatever
//   bytes came before it. Any other line, or one longer than kFeedRequestLimit
//   bytes, closes that reader.
//
// The publisher never waits on a reader: one that cannot take a run at once
// is dropped, so the service's touch path is never slowed by a reader.
#ifndef ELO_RUNTIME_TOUCH_FEED_H
#define ELO_RUNTIME_TOUCH_FEED_H

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device.h"
#include "feed_header.h"
#include "in_memory_controller.h"

namespace elo::runtime {

inline constexpr std::string_view kFeedAnsweredReloadRequest = "reload, answer";
inline constexpr std::size_t kFeedAnswerLimit = 1024;

// What the running tool did with a reload: applied it, or refused it (what it had stays); the one
// line it said about it.
struct FeedReloadAnswer {
    bool applied = false;
    std::string line;
    friend bool operator==(const FeedReloadAnswer &, const FeedReloadAnswer &) = default;
};

// The bytes that end an answered reader's feed: a newline, the answer line, a newline. A control
// byte of the text becomes '?', and a text over the limit is cut.
std::string feedReloadAnswerText(const FeedReloadAnswer &answer);

// The answer in the last bytes a reader got before its feed ended (at least the last
// kFeedAnswerLimit + 16 of them, or all), or nullopt when they do not end with one.
std::optional<FeedReloadAnswer> parseFeedReloadAnswer(std::string_view tail);

// The address of a Unix socket at a path of any length: the path itself when
// it fits in sun_path, else a short name of the same file through its
// directory, which the address keeps open while it lives.
class SocketAddress {
public:
    SocketAddress() = default;
    ~SocketAddress() { close(); }
    SocketAddress(const SocketAddress &) = delete;
    SocketAddress &operator=(const SocketAddress &) = delete;
    // False with *reason (the OS's, or "no path named for the feed") when the
    // path cannot be reached so.
    bool resolve(const std::string &path, std::string *reason);
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    void close();
    sockaddr_un address_{};
    int directory_ = -1;
};

class FeedPublisher {
public:
    // Listens at `socketPath`, however long; nullptr with *error (one line,
    // "SOCKET: reason") when it cannot. The socket is made with mode 0600. An existing socket
    // nobody listens on is replaced; one somebody listens on, and anything that
    // is not a socket, is refused and left alone.
    static std::unique_ptr<FeedPublisher> open(const std::string &socketPath, FeedHeader header,
                                               std::string *error);
    // Ends its thread, closes every reader, and removes its socket if the path
    // still names the one it made.
    ~FeedPublisher();
    FeedPublisher(const FeedPublisher &) = delete;
    FeedPublisher &operator=(const FeedPublisher &) = delete;

    // Called on the feed's own thread when a reader sends "reload, answer";
    // what it returns is the answer. A plain "reload", whose answer nobody
    // hears, calls `plain` when given (a request the run may take up with
    // others, so that a flood of them costs one reload), else `handler`. Set
    // before the first reader.
    void onReloadRequest(std::function<FeedReloadAnswer()> handler, std::function<void()> plain = {});
    // From the run thread: one run to every reader; never waits. A reader that
    // cannot take the whole run at once is dropped.
    void publish(std::span<const uint8_t> bytes);
    // The readers connected now (and not dropped).
    std::size_t readers() const;
    const std::string &path() const { return path_; }

private:
    struct Reader {
        int fd;
        std::string line;      // the request line being received
        bool dropped = false;  // shut down; the feed's thread closes it
    };

    FeedPublisher(std::string path, int listener, int wake, dev_t device, ino_t inode, std::string header);
    void serve();
    // Takes a waiting reader; false when it could not for want of resources.
    bool accept();
    // Takes what the reader sent; false when the reader is to be closed.
    bool receive(Reader &reader);
    FeedReloadAnswer callReloadHandler();
    void callPlainReloadHandler();
    // The answer as the last bytes of the reader's feed, which then ends.
    void answer(Reader &reader, const FeedReloadAnswer &answer);

    const std::string path_;
    const int listener_;
    const int wake_;  // eventfd: the destructor's word to the thread
    const dev_t device_;
    const ino_t inode_;
    const std::string header_;

    mutable std::mutex mutex_;  // readers_, reloadHandler_ and plainReloadHandler_
    std::vector<Reader> readers_;
    std::function<FeedReloadAnswer()> reloadHandler_;
    std::function<void()> plainReloadHandler_;
    std::thread thread_;
};

// A device that reads a running elo-touch's feed instead of a line. Its port
// plays the controller for the handshake in memory, as the replay's does; the
// connection is made at the port's first open, its header read there, and it
// is kept until the device goes (a close of the port only marks it closed). A
// failed connect, a header that is not a feed's, or a publisher not to be
// trusted, is the open's failure, "SOCKET: reason". Trusted is a publisher of
// root's, this user's or its directory owner's, in a directory that no other
// user may write in or owns, that holds the line its header names. Once enabled, the run is the run loop over
// the socket: the same wake-ups, stop, duration, count, onRun and trace as a tty's; the feed's end (the
// publisher gone, or dropping this reader) ends it LineLost.
class FeedDevice : public InMemoryControllerDevice {
public:
    static std::unique_ptr<FeedDevice> create(std::string socketPath);
    ~FeedDevice() override;

    const std::string &path() const { return path_; }
    // Why the port's last open failed ("SOCKET: reason"), or "" when it did not.
    const std::string &openFailure() const { return openFailure_; }
    // The feed's header, once the port has opened.
    const FeedHeader &header() const { return header_; }

    // Enables the port and streams the feed until an end of RunEnd.
    RunResult run(const RunOptions &options);

    // Sends "reload" to the running elo-touch. Safe from another thread while
    // run() goes. False with *error ("SOCKET: reason") when the feed is not
    // connected or the request cannot be sent.
    bool requestReload(std::string *error);

    // Sends "reload, answer" to the running elo-touch and waits, up to
    // kFeedAnswerWait or a stop signal, for its answer: the rest of the feed
    // is read to its end (so only once the run is over). nullopt with *error
    // ("SOCKET: reason") when it cannot be asked or no answer came.
    std::optional<FeedReloadAnswer> requestAnsweredReload(std::string *error);

private:
    explicit FeedDevice(std::string socketPath);
    static FeedDevice &ofFeed(SerialPort *port) { return static_cast<FeedDevice &>(of(port)); }
    static int portOpen(SerialPort *port);
    static int portClose(SerialPort *port);
    static const SerialPortOps kOps;

    // Connects and takes the header; false with openFailure_ set.
    bool connectFeed();
    bool readHeader(int fd);

    std::string path_;
    std::string openFailure_;
    FeedHeader header_;
    std::atomic<int> feed_{-1};  // the connection; read by requestReload() from any thread
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_TOUCH_FEED_H
