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

// SIGHUP as a request to read the settings again (systemctl reload), instead
// of its default end of the process. The handler only records it, with
// SA_RESTART: a blocked call goes on as if no signal had come. On failure
// returns false and sets *error.
bool installReloadSignal(std::string *error);

// The same request as a SIGHUP's, made by the program itself (a reader of the
// touch feed asking for it): takeReloadRequest() then reports it. Safe from any
// thread and from a signal handler.
void requestReload();

// Whether a SIGHUP or requestReload() came since the last call, and forgets it.
bool takeReloadRequest();

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_STOP_SIGNALS_H
