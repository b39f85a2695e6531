// SIGINT and SIGTERM as a stop request for every device of the process.
//
// A stop only records the signal and writes one byte into a self-pipe that is
// never drained, so once a signal has come the pipe's read end stays readable:
// every poll that includes it wakes at once, and every later wait of the run
// loop, the port's read and dovDelay ends promptly.
//
// The signals are taken by a thread of their own, with sigwait, and blocked in
// the thread that installs them and every thread it starts afterwards. A
// handler that runs while its thread is just about to poll may be held back
// (ThreadSanitizer's runtime holds handlers until its next call); a signal
// taken synchronously cannot be. The handler stays for threads that were
// already running at the install.
#ifndef ELO_RUNTIME_STOP_SIGNALS_H
#define ELO_RUNTIME_STOP_SIGNALS_H

#include <atomic>
#include <string>

namespace elo::runtime {

// Installs the handlers and starts the signals' thread (once per process;
// later calls do nothing). Call it from the main thread before it starts
// threads of its own, so that they inherit the block. On failure returns false
// and sets *error.
bool installStopSignals(std::string *error);

// The self-pipe's read end, or -1 while no handler is installed.
int stopSignalDescriptor();

// The stop signal that came (SIGINT or SIGTERM), or 0.
int receivedStopSignal();

// A request to read the settings again, owned by the run that acts on it: a SIGHUP (through a
// ReloadSignal) or a reader of the touch feed makes it, and the run takes it up before its next
// touch, once for all the requests made since its last look. Safe from any thread and from a signal
// handler.
class ReloadRequest {
public:
    void request() { requested_.store(true); }
    // Whether a request came since the last call, and forgets it.
    bool take() { return requested_.exchange(false); }

private:
    std::atomic<bool> requested_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// SIGHUP as a request on one run's ReloadRequest (systemctl reload), instead of its default end
// of the process, for as long as this lives. The handler only records it, with SA_RESTART: a
// blocked call goes on as if no signal had come. Once this is gone, a SIGHUP is a request that no
// run takes; the request must outlive it.
class ReloadSignal {
public:
    explicit ReloadSignal(ReloadRequest &request) : request_(request) {}
    ~ReloadSignal();
    ReloadSignal(const ReloadSignal &) = delete;
    ReloadSignal &operator=(const ReloadSignal &) = delete;

    // Installs the handler and points it at the request. On failure returns false and sets *error.
    bool install(std::string *error);

private:
    ReloadRequest &request_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_STOP_SIGNALS_H
