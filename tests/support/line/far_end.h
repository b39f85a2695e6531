// The far end of a line that fails: a controller of the tests' own on a
// pseudo-terminal, which answers the handshake as a controller does and then
// goes wrong on cue.
//
// It answers 'a', 'M' and 'E' with an acknowledge and 'R' with nothing, each
// as soon as the command's last byte has come. The host's side of its line
// starts in the kernel's default settings (line editing, echo on), as a
// freshly plugged adapter's does: whatever the host's terminal echoes before
// the host has made it raw comes back here and is counted as received. The script can silence it from
// a given received byte on, or take the line away (close the pseudo-terminal's
// master, which hangs up the host's side) after a given number of received
// bytes or right after its first reply. Once the handshake is done the test hands it the stream to put
// on the line, written flat out as fast as the terminal takes it, and may then
// hang up once the host has read every byte.
//
// A pseudo-terminal throws away what the host has not read yet when its far
// side closes, so every hang-up but the immediate one waits until the host
// has read everything sent: what was on the line before the fault is then
// the host's, and any report missing from its output was lost by the host.
#ifndef ELO_TESTS_LINE_FAULTS_FAR_END_H
#define ELO_TESTS_LINE_FAULTS_FAR_END_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace elo::testing {

// Command packets as the host sends them in a handshake that goes well:
//   bytes 1-10 'a', 11-20 'R', 21-30 'a', 31-40 'M', 41-50 'E'.
inline constexpr std::size_t kFirstAcknowledgeEnds = 10;
inline constexpr std::size_t kResetEnds = 20;
inline constexpr std::size_t kSecondAcknowledgeEnds = 30;
inline constexpr std::size_t kModeCommandEnds = 40;
inline constexpr std::size_t kEmulateCommandEnds = 50;

struct FarEndScript {
    // A command whose last byte is received byte number answeredUpTo or
    // earlier is answered; later ones are not.
    std::size_t answeredUpTo = SIZE_MAX;
    // After this many received bytes (the commands among them answered), the
    // line goes away once the host has read every reply.
    std::optional<std::size_t> hangUpAfterBytes;
    // The line goes away right after the first reply is written, read or not.
    bool hangUpAfterFirstReply = false;
    // Put on the line right behind the emulate command's acknowledge, flat
    // out: a controller that reports from its last acknowledge on, while the
    // host is still between the handshake and its run.
    std::vector<uint8_t> afterLastAcknowledge;
};

class FarEnd {
public:
    using Clock = std::chrono::steady_clock;

    // On failure returns nullptr and sets *error.
    static std::unique_ptr<FarEnd> start(const FarEndScript &script, std::string *error);
    ~FarEnd();
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    // The device path the host opens, e.g. /dev/pts/7.
    const std::string &devicePath() const;

    // Queues bytes for the line; they go out in order, flat out.
    void send(const std::vector<uint8_t> &bytes);
    // Takes the line away once everything queued is written and read.
    void hangUpWhenDrained();

    // Each blocks until its condition holds or the timeout; returns whether it holds.
    bool waitReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // Opens of the device path by anyone but the far end itself.
    bool waitOpens(std::size_t count, std::chrono::milliseconds timeout) const;
    // Everything queued has been written, and the host has read all of it.
    bool waitDrained(std::chrono::milliseconds timeout) const;
    bool waitHungUp(std::chrono::milliseconds timeout) const;
    // The host's side holds at least `count` bytes that it has not read.
    bool waitUnreadByHost(int count, std::chrono::milliseconds timeout) const;
    // The far end has read everything that was on its way to it when this was
    // called: what the host wrote and what its terminal echoed, once the
    // host's side has taken in the bytes it echoes (a read of the host's, or
    // a change of its settings, waits for that).
    bool waitSettled(std::chrono::milliseconds timeout) const;

    std::vector<uint8_t> received() const;
    std::size_t opens() const;
    // When the line went away, if it did.
    std::optional<Clock::time_point> hungUpAt() const;
    // Bytes the host's side holds unread (nullopt once hung up).
    std::optional<int> unreadByHost() const;
    // The terminal's exclusive-use flag (TIOCEXCL), as the host left it
    // (nullopt once hung up). A host that closed its port cleanly clears it.
    std::optional<bool> exclusive() const;

private:
    struct State;
    explicit FarEnd(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_LINE_FAULTS_FAR_END_H
