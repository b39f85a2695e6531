#include "feed/publisher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "feed/socket_address.h"
#include "log_route.h"
#include "port_poll.h"

namespace elo::runtime {
namespace {

// The most readers served at once; one more is closed as it comes, so that a
// program connecting again and again cannot use up the service's descriptors.
constexpr std::size_t kFeedReaderLimit = 16;
constexpr int kListenBacklog = 8;

// How long the listener rests after an accept failed for want of resources.
constexpr std::chrono::milliseconds kAcceptRest{100};

using Clock = std::chrono::steady_clock;

std::string reasonOf(const std::string &path, int error) {
    return path + ": " + std::strerror(error);
}

// Whether a program listens on the socket at `address`: 0 when one does,
// ECONNREFUSED when nobody does (a socket left behind), else the error.
int probeListener(const SocketAddress &address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return errno;
    }
    int result = 0;
    if (::connect(probe, address.get(), address.size()) != 0) {
        // A listener whose backlog is full answers EAGAIN: it is still there.
        result = errno == EAGAIN ? 0 : errno;
    }
    ::close(probe);
    return result;
}

// Hands `bytes` to a reader's socket whole and at once, or fails: a reader is never waited on.
bool sendWhole(int fd, std::span<const uint8_t> bytes) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::unique_ptr<FeedPublisher> FeedPublisher::open(const std::string &socketPath, FeedHeader header,
                                                   std::string *error) {
    if (!isFeedHeaderText(header.device) || !isFeedHeaderText(header.config) ||
        !isFeedHeaderText(header.refused)) {
        *error = socketPath + ": the feed's header cannot carry a path with a line break or a control byte";
        return nullptr;
    }
    std::string headerText = feedHeaderText(header);
    if (headerText.size() > kFeedHeaderLimit) {
        *error =
            socketPath + ": the feed's header would be over " + std::to_string(kFeedHeaderLimit) + " bytes";
        return nullptr;
    }
    SocketAddress address;
    std::string unreachable;
    if (!address.resolve(socketPath, &unreachable)) {
        *error = socketPath + ": " + unreachable;
        return nullptr;
    }

    struct stat found {};
    if (::lstat(socketPath.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) {
            *error = socketPath + ": exists and is not a socket; left alone";
            return nullptr;
        }
        const int probed = probeListener(address);
        if (probed == 0) {
            *error = socketPath + ": another elo-touch publishes here";
            return nullptr;
        }
        if (probed != ECONNREFUSED) {
            *error = reasonOf(socketPath, probed);
            return nullptr;
        }
        // A socket left behind by a publisher that is gone.
        if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
            *error = reasonOf(socketPath, errno);
            return nullptr;
        }
    } else if (errno != ENOENT) {
        *error = reasonOf(socketPath, errno);
        return nullptr;
    }

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        *error = reasonOf(socketPath, errno);
        return nullptr;
    }
    const auto fail = [&](int reason) -> std::unique_ptr<FeedPublisher> {
        *error = reasonOf(socketPath, reason);
        ::close(listener);
        return nullptr;
    };
    // The socket is bound and listening under a name of its own in the same
    // directory before it takes the feed's name, so that a reader who finds it
    // there is never refused for a socket that does not listen yet.
    static std::atomic<unsigned> opened{0};
    const std::string staging = directoryOf(socketPath) + "/.feed-" + std::to_string(::getpid()) + "-" +
                                std::to_string(opened.fetch_add(1));
    SocketAddress stagingAddress;
    if (!stagingAddress.resolve(staging, &unreachable)) {
        *error = socketPath + ": " + unreachable;
        ::close(listener);
        return nullptr;
    }
    ::unlink(staging.c_str());  // left by a publisher of this pid that was killed
    const auto failBound = [&](int reason) {
        ::unlink(staging.c_str());
        return fail(reason);
    };
    // Only the service's user (and root) may connect. The socket is born
    // 0600: Linux gives the name bind() makes the socket's own mode less the
    // umask, so the mode is set on the socket first, and the process's umask,
    // which every thread shares, is left alone. It is set so again on the name
    // in case a directory's default ACL widened it.
    if (::fchmod(listener, 0600) != 0) {
        return fail(errno);
    }
    if (::bind(listener, stagingAddress.get(), stagingAddress.size()) != 0) {
        return fail(errno);
    }
    struct stat made {};
    if (::chmod(staging.c_str(), 0600) != 0 || ::lstat(staging.c_str(), &made) != 0) {
        return failBound(errno);
    }
    if (::listen(listener, kListenBacklog) != 0) {
        return failBound(errno);
    }
    // Never over a socket another publisher made meanwhile.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, socketPath.c_str(), RENAME_NOREPLACE) != 0) {
        const int reason = errno;
        ::unlink(staging.c_str());
        *error = reason == EEXIST ? socketPath + ": another elo-touch publishes here"
                                  : reasonOf(socketPath, reason);
        ::close(listener);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int reason = errno;
        ::unlink(socketPath.c_str());
        return fail(reason);
    }
    std::unique_ptr<FeedPublisher> publisher(
        new FeedPublisher(socketPath, listener, wake, made.st_dev, made.st_ino, std::move(headerText)));
    publisher->thread_ = std::thread([raw = publisher.get()] { raw->serve(); });
    return publisher;
}

FeedPublisher::FeedPublisher(std::string path, int listener, int wake, dev_t device, ino_t inode,
                             std::string header)
    : path_(std::move(path)),
      listener_(listener),
      wake_(wake),
      device_(device),
      inode_(inode),
      header_(std::move(header)) {}

FeedPublisher::~FeedPublisher() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const Reader &reader : readers_) {
        ::close(reader.fd);
    }
    ::close(listener_);
    ::close(wake_);
    // Only its own socket: another publisher may have taken the path since.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

