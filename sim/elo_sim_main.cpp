// elo-sim: starts a simulated EloTouch controller on a pseudo-terminal,
// prints the device path for the host to open, and runs until the gesture
// has been sent and read (with --stay: on), or until SIGINT or SIGTERM.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "option_values.h"
#include "simulator.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 3;
// After the gesture the line stays up until the host has read it all, or
// this long: closing it earlier would throw away what the host had not read.
constexpr int kDrainLimitMs = 5000;
constexpr long kSignalCheckNanos = 50'000'000;
constexpr uint64_t kLongestStartAfterAckMs = 60'000;

constexpr const char *kDescription =
    "Simulated EloTouch serial touch controller on a pseudo-terminal.\n"
    "Prints the device path; a host that opens it and runs the configuration handshake\n"
    "('a', 'R', 'a', 'M', 'E') gets the gesture's touch reports once it opens the device\n"
    "again after the 'E' acknowledge (the driver closes the port after configuring it).";
constexpr const char *kFooter =
    "Once the gesture has been sent and the host has read it, elo-sim exits and the line goes\n"
    "away: a host reading it with elo-touch --device should stop by --count. A host that closes\n"
    "the device after configuring it ends elo-sim at once, read or not.\n"
    "Exit codes: 0 done or interrupted by SIGINT/SIGTERM; 2 usage error; 3 the pseudo-terminal\n"
    "could not be set up, or --received-to could not be written.";

// A number option: taken as text and read as decimal, within its range, after the parse. Its
// default is the simulator's own.
struct Number {
    const char *name;
    const char *help;
    uint64_t min;
    uint64_t max;
    const char *takes;
    std::string (*shown)(const elo::sim::Options &options);
    void (*store)(elo::sim::Options &options, uint64_t value);
};

constexpr std::array<Number, 4> kNumbers = {{
    {"--silent-after-reset", "Acknowledge requests left unanswered after the reset", 0, 1000,
     "a whole number", [](const elo::sim::Options &o) { return std::to_string(o.silentAfterReset); },
     [](elo::sim::Options &o, uint64_t v) { o.silentAfterReset = static_cast<int>(v); }},
    {"--hangup-after", "With --fault hangup: reports sent before the line goes away", 0, 1'000'000,
     "a whole number", [](const elo::sim::Options &o) { return std::to_string(o.hangupAfterReports); },
     [](elo::sim::Options &o, uint64_t v) { o.hangupAfterReports = static_cast<int>(v); }},
    {"--seed", "Seed of the noise bytes, the split points and the resistive screen", 0, UINT32_MAX,
     "a whole number", [](const elo::sim::Options &o) { return std::to_string(o.seed); },
     [](elo::sim::Options &o, uint64_t v) { o.seed = static_cast<uint32_t>(v); }},
    {"--start-delay-ms", "Wait after the host opens the configured device before the first report", 0, 60'000,
     "a whole number of milliseconds",
     [](const elo::sim::Options &o) { return std::to_string(o.startDelayMs); },
     [](elo::sim::Options &o, uint64_t v) { o.startDelayMs = static_cast<int>(v); }},
}};

// The command line as given: names and numbers are kept as text until the parse is done.
struct CommandLine {
    elo::sim::Options options;
    std::string gesture = "tap";
    std::string fault = "none";
    std::string screen = "ideal";
    std::string nak = std::string(1, options.nakCommand);
    std::array<std::string, kNumbers.size()> numbers;
    bool touchOnLine = false;
    bool stay = false;
    // Not given: the gesture waits for the host to reopen the device.
    std::string startAfterAck;
    std::string receivedTo;
};

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// Every option of elo-sim, in the order the help lists them, each bound to its place in `line`.
void addOptions(CLI::App &app, CommandLine &line) {
    using namespace elo::sim;
    app.footer(kFooter);
    app.add_option("--gesture", line.gesture, "Touch reports to send: " + joined(gestureNames()))
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--fault", line.fault, "Misbehaviour: " + joined(faultNames()))
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--screen", line.screen,
                   "The screen: ideal, resistive (jitter, spikes, a slide before each lift, bounces; "
                   "drawn from --seed), nonlinear (a panel that bows and compresses towards the edges by "
                   "1.5 % of the axis, drawn from --seed) or nonlinear-resistive (both)")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--nak-command", line.nak, "With --fault nak: the command refused, a, M or E")
        ->type_name("LETTER")
        ->capture_default_str();
    app.add_flag("--flat-out", line.options.flatOut,
                 "Send as fast as the terminal takes it, not at 9600 baud");
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        line.numbers[i] = kNumbers[i].shown(line.options);
        app.add_option(kNumbers[i].name, line.numbers[i], kNumbers[i].help)
            ->type_name("N")
            ->capture_default_str();
    }
    app.add_flag("--touch-on-line", line.touchOnLine,
                 "Begin each touch only when a line arrives on standard input, as a user waits for a mark");
    app.add_flag("--stay", line.stay,
                 "Keep the line up after the gesture until SIGINT or SIGTERM (a host behind an adapter\n"
                 "that is unplugged when the line goes away)");
    app.add_option("--start-after-ack-ms", line.startAfterAck,
                   "Start the gesture this long after the 'E' acknowledge, without waiting to see the\n"
                   "host open the device again (for a line that stays open, as a virtual machine's\n"
                   "serial port does); not given, wait for that reopen")
        ->type_name("N");
    app.add_option("--received-to", line.receivedTo,
                   "On exit, write every byte the controller received from the host (the handshake's\n"
                   "commands and anything after them) to this file, as received")
        ->type_name("FILE");
}

