#include "stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace elo::runtime {
namespace {

std::atomic<int> gReadEnd{-1};
std::atomic<int> gWriteEnd{-1};
// Read by every thread that waits (the run loop's, the prompt's), written by
// the handler on whichever thread the signal reached: an atomic, which a
// lock-free one may be in a handler, not a volatile sig_atomic_t, which is
// only safe within one thread.
std::atomic<int> gReceived{0};
// The run's request a SIGHUP makes: a handler is given no argument, so the one ReloadSignal that
// lives says here where its signal goes; null while none does.
std::atomic<ReloadRequest *> gReloadTarget{nullptr};
static_assert(std::atomic<ReloadRequest *>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Records the stop and makes the pipe readable. Safe in a signal handler.
void noteStop(int signalNumber) {
    gReceived.store(signalNumber);
    const char mark = 's';
    // The pipe is non-blocking: a full pipe is already readable, which is all
    // that matters.
    [[maybe_unused]] const ssize_t ignored = ::write(gWriteEnd.load(), &mark, 1);
}

void onStopSignal(int signalNumber) {
    const int savedErrno = errno;
    noteStop(signalNumber);
    errno = savedErrno;
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The stop signals' own thread: it takes them synchronously, so a stop never
// depends on the moment a handler runs in a thread about to wait. Every
// thread started after the install inherits the block; one started before
// still runs the handler, to the same effect.
void *takeStopSignals(void *) {
    const sigset_t set = stopSignalSet();
    for (;;) {
        int signalNumber = 0;
        if (::sigwait(&set, &signalNumber) == 0) {
            noteStop(signalNumber);
        }
    }
}

// Blocks the stop signals in the calling thread and starts their own thread.
// Returns false, with nothing blocked, if that thread cannot start: the
// handler then takes them as before.
bool startSignalThread() {
    const sigset_t set = stopSignalSet();
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) {
        return false;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (::pthread_attr_init(&attributes) == 0) {
        started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  ::pthread_create(&thread, &attributes, takeStopSignals, nullptr) == 0;
        ::pthread_attr_destroy(&attributes);
    }
    if (!started) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return started;
}

}  // namespace

bool installStopSignals(std::string *error) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (gReadEnd.load() >= 0) {
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return false;
    }
    gWriteEnd.store(ends[1]);
    gReadEnd.store(ends[0]);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR and look again
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            *error = std::string("cannot install the stop signal handler: ") + std::strerror(errno);
            return false;
        }
    }
    startSignalThread();
    return true;
}

namespace {

void onReloadSignal(int) {
    if (ReloadRequest *request = gReloadTarget.load()) {
        request->request();
    }
}

}  // namespace

bool ReloadSignal::install(std::string *error) {
    gReloadTarget.store(&request_);
    struct sigaction action {};
    action.sa_handler = onReloadSignal;
    sigemptyset(&action.sa_mask);
    // A reload only sets a flag: a blocked call goes on rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGHUP, &action, nullptr) != 0) {
        gReloadTarget.store(nullptr);
        *error = std::string("cannot install the reload signal handler: ") + std::strerror(errno);
        return false;
    }
    return true;
}

ReloadSignal::~ReloadSignal() {
    ReloadRequest *mine = &request_;
    gReloadTarget.compare_exchange_strong(mine, nullptr);
}

int stopSignalDescriptor() {
    return gReadEnd.load();
}

int receivedStopSignal() {
    return gReceived.load();
}

}  // namespace elo::runtime
