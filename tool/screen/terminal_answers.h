// Answers typed on the terminal while a window is shown, read without blocking: a line of Enter
// keeps, "r" starts again, "q" stops. The end of the input only ends the answers from there;
// the window's own keys still work. A stop request (SIGINT from the terminal, SIGTERM from
// outside) is the answer "q" before any other: every loop of a window looks at its answers, so
// each of them ends at a stop as at Esc.
#pragma once

#include <string>

#include "screen/display.h"

namespace elo::screen {

class TerminalAnswers {
public:
    // Reads `fd`; once `stopFd` is readable every answer is Key::Quit. A stop descriptor of -1
    // is never readable.
    explicit TerminalAnswers(int fd, int stopFd = -1) : fd_(fd), stopFd_(stopFd) {}
    // Key::Quit once a stop was requested; else the next answer whole on the input, or Key::None.
    Key poll();

private:
    bool stopRequested() const;
    int fd_;
    int stopFd_;
    bool ended_ = false;
    std::string pending_;
};

}  // namespace elo::screen