// The numbers read into line.options: the line for the first that is out of its range, or
// nothing when all are good.
std::optional<std::string> readNumbers(CommandLine &line) {
    using elo::options::badValue;
    using elo::options::wholeRange;
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        const Number &number = kNumbers[i];
        const std::optional<uint64_t> value =
            elo::options::readWholeNumber(line.numbers[i], number.min, number.max);
        if (!value) {
            return badValue(number.name, std::string(number.takes) + " " + wholeRange(number.min, number.max),
                            line.numbers[i]);
        }
        number.store(line.options, *value);
    }
    if (!line.startAfterAck.empty()) {
        const std::optional<uint64_t> value =
            elo::options::readWholeNumber(line.startAfterAck, 0, kLongestStartAfterAckMs);
        if (!value) {
            return badValue("--start-after-ack-ms",
                            "a whole number of milliseconds " + wholeRange(0, kLongestStartAfterAckMs),
                            line.startAfterAck);
        }
        line.options.startAfterAckMs = static_cast<int>(*value);
    }
    return std::nullopt;
}

// The parsed command line checked and read into line.options: the line for the first value that
// is refused, or nothing when all are good.
std::optional<std::string> readValues(CommandLine &line) {
    using namespace elo::sim;
    using elo::options::badValue;
    if (!gestureFromName(line.gesture)) {
        return badValue("--gesture", "one of " + joined(gestureNames()), line.gesture);
    }
    if (!faultFromName(line.fault)) {
        return badValue("--fault", "one of " + joined(faultNames()), line.fault);
    }
    if (!screenFromName(line.screen)) {
        return badValue("--screen", "one of " + joined(screenNames()), line.screen);
    }
    if (line.nak != "a" && line.nak != "M" && line.nak != "E") {
        return badValue("--nak-command", "one of a, M, E", line.nak);
    }
    if (std::optional<std::string> refused = readNumbers(line)) {
        return refused;
    }
    line.options.gesture = *gestureFromName(line.gesture);
    line.options.fault = *faultFromName(line.fault);
    line.options.screen = *screenFromName(line.screen);
    line.options.nakCommand = line.nak.front();
    line.options.touchesOnCue = line.touchOnLine;
    return std::nullopt;
}

// Each whole line waiting on standard input is one cue for a touch; at the end of the input the
// cues stop (*reading turns false).
void cueForEachLine(elo::sim::Simulator &simulator, bool *reading) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (::poll(&input, 1, 0) > 0) {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            *reading = false;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                simulator.cueTouch();
            }
        }
    }
}

// Every byte the controller received from the host, as it came, to `path` (none given: nothing).
int writeReceived(const elo::sim::Simulator &simulator, const std::string &path, int code) {
    if (path.empty()) {
        return code;
    }
    const std::vector<uint8_t> bytes = simulator.received();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "elo-sim: cannot write what the host sent to " << path << "\n";
        return kExitStartFailed;
    }
    return code;
}

// The simulator started on the checked command line and served until the gesture is done and
// read, the host has left, or a stop signal comes: the exit code.
int run(CommandLine &line) {
    using namespace elo::sim;
    // SIGINT and SIGTERM are taken here, synchronously, by this thread.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    const std::unique_ptr<Simulator> simulator = Simulator::start(line.options, &error);
    if (!simulator) {
        std::cerr << "elo-sim: " << error << "\n";
        return kExitStartFailed;
    }
    std::cout << simulator->devicePath() << std::endl;

    const timespec check{0, kSignalCheckNanos};
    for (;;) {
        if (::sigtimedwait(&stopSignals, nullptr, &check) >= 0) {
            return writeReceived(*simulator, line.receivedTo, kExitOk);
        }
        if (line.touchOnLine) {
            cueForEachLine(*simulator, &line.touchOnLine);
        }
        // A host that has closed the device will read nothing more: lingering
        // would only hand a later host the rest of this one's session.
        if (simulator->hostLeft()) {
            return writeReceived(*simulator, line.receivedTo, kExitOk);
        }
        if (!line.stay && simulator->finished()) {
            simulator->waitDrained(kDrainLimitMs);
            return writeReceived(*simulator, line.receivedTo, kExitOk);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    CommandLine line;
    CLI::App app{kDescription};
    addOptions(app, line);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    if (const std::optional<std::string> refused = readValues(line)) {
        std::cerr << "elo-sim: " << *refused << std::endl;
        return kExitUsage;
    }
    return run(line);
}
