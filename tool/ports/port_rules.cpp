/*
 * Judges names, facts and reply bytes without reading the system itself. isRealPort builds on the
 * kind portKindOf finds, and acknowledgeRequest supplies the bytes that acknowledgeRequestText
 * prints, so the two cannot differ. judgeReply reduces the received bytes to a Reply, which
 * answerText then puts into words.
 */
#include "ports/port_rules.h"

#include <cstdio>

namespace elo::tool::ports {
namespace {

// The prefix followed by a decimal number and nothing else.
bool numbered(std::string_view name, std::string_view prefix) {
    // The size test refuses a bare prefix: "ttyS" fails here, "ttyS1a" fails at its last
    // character, and "ttyS12" passes.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PortKind> portKindOf(std::string_view kernelName) {
    if (numbered(kernelName, "ttyS")) {
        return PortKind::Uart;
    }
    if (numbered(kernelName, "ttyUSB")) {
        return PortKind::UsbSerial;
    }
    if (numbered(kernelName, "ttyACM")) {
        return PortKind::UsbAcm;
    }
    return std::nullopt;
}

bool isRealPort(const PortFacts &facts) {
    const std::optional<PortKind> kind = portKindOf(facts.kernelName);
    if (!kind) {
        return false;
    }
    if (*kind != PortKind::Uart) {
        return true;
    }
    // The has_value test must precede the dereference; an unset type counts like type 0.
    return !facts.driver.empty() && facts.uartType.has_value() && *facts.uartType != 0;
}

std::array<uint8_t, kPacketSize> acknowledgeRequest() {
    std::array<uint8_t, kPacketSize> packet{};
    packet[0] = kLeadByte;
    packet[1] = kAcknowledgeRequestLetter;
    // Filled in last, because the sum covers the bytes after the lead, the letter among them.
    packet[kPacketSize - 1] = packetChecksum(packet.data() + 1);
    return packet;
}

std::string acknowledgeRequestText() {
    std::string text;
    for (const uint8_t byte : acknowledgeRequest()) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

Reply judgeReply(std::span<const uint8_t> bytes) {
    // Each offset is tried, so stray bytes before a reply are stepped over: 12 bytes with a
    // 10-byte packet give offsets 0, 1 and 2. Adding on the left avoids the unsigned wrap of
    // size() - kPacketSize on short input.
    for (std::size_t at = 0; at + kPacketSize <= bytes.size(); ++at) {
        if (bytes[at] != kLeadByte || packetChecksum(&bytes[at + 1]) != bytes[at + kPacketSize - 1]) {
            continue;
        }
        const uint8_t letter = bytes[at + 1];
        return {letter == kAcknowledgeLetter ? Answer::Controller : Answer::Refused, letter};
    }
    return {bytes.empty() ? Answer::Silent : Answer::Noise, 0};
}

std::string answerText(const Reply &reply, std::size_t bytesBack) {
    const std::string count = std::to_string(bytesBack) + (bytesBack == 1 ? " byte" : " bytes");
    switch (reply.answer) {
        case Answer::Controller:
            return "a controller answers (its acknowledge, 'A')";
        case Answer::Refused: {
            const char letter = static_cast<char>(reply.letter);
            // Bytes from 0x80 up fail this either way: a signed char makes them negative, an
            // unsigned one puts them above '~'.
            const bool printable = letter >= ' ' && letter <= '~';
            return std::string("a controller answers but did not acknowledge (letter ") +
                   (printable ? "'" + std::string(1, letter) + "'" : "0x" + std::to_string(reply.letter)) +
                   ")";
        }
        case Answer::Noise:
            return "no controller: " + count + " came back, none of them a reply";
        // Leaves the switch for the return below, which gives the function a result on every path.
        case Answer::Silent:
            break;
    }
    return "no controller: nothing came back";
}

const char *answerName(Answer answer) {
    switch (answer) {
        case Answer::Controller:
            return "controller";
        case Answer::Refused:
            return "refused";
        case Answer::Noise:
            return "noise";
        case Answer::Silent:
            break;
    }
    return "silent";
}

}  // namespace elo::tool::ports
