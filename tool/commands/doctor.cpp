// elo-touch doctor: the checks of a device, in order, each with its verdict
// and, for a failure, the fix. A check that needs what an earlier one could
// not give is skipped.
//
//   1 the path exists and is a tty       stat, and the tty drivers' device numbers
//   2 the user may open it               open for reading and writing; which class of the mode grants it
//   3 no other process holds it          every /proc/PID/fd on the device's number, the flock
//   4 the line takes 9600 8N1            set raw 9600 8N1 and read it back
//   5 the controller answers             the handshake through the module's eloConfig, which
//                                        begins with the acknowledge request; its replies
//                                        judged by the tool's own view of the line
//   6 touch reports arrive               listen, counting with the tool's own view of the stream
//
// The report is a line per check as it is made, or, with --json, one JSON
// object at the end for a fleet tool to collect:
//   {"device": PATH, "device_utf8": true | false,
//    "checks": [{"name", "title", "verdict", "detail", "fix"}, ...],
//    "failed": N, "result": "PASS" | "FAIL"}
// with "fix" null where there is none; the exit code is the same either way.
// The names in it (the path, the holders' commands) are the system's and other
// users': bytes of theirs that are not UTF-8 are replaced by U+FFFD, and that is
// said ("device_utf8" false, a note after the detail or fix), so that the object
// is always valid JSON; the lines show control bytes as "\xNN".

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "commands/commands.h"
#include "commands/doctor_checks.h"
#include "line_settings.h"
#include "output/stream_monitor.h"
#include "session/connection.h"
#include "session/session.h"
#include "shown_name.h"
#include "stop_signals.h"

