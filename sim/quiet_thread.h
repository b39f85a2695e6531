// A thread that takes no signal: every signal is blocked in it from its first instruction (a
// thread starts with the mask of the one that makes it), so the signals stay with the threads of
// whoever runs the simulator, whatever those do with them.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace elo::sim {

template <typename Body>
std::thread startQuietThread(Body &&body) {
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::forward<Body>(body));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace elo::sim
