#include "touch_feed.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "log_route.h"
#include "port_poll.h"
#include "stop_signals.h"

namespace elo::runtime {
namespace {

// The most readers served at once; one more is closed as it comes, so that a
// program connecting again and again cannot use up the service's descriptors.
constexpr std::size_t kFeedReaderLimit = 16;
constexpr int kListenBacklog = 8;
// A publisher sends its header as it takes the reader: a reader waits this
// long for the whole of it before it judges the socket not a feed.
constexpr std::chrono::milliseconds kFeedHeaderWait{2000};

// How long a reader that asked for an answered reload waits for the answer: the publisher reads a
// file of a few lines on its feed's thread, and answers at once.
constexpr std::chrono::milliseconds kFeedAnswerWait{5000};
constexpr std::string_view kAppliedWord = "applied ";
constexpr std::string_view kRefusedWord = "refused ";

// How long the listener rests after an accept failed for want of resources.
constexpr std::chrono::milliseconds kAcceptRest{100};

using Clock = std::chrono::steady_clock;

int hostOpUnused(SerialPort * /*port*/) {
    return 1;
}

std::string reasonOf(const std::string &path, int error) {
    return path + ": " + std::strerror(error);
}

}  // namespace

// sun_path holds 107 bytes and its NUL, fewer than the path of a feed under a
// long adapter name ("/run/elo-touch/serial-by\x2did-usb\x2dSilicon_Labs_..."
// is 114). A longer path is reached through its directory, opened on its own:
// Linux resolves /proc/self/fd/N of that descriptor to the directory, so
// "/proc/self/fd/N/feed" names the same socket in a few bytes. The descriptor
// is held as long as the address is, so the name stays the directory's.
bool SocketAddress::resolve(const std::string &path, std::string *reason) {
    close();
    address_ = sockaddr_un{};
    address_.sun_family = AF_UNIX;
    if (path.empty()) {
        *reason = "no path named for the feed";
        return false;
    }
    if (path.size() < sizeof address_.sun_path) {
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        return true;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const std::string alias = "/proc/self/fd/" + std::to_string(directory_) + "/" + name;
    if (alias.size() >= sizeof address_.sun_path) {
        close();
        *reason = "path too long for a socket (its last element too)";
        return false;
    }
    std::memcpy(address_.sun_path, alias.c_str(), alias.size() + 1);
    return true;
}

void SocketAddress::close() {
    if (directory_ >= 0) {
        ::close(directory_);
        directory_ = -1;
    }
}

namespace {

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

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string uidText(uid_t uid) {
    return "uid " + std::to_string(uid);
}

// Why a feed in `directory`, published by a program of `publisher`'s, is not
// to be trusted, or "". A directory that others may write in lets anyone put a
// socket there; so does one of another user's. The publisher is root, this
// user, or the directory's owner (the service's own user, in the runtime
// directory that systemd made for it).
std::string untrustedPlace(const std::string &directory, uid_t publisher) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        return "refused: cannot look at its directory " + directory + ": " + std::strerror(errno);
    }
    const uid_t caller = ::geteuid();
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return "refused: its directory " + directory + " (mode " + mode +
               ") may be written by other users, who could have put the socket there";
    }
    if (status.st_uid != 0 && status.st_uid != caller && status.st_uid != publisher) {
        return "refused: its directory " + directory + " belongs to another user (" + uidText(status.st_uid) +
               ")";
    }
    if (publisher != 0 && publisher != caller && publisher != status.st_uid) {
        return "refused: it is published by another user (" + uidText(publisher) + ")";
    }
    return "";
}

// Whether process `pid` has the character device `device` open: nullopt, with
// errno, when its descriptors cannot be looked into.
std::optional<bool> holdsDevice(pid_t pid, dev_t device) {
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    DIR *entries = ::opendir(descriptors.c_str());
    if (entries == nullptr) {
        return std::nullopt;
    }
    bool holds = false;
    while (const dirent *entry = ::readdir(entries)) {
        struct stat status {};
        if (entry->d_name[0] != '.' && ::stat((descriptors + "/" + entry->d_name).c_str(), &status) == 0 &&
            S_ISCHR(status.st_mode) && status.st_rdev == device) {
            holds = true;
            break;
        }
    }
    ::closedir(entries);
    return holds;
}

