// The host's end of a simulated controller's line, as a test drives it by
// hand: the device opened raw, commands written, replies and reports read
// with bounded waits.
#ifndef ELO_TESTS_SIM_HOST_END_H
#define ELO_TESTS_SIM_HOST_END_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace elo::testing {

using Bytes = std::vector<uint8_t>;

// A command packet built by the driver's own checksum rule.
Bytes hostPacket(std::initializer_list<uint8_t> body);
inline const Bytes kAcknowledgeRequest = hostPacket({'a', 0, 0, 0, 0, 0, 0, 0});
inline const Bytes kReset = hostPacket({'R', 0, 0, 0, 0, 0, 0, 0});
inline const Bytes kModeCommand = hostPacket({'M', 0, 7, 0, 0, 0, 0, 0});
inline const Bytes kEmulateCommand = hostPacket({'E', '1', '4', 0, 0, 0, 0, 0});

class HostEnd {
public:
    // Opens `path` as the runtime does; `raw` also sets the line raw 9600 8N1.
    explicit HostEnd(std::string path, bool raw = true);
    ~HostEnd();
    HostEnd(const HostEnd &) = delete;
    HostEnd &operator=(const HostEnd &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Closes the device and opens it again, as eloConfig's disable and the
    // run loop's enable do.
    bool reopen();
    void close();

    // Writes all of `bytes`; false if the line refused them.
    bool write(const Bytes &bytes);
    // Reads until `count` bytes came, the line hung up or `timeout` passed;
    // returns what came. Each read's bytes are appended to runs().
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True if a byte (or a hang-up) arrives within `window`.
    bool readableWithin(std::chrono::milliseconds window);
    // Waits, bounded, for the hang-up; returns the poll events seen then.
    short waitHangup(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::vector<Bytes> &runs() const { return runs_; }
    void forgetRuns() { runs_.clear(); }

private:
    bool open();
    std::string path_;
    bool raw_;
    int fd_ = -1;
    std::vector<Bytes> runs_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SIM_HOST_END_H
