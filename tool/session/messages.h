// The tool's own lines and exit codes: the one way a line of elo-touch reaches
// standard error, the driver's held lines, and the exit code after a
// configuration or a stream, with the one line that says why.
#ifndef ELO_TOOL_MESSAGES_H
#define ELO_TOOL_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

namespace elo::tool {

// Writes "elo-touch: MESSAGE" on standard error and gives `code`.
int fail(int code, const std::string &message);
// Writes "elo-touch: MESSAGE" on standard error, through the log's channel
// (runtime::standardErrorLog()): it returns at once, whatever the log.
void notice(const std::string &message);

// The driver's lines joined into one reason: their texts one after another,
// without the trailing newlines and blanks; "" for no lines.
std::string joinDriverLines(const std::vector<std::string> &lines);

// The outcome of eloConfig with the log lines it produced, held back until it
// is known whether they are the story (a controller that did not answer) or
// noise around another cause (a port that would not open, a stop signal).
struct Configuration {
    int32_t result = 1;
    std::vector<std::string> lines;
    std::string openFailure;  // "PATH: reason" when the port would not open
    bool stopped = false;     // the session was asked to stop before the handshake ended
};

// Writes the held lines on standard error, through the log's channel.
void showLines(const std::vector<std::string> &lines);

// The exit code after a configuration that did not succeed, or -1 when it did
// (its lines then shown). A handshake that failed on `device` (a line the user
// named; "" for the simulator, a feed or a recording) ends with the next step:
// the doctor on that device.
int configurationExit(const Configuration &outcome, const std::string &device = "");

// The exit code after a stream: 0 for an ordinary end, else after its one
// line (a lost line, an enable that failed, a handler's error).
int streamExit(const runtime::RunResult &result);

}  // namespace elo::tool

#endif  // ELO_TOOL_MESSAGES_H