void FeedPublisher::onReloadRequest(std::function<FeedReloadAnswer()> handler, std::function<void()> plain) {
    const std::lock_guard lock(mutex_);
    reloadHandler_ = std::move(handler);
    plainReloadHandler_ = std::move(plain);
}

void FeedPublisher::publish(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    for (Reader &reader : readers_) {
        if (reader.dropped) {
            continue;
        }
        if (!sendWhole(reader.fd, bytes)) {
            // Full, or gone: dropped now, closed by the feed's thread, which
            // the shutdown wakes. The reader sees what it got, then the end.
            reader.dropped = true;
            ::shutdown(reader.fd, SHUT_RDWR);
        }
    }
}

std::size_t FeedPublisher::readers() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(readers_.begin(), readers_.end(),
                                                  [](const Reader &reader) { return !reader.dropped; }));
}

// The feed's thread: takes new readers and their requests, and closes the
// readers that are done. Only this thread adds to or removes from readers_,
// so it reads them without the lock; publish() only marks one dropped.
void FeedPublisher::serve() {
    std::vector<pollfd> fds;
    std::vector<std::size_t> done;
    // After an accept that failed for want of descriptors or memory, the
    // connection still waits and the listener stays readable: it rests a
    // moment instead of being polled round and round.
    std::optional<Clock::time_point> listenerRests;
    for (;;) {
        if (listenerRests && Clock::now() >= *listenerRests) {
            listenerRests.reset();
        }
        fds.assign({{wake_, POLLIN, 0}, {listenerRests ? -1 : listener_, POLLIN, 0}});
        {
            const std::lock_guard lock(mutex_);
            for (const Reader &reader : readers_) {
                fds.push_back({reader.fd, POLLIN, 0});
            }
        }
        const int timeoutMs = listenerRests ? pollTimeout(*listenerRests - Clock::now()) : -1;
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            logMessage("elo-runtime: " + reasonOf(path_, errno) + "; the feed stops\n");
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        done.clear();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents != 0 && !receive(readers_[i - 2])) {
                done.push_back(i - 2);
            }
        }
        {
            const std::lock_guard lock(mutex_);
            for (auto at = done.rbegin(); at != done.rend(); ++at) {
                ::close(readers_[*at].fd);
                readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(*at));
            }
        }
        if (fds[1].revents != 0 && !accept()) {
            listenerRests = Clock::now() + kAcceptRest;
        }
    }
}

bool FeedPublisher::accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // Gone before it was taken is nothing; out of descriptors or memory, the listener rests.
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    const std::lock_guard lock(mutex_);
    // Under the lock: no run reaches the reader before its header does.
    const auto header = std::span(reinterpret_cast<const uint8_t *>(header_.data()), header_.size());
    if (readers_.size() >= kFeedReaderLimit) {
        // Told why before the end, so that it does not take this for some other socket.
        FeedHeader refusal;
        refusal.refused = "the feed is full (" + std::to_string(kFeedReaderLimit) + " readers)";
        const std::string full = feedHeaderText(refusal);
        sendWhole(fd, std::span(reinterpret_cast<const uint8_t *>(full.data()), full.size()));
        ::close(fd);
        return true;
    }
    if (!sendWhole(fd, header)) {
        ::close(fd);
        return true;
    }
    readers_.push_back(Reader{fd, {}, false});
    return true;
}

bool FeedPublisher::receive(Reader &reader) {
    char chunk[kFeedRequestLimit + 1];
    for (;;) {
        const ssize_t n = ::recv(reader.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
        if (n <= 0) {
            return false;  // the reader went, or publish() dropped it
        }
        for (const char c : std::string_view(chunk, static_cast<std::size_t>(n))) {
            if (c != '\n') {
                reader.line += c;
                if (reader.line.size() > kFeedRequestLimit) {
                    return false;
                }
                continue;
            }
            if (reader.line == kFeedAnsweredReloadRequest) {
                answer(reader, callReloadHandler());
                return false;
            }
            if (reader.line != kFeedReloadRequest) {
                return false;
            }
            reader.line.clear();
            callPlainReloadHandler();
        }
    }
}

FeedReloadAnswer FeedPublisher::callReloadHandler() {
    std::function<FeedReloadAnswer()> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = reloadHandler_;
    }
    if (!handler) {
        return {false, "this elo-touch reads no config again (it runs with --no-calibration)"};
    }
    try {
        return handler();
    } catch (const std::exception &error) {
        logMessage("elo-runtime: " + path_ + ": the reload request failed: " + error.what() + "\n");
        return {false, std::string("the reload failed: ") + error.what()};
    } catch (...) {
        logMessage("elo-runtime: " + path_ + ": the reload request failed\n");
        return {false, "the reload failed"};
    }
}

void FeedPublisher::callPlainReloadHandler() {
    std::function<void()> plain;
    {
        const std::lock_guard lock(mutex_);
        plain = plainReloadHandler_;
    }
    if (!plain) {
        callReloadHandler();
        return;
    }
    try {
        plain();
    } catch (const std::exception &error) {
        logMessage("elo-runtime: " + path_ + ": the reload request failed: " + error.what() + "\n");
    } catch (...) {
        logMessage("elo-runtime: " + path_ + ": the reload request failed\n");
    }
}

void FeedPublisher::answer(Reader &reader, const FeedReloadAnswer &answer) {
    const std::string text = feedReloadAnswerText(answer);
    // Under the lock, and dropped first: no run of publish() comes after the answer.
    const std::lock_guard lock(mutex_);
    if (reader.dropped) {
        return;
    }
    reader.dropped = true;
    sendWhole(reader.fd, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
    ::shutdown(reader.fd, SHUT_RDWR);
}

}  // namespace elo::runtime
