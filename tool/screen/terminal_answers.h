// Answers typed on the terminal while a window is shown, read without blocking: a line of Enter
// keeps, "r" starts again, "q" stops. The end of the input only ends the answers from there;
// the window's own keys still work.
#pragma once

#include <string>

#include "display.h"

namespace elo::screen {

class TerminalAnswers {
public:
    explicit TerminalAnswers(int fd) : fd_(fd) {}
    // The next answer whole on the input, or Key::None.
    Key poll();

private:
    int fd_;
    bool ended_ = false;
    std::string pending_;
};

}  // namespace elo::screen
