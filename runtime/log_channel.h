// The log's way to standard error, off every thread that logs: a line is put
// in a bounded queue and a writer thread of its own writes it, so that a log
// nobody reads (a full pipe, a stuck journal) never holds up the touch path.
//
//   LogQueue    pure: the lines waiting, in order; a line that repeats the
//               one before it while it still waits is counted, not queued
//               again; a line that finds the queue full is dropped, and the
//               drops are counted into one line of their own at that place.
//   LogChannel  the queue and its writer thread over one descriptor.
#ifndef ELO_RUNTIME_LOG_CHANNEL_H
#define ELO_RUNTIME_LOG_CHANNEL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

namespace elo::runtime {

// How much waits at most: enough for every burst of an ordinary run (a
// handshake's lines, a reconnect's), little enough to hold in memory forever.
struct LogQueueLimits {
    std::size_t lines = 512;
    std::size_t bytes = 64 * 1024;
};

class LogQueue {
public:
    explicit LogQueue(LogQueueLimits limits = {}) : limits_(limits) {}

    enum class Outcome { Queued, Coalesced, Dropped };
    // Puts `text` (one message, its newline included) behind the others.
    Outcome push(std::string_view text);

    // The text to write for the oldest entry, and takes it out: the message
    // itself, followed, when it came more than once in a row, by a line that
    // counts it ("elo-runtime: the line above came 3 times in a row"); for a
    // place where lines were dropped, one line that says how many
    // ("elo-runtime: 12 notices dropped while the log was blocked").
    // nullopt when nothing waits.
    std::optional<std::string> take();

    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::string text;    // empty for a place of drops
        uint64_t count = 1;  // the times it came in a row, or the lines dropped there
        bool dropped = false;
    };

    const LogQueueLimits limits_;
    std::deque<Entry> entries_;
    std::size_t lines_ = 0;  // messages waiting (places of drops not counted)
    std::size_t bytes_ = 0;  // their text
    // Set when a message found the queue full: every message after it is
    // dropped too, until the writer has taken the queue down to half, so that
    // the log says one count per blocked spell rather than a line here and
    // there between drops.
    bool dropping_ = false;
};

// A queue of lines for one descriptor and the thread that writes them. The
// thread starts with the first line posted and lives as long as the channel;
// it holds every signal blocked, so that no signal of the process is taken by
// a thread that may sit in a write.
class LogChannel {
public:
    explicit LogChannel(int fd, LogQueueLimits limits = {});
    // Ends the thread after the line it writes now; what still waits is lost.
    // Waits for a write that does not end: destroy a channel only once its
    // descriptor is drained or closed (the process's own channel is never
    // destroyed; see standardErrorLog()).
    ~LogChannel();
    LogChannel(const LogChannel &) = delete;
    LogChannel &operator=(const LogChannel &) = delete;

    // Puts `text` in the queue and returns at once; never waits on the writer.
    void post(std::string_view text) noexcept;

    // Waits until every line posted before it is written, at most `limit`.
    // False when the limit passed first (the descriptor does not take them).
    bool flush(std::chrono::milliseconds limit);

private:
    void start();
    void serve();

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;     // the writer: a line came, or the end
    std::condition_variable written_;  // flush(): the writer finished a line
    LogQueue queue_;
    bool writing_ = false;  // the writer holds a line it took
    bool ending_ = false;
    std::thread thread_;
};

// The process's channel to standard error, made at its first use and never
// destroyed: a thread that logs while the program exits still finds it, and
// the exit does not wait on a writer stuck in a full pipe.
LogChannel &standardErrorLog();

// How long a normal exit (from main, or exit()) waits for the log to take the
// lines still queued, once the channel has been used. Past it the program
// exits without them: a log that takes nothing would otherwise hold the exit
// (and a stop) forever.
inline constexpr std::chrono::milliseconds kLogExitLimit{300};

// Sends what a program writes on std::cerr through standardErrorLog() while
// it lives, each thread's text a line at a time (and what stands at a flush,
// a prompt), so that those lines keep their place among the log's; at its end
// std::cerr writes straight again (the log is given kLogExitLimit at the exit
// that follows). Make one, in main, before any thread writes on std::cerr.
class ErrorStreamThroughLog {
public:
    ErrorStreamThroughLog();
    ~ErrorStreamThroughLog();
    ErrorStreamThroughLog(const ErrorStreamThroughLog &) = delete;
    ErrorStreamThroughLog &operator=(const ErrorStreamThroughLog &) = delete;

private:
    class Buffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char *text, std::streamsize size) override;
        int sync() override;
    };
    Buffer buffer_;
    std::streambuf *previous_;
    std::ios_base::fmtflags flags_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_LOG_CHANNEL_H
