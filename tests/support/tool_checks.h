// What the tests of the built elo-touch and of the runtime share: the touches
// a gesture must give, reading them back from the tool's JSON lines, the
// tool's messages apart from its trace, the stop signals, a controller that
// keeps quiet, a line held the way a running tool holds it, the answers that
// take calibrate through every mark, an environment variable set for a while,
// and a by-id style link to a controller that can be pointed elsewhere, as a
// replugged adapter's name is.
#ifndef ELO_TESTS_SUPPORT_TOOL_CHECKS_H
#define ELO_TESTS_SUPPORT_TOOL_CHECKS_H

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "device.h"
#include "module_loader.h"
#include "simulator.h"
#include "tty_device.h"

namespace elo::testing {

// A touch as the tool prints it; signed, so that a test may compute the
// point it expects (4095 - x) in it.
struct Touch {
    int x, y;
    bool touching;
    friend bool operator==(const Touch &, const Touch &) = default;
};
std::ostream &operator<<(std::ostream &out, const Touch &touch);

// The touches of a gesture's reports as the driver gives them: y turned over
// within 4096, contact while status bit 2 is clear; the first `limit` only.
std::vector<Touch> gestureTouches(sim::Gesture gesture, std::size_t limit = SIZE_MAX);

// One object per line of elo-touch --json: its touch and its t_ms (which
// must be a number); a line that is no event object fails the test.
struct JsonLine {
    Touch touch;
    double millis;
};
std::vector<JsonLine> jsonLines(const std::string &out);
std::vector<Touch> touchesOfJson(const std::string &out);

// The signals that stop the tool cleanly.
inline constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

// A simulated controller with `options`, or nullptr after a test failure
// naming why.
std::unique_ptr<sim::Simulator> startSimulator(const sim::Options &options = {});
// A controller that answers the handshake and then sends nothing for a
// minute: a line that stays quiet.
sim::Options quietController();

// The driver module built alongside the tests, loaded once for the process as
// the tool loads it; a module that will not load ends the test program.
const runtime::DriverModule &builtModule();

// The tty at `path` opened and held the way a running tool holds it
// (exclusive, locked), or nullptr after a test failure naming why.
std::unique_ptr<runtime::TtyDevice> holdLine(const std::string &path);

// elo-sim making each touch of its gesture only when cued (a line on a FIFO
// it reads), and the pseudo-terminal it gives; the simulator is stopped and
// the FIFO closed when the line goes.
struct CuedLine {
    int cueFd = -1;
    std::unique_ptr<Child> child;
    std::string path;
    // One touch; a fatal failure of the test when the cue cannot be written.
    void cue() const;
    ~CuedLine();
};
// The simulator at `simulator` with `gesture`; with `stay` it keeps its line
// open once the gesture is over. The path is empty after a test failure.
std::unique_ptr<CuedLine> startCuedLine(const std::string &simulator, const TempDir &dir,
                                        const std::string &gesture = "calibration", bool stay = false);

// A file of answers for calibrate: Enter for the start and for each mark.
std::string enterForEveryMark(const TempDir &dir);

// An environment variable set for the children started while it lives (the suite's own
// environment holds the tool's variables away from the machine); the value before comes back at
// its end, or the variable goes again if it had none.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string &value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

void writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);

// The tool's last line after a handshake that failed on the line at `device`: the next step.
std::string doctorStepLine(const std::string &device);

// The lines of standard error that are not trace lines ('[' first).
std::vector<std::string> messageLines(const std::string &err);

// The arguments one after another, for a failure message.
std::string joinedArgs(const std::vector<std::string> &args);

// How often `word` stands in `text`.
std::size_t countOf(const std::string &text, const std::string &word);

// A /dev/serial/by-id style link to the current controller's tty: the
// controller can go away and another come back under the same name, as a
// replugged adapter does. A hung-up pty's own path may come back, though, as
// another line: see PtyNumberHold.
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

// Keeps the number of an in-process simulator's pseudo-terminal taken once
// its controller hangs up. The kernel gives the lowest free number to the next
// pty made, by this test or one running beside it, so a tool that opens the
// old path again would reach that other line instead of finding it gone. A
// descriptor of the line's own end, taken by dup from the simulator's (no
// open: the simulator counts the host's opens), keeps the number until the
// hold ends; the path itself goes with the hang-up, as a vanished adapter's.
class PtyNumberHold {
public:
    explicit PtyNumberHold(const std::string &devicePath);
    ~PtyNumberHold();
    PtyNumberHold(const PtyNumberHold &) = delete;
    PtyNumberHold &operator=(const PtyNumberHold &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_TOOL_CHECKS_H
