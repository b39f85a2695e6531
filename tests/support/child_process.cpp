/*
 * Forks a program, gathers what it prints through non-inherited pipe ends, and reaps it through a
 * pidfd. The waiting calls share one accumulating result: waitFor and firstLine add to it through
 * pump, and finish drains what is left, reaps the child and returns the whole. finish belongs
 * last, because it gives the pid back to the system. A child dropped without it is killed and
 * reaped by the destructor.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// execve hands this on, so a setenv made in the test before spawning reaches the child.
extern char **environ;

namespace elo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, because poll takes a negative timeout as "wait for ever". Fractions are cut off:
// 1.5 ms left gives 1, and 0.4 ms gives 0, a poll that returns at once.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The exit code of a child that could not become the program (127, as a shell says).
constexpr int kCannotExec = 127;

// Between fork and exec only async-signal-safe calls: the test process has
// threads. The child starts with default handlers and nothing blocked,
// whatever the test runner has set.
[[noreturn]] void becomeProgram(const char *program, char *const *argv, const char *stdinPath, int outFd,
                                int errFd, const std::optional<Credentials> &user) {
    // The pipes are close-on-exec, but dup2 clears that flag on its copies, so the program keeps
    // 0, 1 and 2 while the originals close at exec.
    const int input = ::open(stdinPath, O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(errFd, STDERR_FILENO) < 0) {
        ::_exit(kCannotExec);
    }
    // exec resets caught signals by itself but leaves ignored ones ignored, and it keeps the
    // signal mask; both have to be undone by hand.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGPIPE}) {
        ::sigaction(signalNumber, &defaults, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The group first: once the user is dropped, the group can no longer change.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
        ::_exit(kCannotExec);
    }
    ::execve(program, argv, environ);
    ::_exit(kCannotExec);
}

}  // namespace

std::unique_ptr<Child> Child::spawn(const std::string &program, const std::vector<std::string> &args,
                                    const std::string &stdinPath, std::optional<Credentials> user) {
    return start(program, args, stdinPath, user, -1);
}

std::unique_ptr<Child> Child::spawnWithErrorOn(const std::string &program,
                                               const std::vector<std::string> &args, int errFd) {
    return start(program, args, "/dev/null", std::nullopt, errFd);
}

std::unique_ptr<Child> Child::start(const std::string &program, const std::vector<std::string> &args,
                                    const std::string &stdinPath, std::optional<Credentials> user,
                                    int givenErrFd) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps a child started meanwhile by another thread from holding a write end
    // across its exec, which would delay the end of file here. With a given error descriptor
    // errPipe stays {-1, -1}, which pump takes for a stream already ended.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || (givenErrFd < 0 && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    const int childErrFd = givenErrFd < 0 ? errPipe[1] : givenErrFd;
    // Built before the fork, since allocating is not async-signal-safe. The pointers borrow from
    // program and args, which outlive the exec.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        becomeProgram(program.c_str(), argv.data(), stdinPath.c_str(), outPipe[1], childErrFd, user);
    }
    ::close(outPipe[1]);
    // The parent's write ends must go, or read would not report end of file when the child exits.
    // A given descriptor is the caller's and stays open.
    if (givenErrFd < 0) {
        ::close(errPipe[1]);
    }
    // The pidfd turns readable when the child exits, which lets finish wait for the exit with a
    // timeout, as waitpid cannot. A child that has already exited still has its pid, as nobody has
    // reaped it yet.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) {
        throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    }
    return std::unique_ptr<Child>(new Child(pid, outPipe[0], errPipe[0], pidFd));
}

Child::~Child() {
    // After reaping, the pid may belong to another process, so it must not be signalled again.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {outFd_, errFd_, pidFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// True also after a timeout or an interrupted poll, so callers check the clock themselves.
bool Child::pump(int timeoutMs) {
    std::array<pollfd, 2> fds = {{{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}}};
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) {
        return true;
    }
    char buffer[4096];
    const std::array<std::pair<int *, std::string *>, 2> sinks = {
        {{&outFd_, &result_.out}, {&errFd_, &result_.err}}};
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // poll skips negative descriptors and leaves their revents at 0, so an ended stream is
        // passed over. A hang-up without data also sets revents; the read then returns 0 and the
        // stream is closed.
        if (fds[i].revents == 0) {
            continue;
        }
        // At most 4096 bytes per stream and round: 10000 waiting bytes take three rounds. An
        // interrupted read leaves the stream open for the next one.
        const ssize_t n = ::read(*sinks[i].first, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i].second->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*sinks[i].first);
            *sinks[i].first = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Child::waitFor(const std::function<bool(const std::string &, const std::string &)> &ready,
                    std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Tested before any polling, against all output since the start, so text collected by an
    // earlier wait counts too.
    while (!ready(result_.out, result_.err)) {
        if (Clock::now() >= deadline || !pump(remainingMs(deadline))) {
            return ready(result_.out, result_.err);
        }
    }
    return true;
}

std::string Child::firstLine(std::chrono::milliseconds timeout) {
    if (!waitFor(
            [](const std::string &out, const std::string &) { return out.find('\n') != std::string::npos; },
            timeout)) {
        return "";
    }
    return result_.out.substr(0, result_.out.find('\n'));
}

bool Child::waitStopped(std::chrono::milliseconds timeout) const {
    // A stop wakes no descriptor: look at the child's state every
    // millisecond until it is stopped, or the time is up.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the stop to be reported again. With WNOHANG waitid also returns 0 when
        // nothing has happened, and only si_pid, zeroed beforehand, tells the two apart.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        ::poll(nullptr, 0, 1);
    }
}

void Child::sendSignal(int signalNumber) const {
    ::kill(pid_, signalNumber);
}

ChildResult Child::finish(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Drained before waiting for the exit, since a child blocked on a full pipe would not exit. If
    // a grandchild holds the pipes open, this uses up the whole timeout, but the 0 ms poll below
    // still sees that the child has exited and timedOut stays false.
    while (Clock::now() < deadline && pump(remainingMs(deadline))) {
    }
    pollfd exited{pidFd_, POLLIN, 0};
    if (::poll(&exited, 1, remainingMs(deadline)) <= 0) {
        result_.timedOut = true;
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // A child killed at the timeout has exitCode -1 and termSignal 9; one that could not be
    // executed has exitCode 127.
    if (WIFEXITED(status)) {
        result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.termSignal = WTERMSIG(status);
    }
    return result_;
}

ChildResult runChild(const std::string &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds timeout, const std::string &stdinPath) {
    return Child::spawn(program, args, stdinPath)->finish(timeout);
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final newline starts no
    // further line.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own to change.
    std::string pattern = (std::filesystem::temp_directory_path() / "elo-tool-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const {
    return (std::filesystem::path(path_) / name).string();
}

}  // namespace elo::testing
