// A machine's serial ports as a tree of files that the scan reads through $ELO_TOUCH_SYSTEM_ROOT:
// sysfs's tty class and devices, /dev with its by-id links, and /proc's processes that hold a
// line, each port's node a link to a line the test makes (a pseudo-terminal).
#ifndef ELO_TESTS_TOOL_PORTS_FAKE_SYSTEM_H
#define ELO_TESTS_TOOL_PORTS_FAKE_SYSTEM_H

#include <optional>
#include <string>

namespace elo::testing {

// The USB device above a port.
struct FakeUsb {
    std::string vendorId, productId, manufacturer, product;
};

struct FakePort {
    std::string kernelName;         // "ttyUSB0"
    std::string driver;             // "" : no driver
    std::optional<int> uartType;    // a ttyS's type file
    std::optional<FakeUsb> usb;     // the port sits below this USB device
    std::string byId;               // a by-id link's name, "" none
    std::string line;               // the node /dev/NAME leads to, "" none
    bool behindSerialCore = false;  // a ttyS below the serial core's port and ctrl devices
};

// A process that holds a line: its descriptor 3 on `line`, its comm, and its cgroup's path.
struct FakeHolder {
    int pid;
    std::string command;
    std::string cgroup;  // "/system.slice/elo-touch@ttyUSB1.service"
    std::string line;
    int parent = 1;
};

class FakeSystem {
public:
    explicit FakeSystem(std::string root) : root_(std::move(root)) {}
    void add(const FakePort &port) const;
    void add(const FakeHolder &holder) const;
    // The kernel's consoles: the text of /sys/class/tty/console/active ("tty0 ttyS3") and of
    // /proc/consoles.
    void setConsoles(const std::string &active, const std::string &procConsoles) const;
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_TOOL_PORTS_FAKE_SYSTEM_H
