// The publisher's side of the touch feed (the wire in feed/header.h): a socket
// that hands every reader the controller's bytes as they come off the line,
// and takes the readers' requests to read the calibration again.
#ifndef ELO_RUNTIME_FEED_PUBLISHER_H
#define ELO_RUNTIME_FEED_PUBLISHER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "feed/header.h"

namespace elo::runtime {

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

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_FEED_PUBLISHER_H
