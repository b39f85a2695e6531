#include "screen/terminal_answers.h"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "calibration/terminal_prompt.h"
#include "errors.h"

namespace elo::screen {

bool TerminalAnswers::stopRequested() const {
    if (stopFd_ < 0) {
        return false;
    }
    pollfd stop{stopFd_, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0 && stop.revents != 0;
}

Key TerminalAnswers::poll() {
    if (stopRequested()) {
        return Key::Quit;
    }
    while (!ended_) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            line.erase(0, line.find_first_not_of(" \t\r"));
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (line.empty() || line == "k" || line == "K") {
                return Key::Keep;
            }
            if (line == "r" || line == "R") {
                return Key::Again;
            }
            if (line == "q" || line == "Q") {
                return Key::Quit;
            }
            continue;  // not an answer: the next line may be
        }
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) {
            return Key::None;
        }
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = true;
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        // An input with no line in sight (a file of zeros) is no answer: it
        // ends the calibration at the length of one, not when memory runs out.
        if (pending_.find('\n') == std::string::npos && pending_.size() > calibration::kLongestAnswer) {
            throw tool::InputError("standard input: an answer longer than " +
                                   std::to_string(calibration::kLongestAnswer) +
                                   " characters, no line of text; calibration stopped");
        }
    }
    return Key::None;
}

}  // namespace elo::screen
