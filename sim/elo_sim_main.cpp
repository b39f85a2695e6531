// elo-sim: starts a simulated EloTouch controller on a pseudo-terminal,
// prints the device path for the host to open, and runs until the gesture
// has been sent and read (with --stay: on), or until SIGINT or SIGTERM.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <ctime>
#include <functional>
#include <iostream>
#include <iterator>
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

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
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

}  // namespace

int main(int argc, char **argv) {
    using namespace elo::sim;
    Options options;
    CLI::App app{
        "Simulated EloTouch serial touch controller on a pseudo-terminal.\n"
        "Prints the device path; a host that opens it and runs the configuration handshake\n"
        "('a', 'R', 'a', 'M', 'E') gets the gesture's touch reports once it opens the device\n"
        "again after the 'E' acknowledge (the driver closes the port after configuring it)."};
    app.footer(
        "Once the gesture has been sent and the host has read it, elo-sim exits and the line goes\n"
        "away: a host reading it with elo-touch --device should stop by --count. A host that closes\n"
        "the device after configuring it ends elo-sim at once, read or not.\n"
        "Exit codes: 0 done or interrupted by SIGINT/SIGTERM; 2 usage error; 3 the pseudo-terminal\n"
        "could not be set up, or --received-to could not be written.");
    std::string gesture = "tap";
    std::string fault = "none";
    std::string nak(1, options.nakCommand);
    // Numbers are taken as text and read as decimal, each within its range, after the parse.
    struct Number {
        const char *name;
        std::string text;
        uint64_t min;
        uint64_t max;
        const char *takes;
        std::function<void(uint64_t)> store;
    };
    Number numbers[] = {
        {"--silent-after-reset", std::to_string(options.silentAfterReset), 0, 1000, "a whole number",
         [&](uint64_t v) { options.silentAfterReset = static_cast<int>(v); }},
        {"--hangup-after", std::to_string(options.hangupAfterReports), 0, 1'000'000, "a whole number",
         [&](uint64_t v) { options.hangupAfterReports = static_cast<int>(v); }},
        {"--seed", std::to_string(options.seed), 0, UINT32_MAX, "a whole number",
         [&](uint64_t v) { options.seed = static_cast<uint32_t>(v); }},
        {"--start-delay-ms", std::to_string(options.startDelayMs), 0, 60'000,
         "a whole number of milliseconds", [&](uint64_t v) { options.startDelayMs = static_cast<int>(v); }},
    };
    const char *helps[] = {
        "Acknowledge requests left unanswered after the reset",
        "With --fault hangup: reports sent before the line goes away",
        "Seed of the noise bytes, the split points and the resistive screen",
        "Wait after the host opens the configured device before the first report",
    };
    app.add_option("--gesture", gesture, "Touch reports to send: " + joined(gestureNames()))
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--fault", fault, "Misbehaviour: " + joined(faultNames()))
        ->type_name("NAME")
        ->capture_default_str();
    std::string screen = "ideal";
    app.add_option("--screen", screen,
                   "The screen: ideal, or resistive (jitter, spikes, a slide before each lift, bounces; "
                   "drawn from --seed)")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--nak-command", nak, "With --fault nak: the command refused, a, M or E")
        ->type_name("LETTER")
        ->capture_default_str();
    app.add_flag("--flat-out", options.flatOut, "Send as fast as the terminal takes it, not at 9600 baud");
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        app.add_option(numbers[i].name, numbers[i].text, helps[i])->type_name("N")->capture_default_str();
    }
    bool touchOnLine = false;
    app.add_flag("--touch-on-line", touchOnLine,
                 "Begin each touch only when a line arrives on standard input, as a user waits for a mark");
    bool stay = false;
    app.add_flag("--stay", stay,
                 "Keep the line up after the gesture until SIGINT or SIGTERM (a host behind an adapter\n"
                 "that is unplugged when the line goes away)");
    // Not given: the gesture waits for the host to reopen the device.
    std::string startAfterAck;
    app.add_option("--start-after-ack-ms", startAfterAck,
                   "Start the gesture this long after the 'E' acknowledge, without waiting to see the\n"
                   "host open the device again (for a line that stays open, as a virtual machine's\n"
                   "serial port does); not given, wait for that reopen")
        ->type_name("N");
    std::string receivedTo;
    app.add_option("--received-to", receivedTo,
                   "On exit, write every byte the controller received from the host (the handshake's\n"
                   "commands and anything after them) to this file, as received")
        ->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    const auto badValue = [](const std::string &message) {
        std::cerr << "elo-sim: " << message << std::endl;
        return kExitUsage;
    };
    if (!gestureFromName(gesture)) {
        return badValue(elo::options::badValue("--gesture", "one of " + joined(gestureNames()), gesture));
    }
    if (!faultFromName(fault)) {
        return badValue(elo::options::badValue("--fault", "one of " + joined(faultNames()), fault));
    }
    if (!screenFromName(screen)) {
        return badValue(elo::options::badValue("--screen", "one of " + joined(screenNames()), screen));
    }
    if (nak != "a" && nak != "M" && nak != "E") {
        return badValue(elo::options::badValue("--nak-command", "one of a, M, E", nak));
    }
    for (const Number &number : numbers) {
        const std::optional<uint64_t> value =
            elo::options::readWholeNumber(number.text, number.min, number.max);
        if (!value) {
            return badValue(elo::options::badValue(
                number.name,
                std::string(number.takes) + " " + elo::options::wholeRange(number.min, number.max),
                number.text));
        }
        number.store(*value);
    }
    if (!startAfterAck.empty()) {
        constexpr uint64_t kLongestStartAfterAckMs = 60'000;
        const std::optional<uint64_t> value =
            elo::options::readWholeNumber(startAfterAck, 0, kLongestStartAfterAckMs);
        if (!value) {
            return badValue(elo::options::badValue(
                "--start-after-ack-ms",
                "a whole number of milliseconds " + elo::options::wholeRange(0, kLongestStartAfterAckMs),
                startAfterAck));
        }
        options.startAfterAckMs = static_cast<int>(*value);
    }
    options.gesture = *gestureFromName(gesture);
    options.fault = *faultFromName(fault);
    options.screen = *screenFromName(screen);
    options.nakCommand = nak.front();
    options.touchesOnCue = touchOnLine;

    // SIGINT and SIGTERM are taken here, synchronously, by this thread.
    sigset_t stopSignals;
    ::sigemptyset(&stopSignals);
    ::sigaddset(&stopSignals, SIGINT);
    ::sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    const std::unique_ptr<Simulator> simulator = Simulator::start(options, &error);
    if (!simulator) {
        std::cerr << "elo-sim: " << error << "\n";
        return kExitStartFailed;
    }
    std::cout << simulator->devicePath() << std::endl;

    const timespec check{0, kSignalCheckNanos};
    for (;;) {
        if (::sigtimedwait(&stopSignals, nullptr, &check) >= 0) {
            return writeReceived(*simulator, receivedTo, kExitOk);
        }
        if (touchOnLine) {
            cueForEachLine(*simulator, &touchOnLine);
        }
        // A host that has closed the device will read nothing more: lingering
        // would only hand a later host the rest of this one's session.
        if (simulator->hostLeft()) {
            return writeReceived(*simulator, receivedTo, kExitOk);
        }
        if (!stay && simulator->finished()) {
            simulator->waitDrained(kDrainLimitMs);
            return writeReceived(*simulator, receivedTo, kExitOk);
        }
    }
}