// Why the program `pid` that publishes a feed is not the holder of the line
// its header names, or "": a feed speaks for a line only from the program that
// has that line open.
std::string notTheLinesHolder(pid_t pid, const std::string &line) {
    if (line.empty()) {
        return "refused: its header names no line";
    }
    struct stat status {};
    if (::stat(line.c_str(), &status) != 0) {
        return "refused: the line its header names, " + line + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(status.st_mode)) {
        return "refused: the line its header names, " + line + ", is not a terminal device";
    }
    const std::optional<bool> holds = holdsDevice(pid, status.st_rdev);
    const std::string publisher = "the program that publishes here (pid " + std::to_string(pid) + ")";
    if (!holds) {
        return "refused: cannot see whether " + publisher + " holds " + line +
               ", the line its header names: " + std::strerror(errno);
    }
    if (!*holds) {
        return "refused: " + publisher + " does not hold " + line + ", the line its header names";
    }
    return "";
}

// Hands `bytes` to a reader's socket whole and at once, or fails: a reader is never waited on.
bool sendWhole(int fd, std::span<const uint8_t> bytes) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace

std::string feedReloadAnswerText(const FeedReloadAnswer &answer) {
    std::string line(answer.applied ? kAppliedWord : kRefusedWord);
    line += answer.line;
    if (line.size() > kFeedAnswerLimit) {
        line.resize(kFeedAnswerLimit);
    }
    for (char &c : line) {
        if (!isFeedHeaderText(std::string_view(&c, 1))) {
            c = '?';
        }
    }
    return "\n" + line + "\n";
}

std::optional<FeedReloadAnswer> parseFeedReloadAnswer(std::string_view tail) {
    if (!tail.ends_with('\n')) {
        return std::nullopt;
    }
    tail.remove_suffix(1);
    const std::size_t start = tail.rfind('\n');
    if (start == std::string_view::npos) {
        return std::nullopt;  // no newline before it: not the publisher's answer
    }
    const std::string_view line = tail.substr(start + 1);
    if (line.size() > kFeedAnswerLimit || !isFeedHeaderText(line)) {
        return std::nullopt;
    }
    for (const bool applied : {true, false}) {
        const std::string_view word = applied ? kAppliedWord : kRefusedWord;
        if (line.starts_with(word)) {
            return FeedReloadAnswer{applied, std::string(line.substr(word.size()))};
        }
    }
    return std::nullopt;
}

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

// ---------------------------------------------------------------------------
// The reader's side: a device on a feed.

const SerialPortOps FeedDevice::kOps = {
    .open = guardedOp<FeedDevice::portOpen>,
    .close = guardedOp<FeedDevice::portClose>,
    .control = guardedOp<InMemoryControllerDevice::portControl>,
    .hostOp0 = hostOpUnused,
    .hostOp1 = hostOpUnused,
    .read = guardedOp<InMemoryControllerDevice::portRead>,
    .write = guardedOp<InMemoryControllerDevice::portWrite>,
};

FeedDevice::FeedDevice(std::string socketPath)
    : InMemoryControllerDevice(&kOps, 1, socketPath), path_(std::move(socketPath)) {}

std::unique_ptr<FeedDevice> FeedDevice::create(std::string socketPath) {
    return std::unique_ptr<FeedDevice>(new FeedDevice(std::move(socketPath)));
}

FeedDevice::~FeedDevice() {
    if (port().handle != SERIAL_PORT_CLOSED) {
        portClose(&port());
    }
    const int fd = feed_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

int FeedDevice::portOpen(SerialPort *port) {
    FeedDevice &device = ofFeed(port);
    if (device.feed_.load() < 0 && !device.connectFeed()) {
        return 1;
    }
    device.openFailure_.clear();
    port->handle = device.feed_.load();
    device.traceBytes(TraceKind::Opened, {});
    return 0;
}

// The connection outlives the port's close: the handshake's close and the
// run's open are one session of the feed, so no byte published between them
// is lost, and the publisher sees one reader.
int FeedDevice::portClose(SerialPort *port) {
    ofFeed(port).traceBytes(TraceKind::Closed, {});
    port->handle = SERIAL_PORT_CLOSED;
    return 0;
}

bool FeedDevice::connectFeed() {
    const auto refuse = [this](const std::string &reason) {
        openFailure_ = path_ + ": " + reason;
        return false;
    };
    SocketAddress address;
    std::string unreachable;
    if (!address.resolve(path_, &unreachable)) {
        return refuse(unreachable);
    }
    struct stat found {};
    if (::stat(path_.c_str(), &found) == 0 && !S_ISSOCK(found.st_mode)) {
        return refuse("not an elo-touch touch feed (not a socket)");
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return refuse(std::strerror(errno));
    }
    // A local connect is made at once or refused at once; a publisher that
    // cannot take it now (its backlog full) is no better than none.
    if (::connect(fd, address.get(), address.size()) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(std::string(std::strerror(error)) +
                      (error == ECONNREFUSED ? " (no elo-touch publishes here)" : ""));
    }
    // Who publishes is judged before a byte of theirs is taken.
    ucred publisher{};
    socklen_t size = sizeof publisher;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &publisher, &size) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(std::string("cannot tell who publishes here: ") + std::strerror(error));
    }
    std::string distrust = untrustedPlace(directoryOf(path_), publisher.uid);
    if (distrust.empty() && readHeader(fd)) {
        distrust = header_.refused.empty()
                       ? notTheLinesHolder(publisher.pid, header_.device)
                       : "the running elo-touch turns this reader away: " + header_.refused;
        if (distrust.empty()) {
            feed_.store(fd);
            return true;
        }
    }
    ::close(fd);
    return distrust.empty() ? false : refuse(distrust);
}

