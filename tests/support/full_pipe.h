// A log nobody reads: a pipe of one page, filled before the test hands its
// write end to what logs, and read only when the test says so.
#ifndef ELO_TESTS_SUPPORT_FULL_PIPE_H
#define ELO_TESTS_SUPPORT_FULL_PIPE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace elo::testing {

class FullPipe {
public:
    // Full, its write end blocking again (as a log's pipe is), so that a
    // writer that waits on it waits until the test reads.
    FullPipe();
    ~FullPipe();
    FullPipe(const FullPipe &) = delete;
    FullPipe &operator=(const FullPipe &) = delete;

    int writeEnd() const { return fds_[1]; }
    // Closes this process's write end (after a child took its copy), so that
    // the pipe ends when the child does.
    void closeWriteEnd();

    // Reads until `done()` holds after a read round, the pipe ends, or the
    // timeout passes: the text written after the filler (the filler itself is
    // checked and left out).
    std::string readUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    // Reads to the pipe's end (every write end closed), within the timeout.
    std::string readToEnd(std::chrono::milliseconds timeout);

private:
    int fds_[2] = {-1, -1};
    std::size_t fillerLeft_ = 0;
    bool ended_ = false;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_FULL_PIPE_H