namespace elo::tool {
namespace {

constexpr const char *kTtyDrivers = "/proc/tty/drivers";
// A listen may begin in the middle of a report: up to one packet's bytes
// dropped at the start are the doctor's doing, not the line's.
constexpr uint64_t kToleratedDroppedBytes = kWirePacketSize - 1;

std::string readFile(const char *path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a device";
}

std::string plural(uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The settings of the doctor's stream session: no limit but the listen.
SessionSettings doctorSettings(const ToolOptions &options, sim::Simulator *simulator) {
    SessionSettings settings = sessionSettings(options);
    settings.count = 0;
    settings.duration = std::chrono::duration_cast<std::chrono::microseconds>(options.listen);
    if (simulator != nullptr) {
        settings.sourceFinished = [simulator] { return simulator->finished(); };
    }
    return settings;
}

class Doctor {
public:
    Doctor(const ToolOptions &options, std::string path, const runtime::DriverModule &module,
           sim::Simulator *simulator)
        : options_(options),
          path_(std::move(path)),
          session_(doctorSettings(options, simulator), module, pipeline_) {}

    ~Doctor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int run() {
        if (!options_.doctorJson) {
            std::cout << "elo-touch doctor: " << runtime::shownInText(path_) << "\n" << std::flush;
        }
        step("tty", "the path exists and is a tty", [this] { return checkTty(); });
        step("access", "the user may open it", [this] { return checkAccess(); });
        // Who holds the line can be told even when it may not be opened.
        step(
            "holders", "no other process holds it", [this] { return checkHolders(); }, /*needsAll=*/false);
        step("line", "the line can be set to 9600 8N1", [this] { return checkLine(); });
        step("controller", "a controller answers the acknowledge request",
             [this] { return checkController(); });
        step("reports", "touch reports arrive", [this] { return checkReports(); });
        if (options_.doctorJson) {
            // Every string of the report is valid UTF-8 already; the handler only keeps a
            // string missed there from ending the report with an exception.
            std::cout << jsonReport().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n"
                      << std::flush;
        } else {
            const std::string failures =
                plural(static_cast<uint64_t>(failed_), "check", "checks") + " failed";
            std::cout << "doctor: "
                      << (interrupted_   ? (failed_ == 0 ? "interrupted" : "interrupted; " + failures)
                          : failed_ == 0 ? "every check passed"
                                         : failures)
                      << "\n"
                      << std::flush;
        }
        // A stop leaves checks unmade: not every check passed.
        return failed_ == 0 && !interrupted_ ? kExitOk : kExitNotConfigured;
    }

private:
    // Runs a check unless an earlier one failed (`needsAll`), or unless the
    // first failed (a path that is not there leaves nothing to look at).
    template <typename Check>
    void step(const char *name, const char *title, Check check, bool needsAll = true) {
        ++number_;
        CheckResult result;
        if (pathMissing_ || (needsAll && failed_ > 0) || runtime::receivedStopSignal() != 0) {
            result.verdict = Verdict::Skip;
            const bool stopped = runtime::receivedStopSignal() != 0;
            interrupted_ = interrupted_ || stopped;
            result.detail = stopped ? "interrupted" : "an earlier check failed";
        } else {
            result = check();
        }
        if (result.verdict == Verdict::Fail) {
            ++failed_;
        }
        if (options_.doctorJson) {
            checks_.push_back({name, title, result});
        } else {
            std::cout << formatCheck(number_, title, result) << std::flush;
        }
    }

    static const char *verdictWord(Verdict verdict) {
        return verdict == Verdict::Pass ? "PASS" : verdict == Verdict::Fail ? "FAIL" : "SKIP";
    }

    // A text of the report as valid UTF-8, with the note when bytes of it were replaced.
    static std::string jsonText(const std::string &text) {
        bool replaced = false;
        std::string shown = runtime::shownInJson(text, &replaced);
        return replaced ? shown + std::string(runtime::kNotUtf8Note) : shown;
    }

    nlohmann::ordered_json jsonReport() const {
        nlohmann::ordered_json checks = nlohmann::ordered_json::array();
        for (const Record &record : checks_) {
            nlohmann::ordered_json check;
            check["name"] = record.name;
            check["title"] = record.title;
            check["verdict"] = verdictWord(record.result.verdict);
            check["detail"] = jsonText(record.result.detail);
            check["fix"] = record.result.verdict == Verdict::Fail && !record.result.fix.empty()
                               ? nlohmann::ordered_json(jsonText(record.result.fix))
                               : nlohmann::ordered_json(nullptr);
            checks.push_back(std::move(check));
        }
        nlohmann::ordered_json report;
        bool deviceReplaced = false;
        report["device"] = runtime::shownInJson(path_, &deviceReplaced);
        report["device_utf8"] = !deviceReplaced;
        report["checks"] = std::move(checks);
        report["failed"] = failed_;
        report["result"] = failed_ == 0 && !interrupted_ ? "PASS" : "FAIL";
        return report;
    }

    CheckResult checkTty() {
        struct stat status {};
        if (::stat(path_.c_str(), &status) != 0) {
            pathMissing_ = true;
            const int error = errno;
            return {Verdict::Fail, path_ + ": " + std::strerror(error),
                    error == ENOENT ? "check that the controller or its USB serial adapter is plugged in and "
                                      "named as you think: see 'ls -l /dev/serial/by-id/' and 'dmesg | tail'"
                                    : "check the path"};
        }
        if (!S_ISCHR(status.st_mode)) {
            pathMissing_ = true;
            return {Verdict::Fail, path_ + " is " + fileKind(status.st_mode) + ", not a terminal",
                    "give the controller's serial device, e.g. /dev/ttyS0, /dev/ttyUSB0 or a "
                    "/dev/serial/by-id/ path"};
        }
        device_ = status.st_rdev;
        node_ = nodeAccessOf(status);
        const unsigned major = ::major(status.st_rdev);
        const unsigned minor = ::minor(status.st_rdev);
        const std::string number = std::to_string(major) + ":" + std::to_string(minor);
        const std::vector<TtyDriver> drivers = parseTtyDrivers(readFile(kTtyDrivers));
        if (drivers.empty()) {
            return {Verdict::Pass,
                    "a character device (" + number + "); " + kTtyDrivers +
                        " cannot be read, so the open below confirms it is a terminal",
                    ""};
        }
        const std::optional<TtyDriver> driver = ttyDriverOf(drivers, major, minor);
        if (!driver) {
            pathMissing_ = true;
            return {Verdict::Fail, path_ + " is the character device " + number + ", which no tty driver has",
                    "give the controller's serial device, e.g. /dev/ttyS0, /dev/ttyUSB0 or a "
                    "/dev/serial/by-id/ path"};
        }
        return {Verdict::Pass, "a character device (" + number + ") of the tty driver " + driver->name, ""};
    }

    CheckResult checkAccess() {
        const UserAccess user = currentUserAccess(node_.group);
        const std::string node = describeNode(node_);
        const std::optional<std::string> grant = accessGrantedBy(node_, user);
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            if (error == EBUSY) {
                busy_ = true;
                return {Verdict::Pass,
                        node + (grant ? "; " + *grant : "") +
                            "; the open itself was refused as busy (see the next check)",
                        ""};
            }
            if (error == EACCES || error == EPERM) {
                return {Verdict::Fail, node + ": " + std::strerror(error), accessFix(node_, user, path_)};
            }
            return {Verdict::Fail, path_ + ": " + std::strerror(error),
                    "the device is there but refuses opens: unplug and replug it, and see 'dmesg | tail'"};
        }
        if (::isatty(fd_) == 0) {
            return {Verdict::Fail, path_ + " opens but is not a terminal",
                    "give the controller's serial device, not " + path_};
        }
        return {Verdict::Pass, node + "; " + grant.value_or("it opened"), ""};
    }

    CheckResult checkHolders() {
        const HolderScan scan = findHolders(device_, ::getpid());
        bool locked = false;
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            locked = true;
        }
        const bool root = ::geteuid() == 0;
        if (scan.holders.empty() && !locked && !busy_) {
            const std::string detail = noHolderDetail(scan, root);
            return {Verdict::Pass, detail, ""};
        }
        std::string detail;
        std::string fix;
        for (const Holder &holder : scan.holders) {
            detail += (detail.empty() ? "held by " : ", ") + holder.command + " (pid " +
                      std::to_string(holder.pid) + ")";
            fix += (fix.empty() ? "" : "; ") + holderRelease(holder, path_);
        }
        if (locked) {
            detail += std::string(detail.empty() ? "" : "; ") + "another program holds its lock (flock)";
        }
        if (busy_) {
            detail += std::string(detail.empty() ? "" : "; ") + "it is open for exclusive use (TIOCEXCL)";
        }
        if (scan.holders.empty()) {
            fix = unseenHolderFix(path_, root);
        }
        return {Verdict::Fail, detail, fix};
    }

