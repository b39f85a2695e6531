#include "log_channel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace elo::runtime {
namespace {

std::string repeatLine(uint64_t count) {
    return "elo-runtime: the line above came " + std::to_string(count) + " times in a row\n";
}

std::string dropLine(uint64_t count) {
    return "elo-runtime: " + std::to_string(count) + (count == 1 ? " notice" : " notices") +
           " dropped while the log was blocked\n";
}

// The whole text, or as much as the descriptor takes before it fails: a log
// that is gone (a closed pipe) loses the line, and nothing can say so.
void writeWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

LogQueue::Outcome LogQueue::push(std::string_view text) {
    if (!entries_.empty() && !entries_.back().dropped && entries_.back().text == text) {
        ++entries_.back().count;
        return Outcome::Coalesced;
    }
    if (!dropping_ && (lines_ + 1 > limits_.lines || bytes_ + text.size() > limits_.bytes)) {
        dropping_ = true;
    }
    if (dropping_) {
        if (entries_.empty() || !entries_.back().dropped) {
            entries_.push_back(Entry{{}, 0, true});
        }
        ++entries_.back().count;
        return Outcome::Dropped;
    }
    entries_.push_back(Entry{std::string(text), 1, false});
    ++lines_;
    bytes_ += text.size();
    return Outcome::Queued;
}

std::optional<std::string> LogQueue::take() {
    if (entries_.empty()) {
        return std::nullopt;
    }
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    std::string text;
    if (entry.dropped) {
        text = dropLine(entry.count);
    } else {
        --lines_;
        bytes_ -= entry.text.size();
        text = std::move(entry.text);
        if (entry.count > 1) {
            if (!text.ends_with('\n')) {
                text += '\n';
            }
            text += repeatLine(entry.count);
        }
    }
    if (dropping_ && lines_ <= limits_.lines / 2 && bytes_ <= limits_.bytes / 2) {
        dropping_ = false;
    }
    return text;
}

LogChannel::LogChannel(int fd, LogQueueLimits limits) : fd_(fd), queue_(limits) {}

LogChannel::~LogChannel() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LogChannel::start() {
    // Every signal blocked from the thread's first instruction on: blocked
    // here around its start, since a new thread takes its mask from its maker.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { serve(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void LogChannel::post(std::string_view text) noexcept {
    if (text.empty()) {
        return;
    }
    try {
        {
            const std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                start();
            }
            queue_.push(text);
        }
        wake_.notify_one();
    } catch (...) {
        // No thread or no memory for the queue: the line is written here
        // rather than lost, as a log without a channel would.
        writeWhole(fd_, text);
    }
}

bool LogChannel::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

// The writer: takes the oldest line under the lock and writes it without,
// so that post() never waits on a write.
void LogChannel::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (ending_) {
            return;
        }
        const std::optional<std::string> text = queue_.take();
        writing_ = true;
        lock.unlock();
        writeWhole(fd_, *text);
        lock.lock();
        writing_ = false;
        written_.notify_all();
    }
}

LogChannel &standardErrorLog() {
    static LogChannel *const channel = [] {
        auto *made = new LogChannel(STDERR_FILENO);
        // A normal exit (main's return, exit()) gives the log its bounded time.
        std::atexit([] { standardErrorLog().flush(kLogExitLimit); });
        return made;
    }();
    return *channel;
}

namespace {

// The text a thread has written on std::cerr since its last whole line.
std::string &unfinishedErrorText() {
    thread_local std::string text;
    return text;
}

void postFinishedLines(std::string &text) {
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos) {
        return;
    }
    // Each line apart, so that a repeated one is counted as such.
    std::size_t start = 0;
    while (start <= end) {
        const std::size_t newline = text.find('\n', start);
        standardErrorLog().post(std::string_view(text).substr(start, newline + 1 - start));
        start = newline + 1;
    }
    text.erase(0, end + 1);
}

}  // namespace

ErrorStreamThroughLog::Buffer::int_type ErrorStreamThroughLog::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    std::string &text = unfinishedErrorText();
    text += traits_type::to_char_type(c);
    postFinishedLines(text);
    return c;
}

std::streamsize ErrorStreamThroughLog::Buffer::xsputn(const char *text, std::streamsize size) {
    std::string &unfinished = unfinishedErrorText();
    unfinished.append(text, static_cast<std::size_t>(size));
    postFinishedLines(unfinished);
    return size;
}

int ErrorStreamThroughLog::Buffer::sync() {
    std::string &text = unfinishedErrorText();
    standardErrorLog().post(text);
    text.clear();
    return 0;
}

ErrorStreamThroughLog::ErrorStreamThroughLog()
    : previous_(std::cerr.rdbuf(&buffer_)), flags_(std::cerr.flags()) {
    // Only a whole line or an explicit flush goes on: with every insertion
    // flushed, a line would reach the log in pieces.
    std::cerr.unsetf(std::ios_base::unitbuf);
}

ErrorStreamThroughLog::~ErrorStreamThroughLog() {
    std::cerr.flush();
    std::cerr.rdbuf(previous_);
    std::cerr.flags(flags_);
}

}  // namespace elo::runtime
