// Runs a program as a child with its standard output and error on pipes, and
// waits for it with bounded timeouts only.
#ifndef ELO_TESTS_SUPPORT_CHILD_PROCESS_H
#define ELO_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace elo::testing {

struct ChildResult {
    int exitCode = -1;   // -1 when the child did not exit normally
    int termSignal = 0;  // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Who a child runs as: root passes every file mode, so a device without
// permission needs an unprivileged child.
struct Credentials {
    uid_t uid;
    gid_t gid;
};

// The unprivileged user and group of Debian ("nobody", "nogroup").
inline constexpr Credentials kNobody{65534, 65534};

class Child {
public:
    // Starts `program` with `args` (not counting argv[0]) and default signal
    // handling; stdin is the file at `stdinPath`, /dev/null unless given; as
    // `user` when given, with no supplementary groups.
    static std::unique_ptr<Child> spawn(const std::string &program, const std::vector<std::string> &args,
                                        const std::string &stdinPath = "/dev/null",
                                        std::optional<Credentials> user = std::nullopt);
    // The same, with the child's standard error on `errFd` (a pipe the test
    // holds, filled and left unread: a log nobody drains) instead of a pipe
    // of its own; the result then carries no err.
    static std::unique_ptr<Child> spawnWithErrorOn(const std::string &program,
                                                   const std::vector<std::string> &args, int errFd);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Collects output until `ready(out, err)` holds, the child's output ends,
    // or the timeout passes. Returns whether `ready` held.
    bool waitFor(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                 std::chrono::milliseconds timeout);
    // The first line of standard output once it is whole (elo-sim's device
    // path), without its newline; "" if none came within the timeout.
    std::string firstLine(std::chrono::milliseconds timeout);
    void sendSignal(int signalNumber) const;
    // Blocks until the child is stopped (after SIGSTOP), or the timeout.
    bool waitStopped(std::chrono::milliseconds timeout) const;
    // Collects the rest of the output and the exit status; a child still
    // running at the timeout is killed and the result says timedOut.
    ChildResult finish(std::chrono::milliseconds timeout);

private:
    // spawn(), with the child's standard error on givenErrFd when it is not -1.
    static std::unique_ptr<Child> start(const std::string &program, const std::vector<std::string> &args,
                                        const std::string &stdinPath, std::optional<Credentials> user,
                                        int givenErrFd);
    Child(pid_t pid, int outFd, int errFd, int pidFd)
        : pid_(pid), outFd_(outFd), errFd_(errFd), pidFd_(pidFd) {}
    // One poll round; false once both pipes are at their end.
    bool pump(int timeoutMs);
    pid_t pid_;
    int outFd_;
    int errFd_;
    int pidFd_;
    bool reaped_ = false;
    ChildResult result_;
};

// Runs the program to its end within `timeout`.
ChildResult runChild(const std::string &program, const std::vector<std::string> &args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30),
                     const std::string &stdinPath = "/dev/null");

// The lines of a text, without their newlines.
std::vector<std::string> splitLines(const std::string &text);

// A directory of its own under the temporary directory, removed with all it
// holds at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_CHILD_PROCESS_H
