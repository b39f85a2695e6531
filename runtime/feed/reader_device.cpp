#include "feed/reader_device.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "feed/socket_address.h"
#include "port_ops.h"
#include "port_poll.h"
#include "stop_signals.h"

namespace elo::runtime {
namespace {

// A publisher sends its header as it takes the reader: a reader waits this
// long for the whole of it before it judges the socket not a feed.
constexpr std::chrono::milliseconds kFeedHeaderWait{2000};

// How long a reader that asked for an answered reload waits for the answer: the publisher reads a
// file of a few lines on its feed's thread, and answers at once.
constexpr std::chrono::milliseconds kFeedAnswerWait{5000};

using Clock = std::chrono::steady_clock;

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

}  // namespace

const SerialPortOps FeedDevice::kOps = portOps({
    .open = guardedOp<FeedDevice::portOpen>,
    .close = guardedOp<FeedDevice::portClose>,
    .control = guardedOp<InMemoryControllerDevice::portControl>,
    .read = guardedOp<InMemoryControllerDevice::portRead>,
    .write = guardedOp<InMemoryControllerDevice::portWrite>,
});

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
