// What the tests of the built elo-touch share: the touches a gesture must
// give, reading them back from the tool's JSON lines, the tool's messages
// apart from its trace, and a by-id style link to a controller that can be
// pointed elsewhere, as a replugged adapter's name is.
#ifndef ELO_TESTS_SUPPORT_TOOL_CHECKS_H
#define ELO_TESTS_SUPPORT_TOOL_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "simulator.h"

namespace elo::testing {

struct Touch {
    uint16_t x, y;
    bool touching;
    friend bool operator==(const Touch &, const Touch &) = default;
};
std::ostream &operator<<(std::ostream &out, const Touch &touch);

// The touches of a gesture's reports as the driver gives them: y turned over
// within 4096, contact while status bit 2 is clear; the first `limit` only.
std::vector<Touch> gestureTouches(sim::Gesture gesture, std::size_t limit = SIZE_MAX);

// One object per line of elo-touch --json: its touch and its t_ms.
struct JsonLine {
    Touch touch;
    double millis;
};
std::vector<JsonLine> jsonLines(const std::string &out);
std::vector<Touch> touchesOfJsonLines(const std::string &out);

// The lines of standard error that are not trace lines ('[' first).
std::vector<std::string> messageLines(const std::string &err);

// The arguments one after another, for a failure message.
std::string joinedArgs(const std::vector<std::string> &args);

// How often `word` stands in `text`.
std::size_t countOf(const std::string &text, const std::string &word);

// A /dev/serial/by-id style link to the current controller's tty: the
// controller can go away and another come back under the same name, as a
// replugged adapter does, though a pty's own path never comes back.
class ControllerLink {
public:
    // The link at `path`; it points nowhere until pointAt().
    explicit ControllerLink(std::string path) : path_(path), next_(std::move(path) + ".new") {}
    // Atomically: the tool never sees no link at all.
    void pointAt(const std::string &target) const;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string next_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_TOOL_CHECKS_H
