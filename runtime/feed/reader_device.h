// The reader's side of the touch feed (the wire in feed/header.h): a device
// whose touches come from a running elo-touch's feed instead of a line.
#ifndef ELO_RUNTIME_FEED_READER_DEVICE_H
#define ELO_RUNTIME_FEED_READER_DEVICE_H

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "feed/header.h"
#include "in_memory_controller.h"

namespace elo::runtime {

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

#endif  // ELO_RUNTIME_FEED_READER_DEVICE_H