// The header byte by byte, so that not one controller byte after it is taken
// here: those are the run's.
bool FeedDevice::readHeader(int fd) {
    const std::string notAFeed = path_ + ": not an elo-touch touch feed";
    Clock::time_point deadline = Clock::now() + kFeedHeaderWait;
    if (handshakeDeadline() && *handshakeDeadline() < deadline) {
        deadline = *handshakeDeadline();
    }
    FeedHeaderReader reader;
    while (reader.state() == FeedHeaderReader::State::More) {
        PortPoll poll(fd, POLLIN, stopDescriptor(), stopSignalDescriptor());
        const int ready = poll.wait(pollTimeout(deadline - Clock::now()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && poll.stopped()) {
            openFailure_ = path_ + ": stopped while waiting for the feed's header";
            return false;
        }
        if (ready <= 0) {
            openFailure_ = notAFeed + " (no header came in time)";
            return false;
        }
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 1) {
            reader.take(byte);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        openFailure_ = reader.taken() == 0 ? notAFeed + " (closed before any header)" : notAFeed;
        return false;
    }
    if (reader.state() != FeedHeaderReader::State::Whole) {
        openFailure_ = notAFeed;
        return false;
    }
    header_ = reader.header();
    return true;
}

RunResult FeedDevice::run(const RunOptions &options) {
    if (record().enable(&record()) != 0) {
        return RunResult{
            RunEnd::EnableFailed,
            openFailure_.empty() ? path_ + ": the driver could not enable the port" : openFailure_, nullptr};
    }
    return streamPort(options,
                      [this](int /*error*/) { return path_ + ": the running elo-touch closed its feed"; });
}

bool FeedDevice::requestReload(std::string *error) {
    const int fd = feed_.load();
    if (fd < 0) {
        *error = path_ + ": not connected to the feed";
        return false;
    }
    const std::string request = std::string(kFeedReloadRequest) + "\n";
    for (;;) {
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(request.size())) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        *error = path_ + ": cannot ask for a reload: " +
                 (n < 0 ? std::strerror(errno) : "the request did not go whole");
        return false;
    }
}

std::optional<FeedReloadAnswer> FeedDevice::requestAnsweredReload(std::string *error) {
    const int fd = feed_.load();
    if (fd < 0) {
        *error = path_ + ": not connected to the feed";
        return std::nullopt;
    }
    const std::string request = std::string(kFeedAnsweredReloadRequest) + "\n";
    for (;;) {
        const ssize_t n = ::send(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(request.size())) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        *error = path_ + ": cannot ask for a reload: " +
                 (n < 0 ? std::strerror(errno) : "the request did not go whole");
        return std::nullopt;
    }
    // The runs published since this reader last read come first; only the tail is kept.
    constexpr std::size_t kTailKept = kFeedAnswerLimit + 16;
    const Clock::time_point deadline = Clock::now() + kFeedAnswerWait;
    std::string tail;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            tail.append(chunk, static_cast<std::size_t>(n));
            if (tail.size() > 2 * kTailKept) {
                tail.erase(0, tail.size() - kTailKept);
            }
            continue;
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            *error = path_ + ": no answer to the reload: " + std::strerror(errno);
            return std::nullopt;
        }
        PortPoll poll(fd, POLLIN, -1, stopSignalDescriptor());
        const int ready = poll.wait(pollTimeout(deadline - Clock::now()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && poll.stopped()) {
            *error = path_ + ": stopped while waiting for the answer to the reload";
            return std::nullopt;
        }
        if (ready <= 0) {
            *error = path_ + ": no answer to the reload came in time";
            return std::nullopt;
        }
    }
    std::optional<FeedReloadAnswer> answer = parseFeedReloadAnswer(tail);
    if (!answer) {
        *error = path_ + ": the feed ended without an answer to the reload";
    }
    return answer;
}

}  // namespace elo::runtime
