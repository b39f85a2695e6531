// Standard input as a stream that a stop request ends: the read waits on the
// input and on a stop descriptor together, so a prompt that waits for Enter
// still ends at SIGINT or SIGTERM, whichever thread the signal reached.
#ifndef ELO_RUNTIME_STOP_AWARE_INPUT_H
#define ELO_RUNTIME_STOP_AWARE_INPUT_H

#include <array>
#include <streambuf>

namespace elo::runtime {

class StopAwareInput : public std::streambuf {
public:
    // Reads `fd`; once `stopFd` is readable the stream is at its end. A stop
    // descriptor of -1 is never readable.
    StopAwareInput(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

protected:
    int_type underflow() override;

private:
    int fd_;
    int stopFd_;
    std::array<char, 256> buffer_{};
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_STOP_AWARE_INPUT_H
