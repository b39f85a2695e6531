#include "session/messages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log_channel.h"
#include "options/options.h"
#include "output/output.h"
#include "session/line_holders.h"
#include "shown_name.h"
#include "stop_signals.h"

namespace elo::tool {

int fail(int code, const std::string &message) {
    notice(message);
    return code;
}

// Through the log's channel, never the thread's log route: a notice of the
// run thread is the user's at once, not a driver line held for the run's end;
// and the thread that says it never waits on a log that does not drain.
void notice(const std::string &message) {
    // The tool's lines name devices, holders, units and feeds, which may hold any byte: their
    // control bytes are shown escaped, the message's own line breaks (a list) kept.
    std::string shown;
    for (std::size_t start = 0; start <= message.size();) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        shown += runtime::shownInText(std::string_view(message).substr(start, end - start));
        if (end < message.size()) {
            shown += '\n';
        }
        start = end + 1;
    }
    runtime::standardErrorLog().post("elo-touch: " + shown + "\n");
}

std::string joinDriverLines(const std::vector<std::string> &lines) {
    std::string joined;
    for (const std::string &line : lines) {
        joined += line;
    }
    while (!joined.empty() && (joined.back() == '\n' || joined.back() == ' ')) {
        joined.pop_back();
    }
    return joined;
}

void showLines(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        runtime::standardErrorLog().post(line);
    }
}

namespace {

// What to do after a line that answered nothing, or not as a controller does.
void showDoctorStep(const std::string &device) {
    if (!device.empty()) {
        notice("to see what is on the line, run 'elo-touch doctor --device " + device + "'");
    }
}

}  // namespace

int configurationExit(const Configuration &outcome, const std::string &device) {
    if (outcome.result == 0) {
        showLines(outcome.lines);
        return -1;
    }
    // A stop (a signal, or a window closed) broke the handshake off: the
    // driver's lines then tell of the break, not of the controller.
    if (runtime::receivedStopSignal() != 0 || outcome.stopped) {
        return fail(kExitNotConfigured,
                    "interrupted during the handshake; the controller was not configured");
    }
    if (!outcome.openFailure.empty()) {
        // A line another program holds: name the holder (a service by its unit) and what frees it.
        const std::size_t colon = outcome.openFailure.find(": ");
        if (outcome.openFailure.find("(another program holds it)") != std::string::npos &&
            colon != std::string::npos) {
            const std::string advice = busyLineAdvice(outcome.openFailure.substr(0, colon), ::getpid());
            if (!advice.empty()) {
                return fail(kExitDevice, outcome.openFailure + "; " + advice);
            }
        }
        return fail(kExitDevice, outcome.openFailure);
    }
    if (outcome.lines.empty()) {
        // The driver fails one step of the handshake (the 'M' command)
        // without a line of its own: say at least that it failed.
        fail(kExitNotConfigured, "the controller was not configured (no acknowledge to the 'M' command)");
        showDoctorStep(device);
        return kExitNotConfigured;
    }
    showLines(outcome.lines);
    showDoctorStep(device);
    return kExitNotConfigured;
}

int streamExit(const runtime::RunResult &result) {
    switch (result.end) {
        case runtime::RunEnd::LineLost:
        case runtime::RunEnd::EnableFailed:
            return fail(kExitDevice, result.message);
        case runtime::RunEnd::HandlerFailed:
            try {
                if (result.error) {
                    std::rethrow_exception(result.error);
                }
            } catch (const OutputError &error) {
                if (error.errorNumber() == EPIPE) {
                    return kExitOk;  // the reader went away: an ordinary end
                }
            } catch (...) {
            }
            return fail(kExitDevice, result.message);
        case runtime::RunEnd::Stopped:
        case runtime::RunEnd::EventLimit:
        case runtime::RunEnd::DurationElapsed:
        case runtime::RunEnd::SourceFinished:
            break;
    }
    return kExitOk;
}

}  // namespace elo::tool
