/*
 * Starts a program with its own environment, directory, log and an optional descriptor 3, and
 * turns its end into an exit code. startProgram returns at once with a pid that the caller must
 * pass to awaitProgram, which reaps it; runProgram does both. A failed fork passes through as a
 * negative pid and comes out as -1.
 */
#include "display/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace elo::testing {

pid_t startProgram(const ServerProgram &program) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    if (program.readyFd >= 0) {
        ::dup2(program.readyFd, 3);  // dup2 clears close-on-exec on the copy
    }
    // Opened after descriptor 3 is filled: open takes the lowest free number and might otherwise
    // land on 3 and be overwritten.
    const int null = ::open("/dev/null", O_RDWR);
    const int out =
        program.log.empty() ? -1 : ::open(program.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
    ::dup2(out >= 0 ? out : null, STDERR_FILENO);
    for (const std::string &name : program.unset) {
        ::unsetenv(name.c_str());
    }
    // Set after the unsetting, so a name in both lists ends up set. The split is at the first '=':
    // "A=b=c" sets A to "b=c".
    for (const std::string &setting : program.environment) {
        const std::size_t equals = setting.find('=');
        ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    // The log is already open, so a relative log path counts from the parent's directory, but a
    // relative program path from cwd.
    if (!program.cwd.empty() && ::chdir(program.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    // args includes the program itself as its first entry, a path, as execv does not search PATH.
    std::vector<char *> argv;
    for (const std::string &arg : program.args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int awaitProgram(pid_t pid, int timeoutMs) {
    if (pid < 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    if (pidFd >= 0) {
        pollfd fd{pidFd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
            ::kill(pid, SIGKILL);
        }
        ::close(pidFd);
    }
    // A program that was killed, here or elsewhere, gives -1; 126 means cwd could not be entered,
    // 127 that the exec failed.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int runProgram(const ServerProgram &program, int timeoutMs) {
    return awaitProgram(startProgram(program), timeoutMs);
}

}  // namespace elo::testing