    CheckResult checkLine() {
        std::string failure = runtime::setRawLine(fd_, B9600);
        if (failure.empty()) {
            failure = runtime::checkRawLine(fd_, B9600);
        }
        ::close(fd_);
        fd_ = -1;
        if (!failure.empty()) {
            return {Verdict::Fail, path_ + ": " + failure,
                    "the serial driver refuses the controller's settings: check the adapter (dmesg) and that "
                    "it supports 9600 baud"};
        }
        return {Verdict::Pass, "raw, 9600 baud, 8 data bits, no parity, 1 stop bit", ""};
    }

    CheckResult checkController() {
        StreamMonitor replies(StreamView::Replies);
        bool refused = false;
        uint64_t bytesRead = 0;
        session_.observeTrace([&](const runtime::TraceEntry &entry) {
            if (entry.kind != runtime::TraceKind::Read) {
                return;
            }
            bytesRead += entry.bytes.size();
            for (const StreamMark &mark : replies.push(entry.bytes)) {
                refused = refused ||
                          (mark.kind == StreamMark::Kind::Packet && mark.checksumOk && mark.letter != 'A');
            }
        });
        const Configuration outcome = session_.configure(path_);
        session_.observeTrace({});
        replies.finish();
        // A stop broke the handshake off: the driver's line then tells of the break, not of the
        // controller.
        if (outcome.result != 0 && (runtime::receivedStopSignal() != 0 || outcome.stopped)) {
            interrupted_ = true;
            return {Verdict::Skip, "interrupted during the handshake", ""};
        }
        const StreamCounts &counts = replies.counts();
        const std::string seen = plural(bytesRead, "byte", "bytes") + " back, " +
                                 plural(counts.goodPackets, "good reply", "good replies") + ", " +
                                 plural(counts.badPackets, "reply", "replies") + " with a bad checksum";
        if (outcome.result == 0) {
            return {Verdict::Pass,
                    "the controller answered the handshake of the module's eloConfig (acknowledge request, "
                    "reset, mode, emulate): " +
                        seen,
                    ""};
        }
        if (!outcome.openFailure.empty()) {
            return {Verdict::Fail, outcome.openFailure, "see the checks above; then run the doctor again"};
        }
        const std::string driver = joinDriverLines(outcome.lines);
        std::string fix;
        if (counts.badPackets > 0) {
            fix =
                "replies arrive damaged: the controller's baud rate or framing differs from 9600 8N1, or the "
                "line is noisy (check the cable and its ground)";
        } else if (refused) {
            fix =
                "the controller refused a command (it answered with a letter other than 'A'): power-cycle "
                "it, "
                "and check that it is an EloTouch serial controller in its default mode";
        } else if (bytesRead == 0) {
            fix =
                "nothing came back: check the controller's power, the cable (straight or null-modem, as the "
                "controller needs) and that the controller is set to 9600 baud";
        } else {
            fix =
                "what came back was no reply: check the baud rate (9600) and that this is the controller's "
                "port";
        }
        return {Verdict::Fail, (driver.empty() ? std::string("no acknowledge") : driver) + "; " + seen, fix};
    }

