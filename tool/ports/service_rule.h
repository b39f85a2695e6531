// The udev rule that starts elo-touch's service for one port, pure: the file's name, its text, the
// service's instance and unit. The rule matches the port by its by-id link where it has one (a
// USB adapter keeps it whatever ttyUSB number it gets), else by its kernel name (a ttyS is fixed);
// the instance is the device's path under /dev escaped as systemd-escape --path does. An instance
// longer than systemd can start a unit of (its private /tmp is named after the unit, in one file
// name) gives the tty a short name of its own, /dev/elotouchN, and that is the instance.
#ifndef ELO_TOOL_PORTS_SERVICE_RULE_H
#define ELO_TOOL_PORTS_SERVICE_RULE_H

#include <string>
#include <vector>

#include "ports/port_rules.h"

namespace elo::tool::ports {

// The longest instance whose unit starts: 255 bytes of a file name less what systemd adds to it.
inline constexpr std::size_t kLongestInstance = 181;

struct ServiceRule {
    std::string fileName;  // "99-elo-touch-usb-FTDI_....rules", "99-elo-touch-ttyS0.rules"
    std::string text;      // the whole file
    std::string device;    // the path the service opens: "/dev/serial/by-id/...", "/dev/ttyS0"
    std::string instance;  // "serial-by\x2did-usb\x2dFTDI...", "ttyS0", "elotouch0"
    std::string unit;      // "elo-touch@INSTANCE.service"
    // The rule that maps the port's touchscreen to its monitor, which setup writes once it is
    // known: "98-elo-touch-monitor-usb-FTDI_....rules". It sorts before the calibration's own
    // rule, whose matrix then has the last word.
    std::string monitorFileName;
};

// The rule for the port; `shortNumber` names /dev/elotouchN where the instance is too long.
ServiceRule serviceRuleFor(const PortFacts &facts, int shortNumber = 0);

// The N of /dev/elotouchN for a port whose instance is too long: the one its own rule (`ownRule`,
// "" when there is none yet) gives already, else the lowest that none of the other rules takes.
int shortNumberFor(const std::string &ownRule, const std::vector<std::string> &otherRules);

}  // namespace elo::tool::ports

#endif  // ELO_TOOL_PORTS_SERVICE_RULE_H
