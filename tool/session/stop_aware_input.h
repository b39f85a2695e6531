// Standard input as a stream that a stop request ends: the read waits on the
// input and on a stop descriptor together, so a prompt that waits for Enter
// still ends at SIGINT or SIGTERM, whichever thread the signal reached.
#ifndef ELO_TOOL_STOP_AWARE_INPUT_H
#define ELO_TOOL_STOP_AWARE_INPUT_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <streambuf>

namespace elo::tool {

class StopAwareInput : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 256;

    // Reads `fd`; once `stopFd` is readable the stream is at its end. A stop
    // descriptor of -1 is never readable. Each read takes at most `readSize`
    // bytes (1 to kBufferSize): 1 leaves what follows a line on the
    // descriptor, for a reader after this one.
    StopAwareInput(int fd, int stopFd, std::size_t readSize = kBufferSize)
        : fd_(fd), stopFd_(stopFd), readSize_(std::clamp<std::size_t>(readSize, 1, kBufferSize)) {}

protected:
    int_type underflow() override;

private:
    int fd_;
    int stopFd_;
    std::size_t readSize_;
    std::array<char, kBufferSize> buffer_{};
};

}  // namespace elo::tool

#endif  // ELO_TOOL_STOP_AWARE_INPUT_H
