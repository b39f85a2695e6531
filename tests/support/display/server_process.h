// The display servers' own processes and their helpers (xrandr, the screenshooter): a program
// forked and run with its output on a log or thrown away, and a bounded wait on its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace elo::testing {

struct ServerProgram {
    std::vector<std::string> args{};         // the program's path first
    std::vector<std::string> environment{};  // NAME=value, added to this process's own
    std::vector<std::string> unset{};        // names taken out of this process's environment
    std::string cwd{};                       // where it runs; "" for this process's directory
    std::string log{};                       // its standard output and error; "" to throw them away
    int readyFd = -1;                        // given to it as its descriptor 3 (-displayfd), -1 for none
};

// Forks and runs the program, its standard input /dev/null; its pid, or -1 when the fork fails.
pid_t startProgram(const ServerProgram &program);

// Waits up to `timeoutMs` for the child to end, killing it at the timeout; its exit status, or -1
// when it was killed or ended by a signal.
int awaitProgram(pid_t pid, int timeoutMs);

// Runs the program to its end (within `timeoutMs`); its exit status, or -1.
int runProgram(const ServerProgram &program, int timeoutMs);

}  // namespace elo::testing
