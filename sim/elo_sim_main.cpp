// elo-sim: starts a simulated EloTouch controller on a pseudo-terminal,
// prints the device path for the host to open, and runs until the gesture
// has been sent and read, or until SIGINT or SIGTERM.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <string>

#include "simulator.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 3;
// After the gesture the line stays up until the host has read it all, or
// this long: closing it earlier would throw away what the host had not read.
constexpr int kDrainLimitMs = 5000;
constexpr long kSignalCheckNanos = 50'000'000;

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
        "could not be set up.");
    std::string gesture = "tap";
    std::string fault = "none";
    std::string nak(1, options.nakCommand);
    app.add_option("--gesture", gesture, "Touch reports to send: tap, stroke, circle or calibration")
        ->check(CLI::IsMember(gestureNames()))
        ->capture_default_str();
    app.add_option(
           "--fault", fault,
           "Misbehaviour: none, no-reply, bad-checksum, nak, noise, split, hangup or bad-report-checksum")
        ->check(CLI::IsMember(faultNames()))
        ->capture_default_str();
    std::string screen = "ideal";
    app.add_option("--screen", screen,
                   "The screen: ideal, or resistive (jitter, spikes, a slide before each lift, bounces; "
                   "drawn from --seed)")
        ->check(CLI::IsMember(screenNames()))
        ->capture_default_str();
    app.add_option("--silent-after-reset", options.silentAfterReset,
                   "Acknowledge requests left unanswered after the reset")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--nak-command", nak, "With --fault nak: the command refused, a, M or E")
        ->check(CLI::IsMember({"a", "M", "E"}))
        ->capture_default_str();
    app.add_option("--hangup-after", options.hangupAfterReports,
                   "With --fault hangup: reports sent before the line goes away")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("--flat-out", options.flatOut, "Send as fast as the terminal takes it, not at 9600 baud");
    app.add_option("--seed", options.seed,
                   "Seed of the noise bytes, the split points and the resistive screen")
        ->capture_default_str();
    app.add_option("--start-delay-ms", options.startDelayMs,
                   "Wait after the host opens the configured device before the first report")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    options.gesture = *gestureFromName(gesture);
    options.fault = *faultFromName(fault);
    options.screen = *screenFromName(screen);
    options.nakCommand = nak.front();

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
            return kExitOk;
        }
        // A host that has closed the device will read nothing more: lingering
        // would only hand a later host the rest of this one's session.
        if (simulator->hostLeft()) {
            return kExitOk;
        }
        if (simulator->finished()) {
            simulator->waitDrained(kDrainLimitMs);
            return kExitOk;
        }
    }
}
