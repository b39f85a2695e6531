// The rules of the port scan, pure: which names of the tty class are serial ports, which of them
// have a real line behind them, and what the gentlest exchange of the handshake (the acknowledge
// request and its reply) tells of the far end. The facts come from port_listing (the system's
// sysfs and /dev) and from the probe; these functions only judge them.
#ifndef ELO_TOOL_PORTS_PORT_RULES_H
#define ELO_TOOL_PORTS_PORT_RULES_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/protocol.h"

namespace elo::tool::ports {

// The kinds of serial port the scan lists, by their kernel names.
enum class PortKind {
    Uart,       // ttyS<N>: a UART on the board or a card (8250/16550 and kin)
    UsbSerial,  // ttyUSB<N>: a USB serial adapter (FTDI, CP210x, PL2303, CH34x ...)
    UsbAcm,     // ttyACM<N>: a USB modem-class device
};

// The kind of a name under /sys/class/tty ("ttyUSB0"), or nothing for any other tty.
std::optional<PortKind> portKindOf(std::string_view kernelName);

// What the system tells of one port (from sysfs, udev's by-id links).
struct PortFacts {
    std::string kernelName;              // "ttyUSB0"
    std::optional<int> uartType;         // ttyS: its "type" file (0: no UART was found there)
    std::string driver;                  // the driver of its device ("ftdi_sio", "serial"); "" none
    std::vector<std::string> byIdLinks;  // names under /dev/serial/by-id that lead to it
    std::string usbVendorId;             // "0403" where the port is on USB
    std::string usbProductId;            // "6001"
    std::string manufacturer;            // "FTDI"
    std::string product;                 // "FT232R USB UART"
};

// Whether the port has a real line behind it: every ttyUSB and ttyACM; a ttyS only when a driver
// has its device and the UART probed there has a type (the kernel makes ttyS0 to ttyS3 whether or
// not a UART is behind them, and those without one have no driver or type 0).
bool isRealPort(const PortFacts &facts);

// The acknowledge request, the first packet of the handshake and the only one the probe sends:
// it asks the controller to answer and changes nothing in it.
//   55 61 00 00 00 00 00 00 00 60
std::array<uint8_t, kPacketSize> acknowledgeRequest();
// The same as the help and the man page give it: "55 61 00 00 00 00 00 00 00 60".
std::string acknowledgeRequestText();

// What came back to the acknowledge request.
enum class Answer {
    Controller,  // a good packet with 'A': a controller answers
    Refused,     // a good packet with another letter: a controller, but it did not acknowledge
    Noise,       // bytes, but no good packet among them
    Silent,      // nothing
};

struct Reply {
    Answer answer = Answer::Silent;
    uint8_t letter = 0;  // Controller and Refused: the reply's letter
};

// The first good packet (lead byte, checksum) among the bytes that came back decides; without one,
// any byte is noise.
Reply judgeReply(std::span<const uint8_t> bytes);

// Whether the bytes hold a good packet already: the probe stops waiting then.
inline bool replyComplete(std::span<const uint8_t> bytes) {
    const Answer answer = judgeReply(bytes).answer;
    return answer == Answer::Controller || answer == Answer::Refused;
}

// "a controller answers", "silent: nothing came back" ... for the text and "controller",
// "refused", "noise", "silent" for the JSON.
std::string answerText(const Reply &reply, std::size_t bytesBack);
const char *answerName(Answer answer);

}  // namespace elo::tool::ports

#endif  // ELO_TOOL_PORTS_PORT_RULES_H
