// elo-touch scan: every serial port of the machine, what it is, who holds it, and for each free
// one whether a controller answers the acknowledge request (tool/ports). Text, or with --json one
// object:
//   {"ports": [{"device", "kernel", "by_id": [...], "driver", "uart_type", "usb": {"vendor_id",
//     "product_id", "manufacturer", "product"} | null, "state": "free" | "held" | "console" |
//     "unopened" | "unseen", "holder", "our_service", "why", "answer": "controller" | "refused" | "noise" |
//     "silent" | null, "bytes_back"}], "controllers": [stable names], "seconds"}
// Exit 0 when a controller answered, 1 when none did.

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands/commands.h"
#include "ports/port_listing.h"
#include "ports/probe.h"
#include "shown_name.h"

namespace elo::tool {
namespace {

using ports::Access;
using ports::Answer;
using ports::ScannedPort;

// A name as valid UTF-8: the system's names may hold any byte.
std::string inJson(const std::string &text) {
    // shownInJson reports replaced bytes through this flag; the scan's output does not use it.
    bool replaced = false;
    return runtime::shownInJson(text, &replaced);
}

// The one test of success, shared by the text, the JSON and the exit code so that they agree. The
// access is checked first because a reply means something only for a port that was free to probe.
bool answered(const ScannedPort &port) {
    return port.state.access == Access::Free && port.state.reply.answer == Answer::Controller;
}

// "ftdi_sio, USB 0403:6001 FTDI FT232R USB UART", "serial, UART type 4".
std::string whatItIs(const ports::PortFacts &facts) {
    // Builds the line from what is known, leaving out each missing part. The names are joined raw
    // here, so the caller has to pass the result through shownInText before printing it.
    std::string text = facts.driver.empty() ? "no driver" : facts.driver;
    // Tests whether a type is present, not its value, so a type of 0 is still printed.
    if (facts.uartType) {
        text += ", UART type " + std::to_string(*facts.uartType);
    }
    // The vendor id decides whether the port counts as USB; without it the product id and both
    // names are left out, as in the JSON.
    if (!facts.usbVendorId.empty()) {
        text += ", USB " + facts.usbVendorId + ":" + facts.usbProductId;
        for (const std::string *name : {&facts.manufacturer, &facts.product}) {
            if (!name->empty()) {
                text += " " + *name;
            }
        }
    }
    return text;
}

// Only a free port has an answer to word; every other state gives its reason instead. Holder and
// reason go in unescaped, which printText makes up for by escaping the whole sentence.
std::string stateText(const ports::PortState &state) {
    switch (state.access) {
        case Access::Free:
            return ports::answerText(state.reply, state.bytesBack);
        case Access::Held:
            return (state.holder.empty() ? std::string("held") : "held by " + state.holder) + ", " +
                   state.why + ": not probed";
        case Access::Console:
            return "the console: " + state.why + ": not probed";
        case Access::Unseen:
            return "not probed: " + state.why;
        // Leaves the switch so that the return below serves this state and also ends the function
        // for a value outside the enum.
        case Access::Unopened:
            break;
    }
    return "could not be opened: " + state.why;
}

// These words are the values of "state" in the JSON, so changing one changes what programs reading
// it must match.
const char *accessName(Access access) {
    switch (access) {
        case Access::Free:
            return "free";
        case Access::Held:
            return "held";
        case Access::Console:
            return "console";
        case Access::Unseen:
            return "unseen";
        case Access::Unopened:
            break;
    }
    return "unopened";
}

void printText(const std::vector<ScannedPort> &ports, double seconds) {
    std::ostringstream out;
    out << "elo-touch scan: " << ports.size() << (ports.size() == 1 ? " serial port" : " serial ports")
        << ", probed in " << seconds << " s\n";
    // Gathered during the loop because the summary comes after all the ports, and its wording
    // depends on how many there are.
    std::vector<std::string> controllers;
    for (const ScannedPort &port : ports) {
        out << "/dev/" << port.facts.kernelName << ": " << runtime::shownInText(stateText(port.state))
            << "\n";
        for (const std::string &link : port.facts.byIdLinks) {
            out << "    /dev/serial/by-id/" << runtime::shownInText(link) << "\n";
        }
        out << "    " << runtime::shownInText(whatItIs(port.facts)) << "\n";
        if (answered(port)) {
            controllers.push_back(ports::stableName(port.facts));
        }
    }
    if (controllers.empty()) {
        out << "no controller answered\n";
    } else {
        out << (controllers.size() == 1 ? "1 controller: "
                                        : std::to_string(controllers.size()) + " controllers: ");
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            out << (i == 0 ? "" : ", ") << runtime::shownInText(controllers[i]);
        }
        // A single controller can be found by setup without help; with several, PORT is shown
        // because setup would have to ask which one is meant.
        out << "; set it up with 'sudo elo-touch setup" << (controllers.size() == 1 ? "" : " PORT") << "'\n";
    }
    std::cout << out.str() << std::flush;
}

// An empty string stands for "not known" in the port's facts and state, and becomes null so that a
// reader need not tell "" from a missing value.
nlohmann::ordered_json nullable(const std::string &text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(inJson(text));
}

void printJson(const std::vector<ScannedPort> &ports, double seconds) {
    // Made arrays explicitly: a default json value is null, so a machine without ports would
    // otherwise print null in place of []. The ordered type keeps the keys in the order they are
    // set.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    nlohmann::ordered_json controllers = nlohmann::ordered_json::array();
    for (const ScannedPort &port : ports) {
        const ports::PortFacts &facts = port.facts;
        const ports::PortState &state = port.state;
        nlohmann::ordered_json entry;
        entry["device"] = "/dev/" + facts.kernelName;
        entry["kernel"] = facts.kernelName;
        nlohmann::ordered_json links = nlohmann::ordered_json::array();
        for (const std::string &link : facts.byIdLinks) {
            links.push_back(inJson("/dev/serial/by-id/" + link));
        }
        entry["by_id"] = std::move(links);
        entry["driver"] = nullable(facts.driver);
        // As in the text, presence decides: type 0 is written as 0, and null means that no type is
        // known.
        entry["uart_type"] = facts.uartType ? nlohmann::ordered_json(*facts.uartType) : nullptr;
        if (facts.usbVendorId.empty()) {
            entry["usb"] = nullptr;
        } else {
            entry["usb"] = {{"vendor_id", inJson(facts.usbVendorId)},
                            {"product_id", inJson(facts.usbProductId)},
                            {"manufacturer", nullable(facts.manufacturer)},
                            {"product", nullable(facts.product)}};
        }
        entry["state"] = accessName(state.access);
        entry["holder"] = nullable(state.holder);
        entry["our_service"] = state.ourService;
        entry["why"] = nullable(state.why);
        // Null unless the port was free, so that a reader does not take a port that was never
        // probed for a silent one.
        entry["answer"] = state.access == Access::Free
                              ? nlohmann::ordered_json(ports::answerName(state.reply.answer))
                              : nlohmann::ordered_json(nullptr);
        entry["bytes_back"] = state.bytesBack;
        list.push_back(std::move(entry));
        if (answered(port)) {
            // The same stable name as in the text's summary, so the list can be used to name a
            // port to setup.
            controllers.push_back(inJson(ports::stableName(facts)));
        }
    }
    nlohmann::ordered_json report;
    report["ports"] = std::move(list);
    report["controllers"] = std::move(controllers);
    report["seconds"] = seconds;
    // An indent of -1 puts the report on one line, and false leaves non-ASCII characters as they
    // are. The replace handler matters for strings that did not pass through inJson, such as the
    // kernel name: by default dump throws on invalid UTF-8, and the whole report would be lost.
    std::cout << report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n"
              << std::flush;
}

}  // namespace

int runScan(const ToolOptions &options) {
    // The steady clock does not jump when the system time is set, so the duration cannot come out
    // negative. It is read again before printing, so the figure covers the scan alone.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ScannedPort> ports = ports::scanPorts(ports::systemRoot());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.scanJson) {
        printJson(ports, seconds);
    } else {
        printText(ports, seconds);
    }
    // Runs after either form of output, so the exit code does not depend on --json. A port held by
    // our own service is not probed and does not count: with its only controller already in
    // service, a machine gets kExitNotConfigured.
    for (const ScannedPort &port : ports) {
        if (answered(port)) {
            return kExitOk;
        }
    }
    return kExitNotConfigured;
}

}  // namespace elo::tool
