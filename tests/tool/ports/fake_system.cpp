/*
 * Lays out directories, text files and symlinks under root_ in the shape of a Linux machine's sys,
 * dev and proc. Adding a port first settles where its device directory lies, then links the driver
 * and the tty class entry to it, then makes the dev names. The object holds nothing but the root
 * path, so calls may come in any order, but adding the same port or pid twice throws, because
 * create_symlink refuses an existing name.
 */
#include "fake_system.h"

#include <filesystem>
#include <fstream>

namespace elo::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

void FakeSystem::add(const FakePort &port) const {
    const fs::path sys = fs::path(root_) / "sys";
    // The port's device: below its USB device's interface, or the serial core's devices, or alone.
    fs::path device = sys / "devices" / "platform" / ("port-" + port.kernelName);
    if (port.usb) {
        const fs::path usb = sys / "devices" / "usb1" / ("1-" + port.kernelName);
        write(usb / "idVendor", port.usb->vendorId + "\n");
        write(usb / "idProduct", port.usb->productId + "\n");
        write(usb / "manufacturer", port.usb->manufacturer + "\n");
        write(usb / "product", port.usb->product + "\n");
        // The ID files stay two levels above this directory, so a reader has to climb from the
        // device to find them.
        device = usb / "1-1:1.0" / port.kernelName;
    }
    // This wins over a USB place chosen above: device is set anew to the innermost directory,
    // uart/ctrl/port.
    if (port.behindSerialCore) {
        const fs::path uart = sys / "devices" / "pnp0" / ("00:0" + port.kernelName);
        fs::create_directories(uart);
        if (!port.driver.empty()) {
            fs::create_directories(sys / "bus" / "pnp" / "drivers" / port.driver);
            fs::create_symlink(sys / "bus" / "pnp" / "drivers" / port.driver, uart / "driver");
        }
        const fs::path ctrl = uart / "ctrl";
        const fs::path core = ctrl / "port";
        fs::create_directories(core);
        fs::create_directories(sys / "bus" / "serial-base" / "drivers" / "ctrl");
        fs::create_directories(sys / "bus" / "serial-base" / "drivers" / "port");
        // ctrl and port get driver links of their own, so the nearest driver above the tty is not
        // the UART's.
        fs::create_symlink(sys / "bus" / "serial-base" / "drivers" / "ctrl", ctrl / "driver");
        fs::create_symlink(sys / "bus" / "serial-base" / "drivers" / "port", core / "driver");
        device = core;
    } else {
        fs::create_directories(device);
        if (!port.driver.empty()) {
            fs::create_directories(sys / "bus" / "any" / "drivers" / port.driver);
            fs::create_symlink(sys / "bus" / "any" / "drivers" / port.driver, device / "driver");
        }
    }
    const fs::path entry = sys / "class" / "tty" / port.kernelName;
    fs::create_directories(entry);
    // The link stores the path as built from root_, so a relative root would leave it dangling.
    fs::create_symlink(device, entry / "device");
    if (port.uartType) {
        write(entry / "type", std::to_string(*port.uartType) + "\n");
    }
    const fs::path dev = fs::path(root_) / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    if (!port.line.empty()) {
        fs::create_symlink(port.line, dev / port.kernelName);
    }
    if (!port.byId.empty()) {
        // Relative to dev/serial/by-id, two levels up is dev. With an empty line the target is
        // missing and the link dangles.
        fs::create_symlink("../../" + port.kernelName, dev / "serial" / "by-id" / port.byId);
    }
}

void FakeSystem::add(const FakeHolder &holder) const {
    const fs::path process = fs::path(root_) / "proc" / std::to_string(holder.pid);
    fs::create_directories(process / "fd");
    fs::create_symlink(holder.line, process / "fd" / "3");
    write(process / "comm", holder.command + "\n");
    write(process / "cgroup", "0::" + holder.cgroup + "\n");
    // The parent's pid is the fourth field, after the state: "42 (cat) S 1 1 1 0 -1" for pid 42
    // with parent 1.
    write(process / "stat", std::to_string(holder.pid) + " (" + holder.command + ") S " +
                                std::to_string(holder.parent) + " 1 1 0 -1\n");
}

void FakeSystem::setConsoles(const std::string &active, const std::string &procConsoles) const {
    // Both texts are written as given, with no newline added; a second call replaces them.
    write(fs::path(root_) / "sys" / "class" / "tty" / "console" / "active", active);
    write(fs::path(root_) / "proc" / "consoles", procConsoles);
}

}  // namespace elo::testing
