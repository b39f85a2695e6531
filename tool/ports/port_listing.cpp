/*
 * Turns directory entries, small files and links under a root into sorted port facts. listPorts
 * walks the tty class, drops names portKindOf does not know before reading anything more, and
 * keeps what isRealPort accepts. readPortFacts resolves the device once, and both upward walks
 * start from that path and end at the resolved sysfs top. Filesystem queries report through error
 * codes, so a missing entry leaves its fact empty instead of throwing.
 */
#include "ports/port_listing.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace elo::tool::ports {
namespace {

namespace fs = std::filesystem;

// A file that is missing or empty gives "", the same as a fact that is not known.
std::string firstLine(const fs::path &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The serial core's own devices between a tty and its UART: their drivers say nothing of the port.
bool serialCoreDriver(const std::string &name) {
    return name == "port" || name == "ctrl";
}

// The driver of the device or of the first device above it that has one, past the serial core's.
std::string driverAbove(const fs::path &device, const fs::path &top) {
    std::error_code error;
    for (fs::path at = device; !at.empty() && at != top && at != at.root_path(); at = at.parent_path()) {
        const fs::path link = at / "driver";
        if (!fs::is_symlink(link, error)) {
            continue;
        }
        // Only the link's own text is read, and its last component is the driver's name. Links
        // ending in "port", "ctrl" and "serial" on the way up give "serial".
        const std::string name = fs::read_symlink(link, error).filename().string();
        if (!name.empty() && !serialCoreDriver(name)) {
            return name;
        }
    }
    return "";
}

// The USB device above the port: the first directory with an idVendor.
void readUsbAbove(const fs::path &device, const fs::path &top, PortFacts &facts) {
    std::error_code error;
    for (fs::path at = device; !at.empty() && at != top && at != at.root_path(); at = at.parent_path()) {
        // The first match ends the walk, so the ids of a hub further up never replace those of the
        // device itself.
        if (fs::exists(at / "idVendor", error)) {
            facts.usbVendorId = firstLine(at / "idVendor");
            facts.usbProductId = firstLine(at / "idProduct");
            facts.manufacturer = firstLine(at / "manufacturer");
            facts.product = firstLine(at / "product");
            return;
        }
    }
}

// A number order within each prefix: ttyS2 before ttyS10.
bool kernelOrder(const PortFacts &a, const PortFacts &b) {
    const auto split = [](const std::string &name) {
        // Without a digit, substr takes the whole name and the number is 0. "ttyS10" splits into
        // ("ttyS", 10) and sorts after ("ttyS", 2), where plain text order would put it first.
        const std::size_t digits = name.find_first_of("0123456789");
        return std::pair(name.substr(0, digits),
                         digits == std::string::npos ? 0 : std::stoul(name.substr(digits)));
    };
    return split(a.kernelName) < split(b.kernelName);
}

}  // namespace

std::string systemRoot() {
    const char *root = std::getenv(kSystemRootVariable);
    return root != nullptr ? root : "";
}

std::string portNode(const std::string &root, const std::string &kernelName) {
    return root + "/dev/" + kernelName;
}

PortFacts readPortFacts(const std::string &root, const std::string &kernelName) {
    PortFacts facts;
    facts.kernelName = kernelName;
    const fs::path sys = fs::path(root + "/sys");
    const fs::path classEntry = sys / "class" / "tty" / kernelName;
    std::error_code error;
    // The entry is a symlink in sysfs and parent_path only cuts text, so the link must be resolved
    // before the walks can climb the real device tree.
    const fs::path device = fs::canonical(classEntry / "device", error);
    if (!error) {
        // Resolved as well, or the walks' comparison with top would miss when the root itself
        // contains a symlink.
        const fs::path top = fs::canonical(sys, error);
        facts.driver = driverAbove(device, top);
        readUsbAbove(device, top, facts);
    }
    if (portKindOf(kernelName) == PortKind::Uart) {
        const std::string type = firstLine(classEntry / "type");
        // stoi throws on text without a number, so only digits reach it; otherwise uartType stays
        // unset, which isRealPort refuses for a ttyS.
        if (!type.empty() && type.find_first_not_of("0123456789") == std::string::npos) {
            facts.uartType = std::stoi(type);
        }
    }
    const fs::path byId = fs::path(root + "/dev/serial/by-id");
    for (fs::directory_iterator entry(byId, error), end; !error && entry != end; entry.increment(error)) {
        // A separate code, so one unreadable link is skipped without ending the loop, which stops
        // on error.
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry->path(), linkError);
        if (!linkError && target.filename() == kernelName) {
            facts.byIdLinks.push_back(entry->path().filename().string());
        }
    }
    // Directory order is unspecified; sorting makes the first link, the one stableName picks, the
    // same on each scan.
    std::sort(facts.byIdLinks.begin(), facts.byIdLinks.end());
    return facts;
}

std::vector<PortFacts> listPorts(const std::string &root) {
    std::vector<PortFacts> ports;
    std::error_code error;
    const fs::path ttyClass = fs::path(root + "/sys/class/tty");
    for (fs::directory_iterator entry(ttyClass, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!portKindOf(name)) {
            continue;
        }
        PortFacts facts = readPortFacts(root, name);
        if (isRealPort(facts)) {
            ports.push_back(std::move(facts));
        }
    }
    std::sort(ports.begin(), ports.end(), kernelOrder);
    return ports;
}

std::string stableName(const PortFacts &facts) {
    return facts.byIdLinks.empty() ? "/dev/" + facts.kernelName
                                   : "/dev/serial/by-id/" + facts.byIdLinks.front();
}

}  // namespace elo::tool::ports