    CheckResult checkReports() {
        const double seconds = static_cast<double>(options_.listen.count()) / 1000.0;
        std::ostringstream prompt;
        prompt << "       touch the screen now: listening " << seconds << " s for touch reports...\n";
        // With --json standard output holds the report alone.
        (options_.doctorJson ? std::cerr : std::cout) << prompt.str() << std::flush;

        StreamMonitor reports(StreamView::Reports);
        session_.observeRuns([&reports](uint64_t, std::span<const uint8_t> bytes) { reports.push(bytes); });
        const runtime::RunResult result = session_.stream();
        session_.observeRuns({});
        reports.finish();
        const StreamCounts &counts = reports.counts();
        const std::string tally = plural(counts.goodPackets, "good report", "good reports") + ", " +
                                  plural(counts.droppedBytes, "byte", "bytes") +
                                  " dropped while resynchronising (" +
                                  plural(counts.droppedRuns, "time", "times") + "), " +
                                  plural(counts.badPackets, "bad checksum", "bad checksums");
        if (result.end == runtime::RunEnd::LineLost || result.end == runtime::RunEnd::EnableFailed ||
            result.end == runtime::RunEnd::HandlerFailed) {
            return {
                Verdict::Fail, result.message + " after " + tally,
                "the line went away: check the cable and the adapter ('dmesg | tail' shows USB disconnects); "
                "run the tool with --reconnect to ride out replugs"};
        }
        if (runtime::receivedStopSignal() != 0) {
            interrupted_ = true;
            return {Verdict::Skip, "interrupted after " + tally, ""};
        }
        if (counts.goodPackets + counts.badPackets == 0) {
            std::ostringstream detail;
            detail << "no touch report in " << seconds << " s; " << tally;
            return {Verdict::Fail, detail.str(),
                    "touch the screen while the doctor listens (--listen S for longer); if you did, the "
                    "controller is configured but does not report: check its touch sensor's connector"};
        }
        if (counts.badPackets > 0) {
            return {
                Verdict::Fail, tally,
                "reports arrive damaged (the driver does not check their checksums and takes them as they "
                "are): check the cable, its ground and the baud rate"};
        }
        if (counts.droppedBytes > kToleratedDroppedBytes) {
            return {Verdict::Fail, tally,
                    "bytes that begin no report come between the reports: line noise, a wrong baud rate, or "
                    "another program writing to the line"};
        }
        return {Verdict::Pass, tally, ""};
    }

    const ToolOptions &options_;
    std::string path_;
    // The doctor counts the touch reports on the line; the touches themselves go nowhere.
    touch::TouchPipeline pipeline_;
    StreamSession session_;
    int number_ = 0;
    int failed_ = 0;
    struct Record {
        const char *name;
        const char *title;
        CheckResult result;
    };
    std::vector<Record> checks_;  // with --json: every check, for the report at the end
    bool pathMissing_ = false;
    bool interrupted_ = false;  // a stop signal ended a check or kept one from running
    bool busy_ = false;
    int fd_ = -1;
    dev_t device_ = 0;
    NodeAccess node_;
};

}  // namespace

int runDoctor(const ToolOptions &options) {
    int exitCode = kExitOk;
    const std::optional<ControllerSetup> setup = prepareController(options, &exitCode);
    if (!setup) {
        return exitCode;
    }
    Doctor doctor(options, setup->path, *setup->module, setup->simulator.get());
    return doctor.run();
}

}  // namespace elo::tool
