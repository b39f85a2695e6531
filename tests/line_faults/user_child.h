// A child process for the faults that tests/runtime/child_process.h cannot
// stage: one that runs as another user (root passes every file mode, so a
// device without permission needs an unprivileged tool), and one that the
// test holds stopped while bytes pile up on its line. Its output and exit
// status come back as a ChildResult, waited for with bounded timeouts only.
#ifndef ELO_TESTS_LINE_FAULTS_USER_CHILD_H
#define ELO_TESTS_LINE_FAULTS_USER_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace elo::testing {

struct Credentials {
    uid_t uid;
    gid_t gid;
};

// The unprivileged user and group of Debian ("nobody", "nogroup").
inline constexpr Credentials kNobody{65534, 65534};

class UserChild {
public:
    // Starts `program` with `args` (not counting argv[0]), stdin /dev/null,
    // default signal handling; as `user` when given, with no extra groups.
    static std::unique_ptr<UserChild> spawn(const std::string &program, const std::vector<std::string> &args,
                                            std::optional<Credentials> user = std::nullopt);
    ~UserChild();
    UserChild(const UserChild &) = delete;
    UserChild &operator=(const UserChild &) = delete;

    // Collects output until `ready(out, err)` holds, the output ends, or the
    // timeout passes. Returns whether `ready` held.
    bool waitFor(const std::function<bool(const std::string &out, const std::string &err)> &ready,
                 std::chrono::milliseconds timeout);
    void sendSignal(int signalNumber) const;
    // Blocks until the child is stopped (after SIGSTOP), or the timeout.
    bool waitStopped(std::chrono::milliseconds timeout) const;
    // Collects the rest of the output and the exit status; a child still
    // running at the timeout is killed and the result says timedOut.
    ChildResult finish(std::chrono::milliseconds timeout);
    // When finish() saw the child gone.
    std::chrono::steady_clock::time_point endedAt() const { return endedAt_; }

private:
    UserChild(pid_t pid, int outFd, int errFd, int pidFd)
        : pid_(pid), outFd_(outFd), errFd_(errFd), pidFd_(pidFd) {}
    bool pump(int timeoutMs);
    pid_t pid_;
    int outFd_;
    int errFd_;
    int pidFd_;
    bool reaped_ = false;
    std::chrono::steady_clock::time_point endedAt_{};
    ChildResult result_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_LINE_FAULTS_USER_CHILD_H
