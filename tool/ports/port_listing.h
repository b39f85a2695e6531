// The serial ports of the machine as sysfs and udev's /dev/serial/by-id show them: every name of
// the tty class that port_rules takes for a port with a line behind it, with what it is. The
// system is read under a root directory, "" for the machine's own (/sys, /dev, /proc); the tests
// give a tree of their own through $ELO_TOUCH_SYSTEM_ROOT.
#ifndef ELO_TOOL_PORTS_PORT_LISTING_H
#define ELO_TOOL_PORTS_PORT_LISTING_H

#include <string>
#include <vector>

#include "ports/port_rules.h"

namespace elo::tool::ports {

inline constexpr const char *kSystemRootVariable = "ELO_TOUCH_SYSTEM_ROOT";

// $ELO_TOUCH_SYSTEM_ROOT when set, else "" (the machine's own).
std::string systemRoot();

// The facts of one name of the tty class: its device's driver (past the serial core's own "port"
// and "ctrl" devices, to the UART's or the adapter's), a ttyS's UART type, the USB device's ids and
// names found above it, and the by-id links that lead to it.
PortFacts readPortFacts(const std::string &root, const std::string &kernelName);

// Every real port (isRealPort), in the order of their kernel names (ttyACM, ttyS, ttyUSB, each by
// number).
std::vector<PortFacts> listPorts(const std::string &root);

// The node of a port under the root: root + "/dev/" + kernel name.
std::string portNode(const std::string &root, const std::string &kernelName);

// The port's name for a person and for the rule: its first by-id link
// ("/dev/serial/by-id/usb-FTDI_..."), else its kernel node ("/dev/ttyS0"); never under the root.
std::string stableName(const PortFacts &facts);

}  // namespace elo::tool::ports

#endif  // ELO_TOOL_PORTS_PORT_LISTING_H
