/*
 * Describes a touchscreen to libevdev, creates it through a uinput node and writes frames to it.
 * The constructor builds the description, opens the node and creates the device from both, in that
 * order; a failure at any of these throws UinputError with a message for the user. The descriptor
 * is opened here rather than by libevdev, so this code also has to close it.
 */
#include "evdev/uinput_device.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "errors.h"

namespace elo::evdev {

namespace {

constexpr int kAxisSpan = touch::kAxisMax - touch::kAxisMin;

std::string uinputCreateFailure(const std::string &path, int error) {
    // The node opened but refused the uinput requests, as an ordinary file or another device does,
    // so the message points at the path rather than at rights.
    if (error == ENOTTY || error == EINVAL) {
        return path + " is not a uinput device (" + std::strerror(error) +
               "): give the uinput node, normally /dev/uinput";
    }
    return "cannot create the virtual touchscreen through " + path + ": " + std::strerror(error);
}

}  // namespace

std::string touchscreenNameFor(const std::string &devicePath) {
    const std::string base = kDefaultDeviceName;
    if (devicePath.empty()) {
        return base;
    }
    std::string port = std::filesystem::path(devicePath).filename().string();
    // The 1 is the space between the two names: 79 - 27 - 1 leaves 51 bytes for the port, so a
    // port name of 60 bytes loses its first 9.
    const std::size_t room = kLongestDeviceName - base.size() - 1;
    if (port.size() > room) {
        port = port.substr(port.size() - room);  // the end: the serial number and the interface
    }
    for (char &c : port) {
        const bool kept =
            std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("-_.:+", c) != nullptr;
        // strchr() also finds the terminating NUL of its list, so a NUL byte would count as kept
        // without the second test.
        c = kept && c != '\0' ? c : '_';
    }
    return base + " " + port;
}

int axisResolution(double sizeMm) {
    // Written as a negation so that NaN, which fails every comparison, gets 1 along with zero and
    // negative sizes.
    if (!(sizeMm > 0)) {
        return 1;
    }
    // With the default panel, 4095 / 304.8 = 13.4 gives 13 across and 4095 / 228.6 = 17.9 gives 18
    // down. A size of 10000 mm would round to 0 and is raised to 1.
    const long units = std::lround(kAxisSpan / sizeMm);
    return units < 1 ? 1 : static_cast<int>(units);
}

void LibevdevDeleter::operator()(libevdev *device) const {
    libevdev_free(device);
}

LibevdevPtr makeTouchscreenDescription(const UinputSettings &settings) {
    LibevdevPtr description(libevdev_new());
    if (!description) {
        throw tool::UinputError("cannot describe the virtual touchscreen: out of memory");
    }
    libevdev *device = description.get();
    libevdev_set_name(device, settings.name.c_str());
    if (!settings.phys.empty()) {
        libevdev_set_phys(device, settings.phys.c_str());
    }
    libevdev_set_id_bustype(device, BUS_RS232);
    libevdev_enable_property(device, INPUT_PROP_DIRECT);
    libevdev_enable_event_type(device, EV_SYN);
    libevdev_enable_event_type(device, EV_KEY);
    // A key needs no further data, hence the null; the absolute axes below must each come with
    // their range.
    libevdev_enable_event_code(device, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_event_type(device, EV_ABS);
    input_absinfo x{};
    x.minimum = touch::kAxisMin;
    x.maximum = touch::kAxisMax;
    x.resolution = axisResolution(settings.widthMm);
    // Both axes share the controller's range, so only the resolution differs.
    input_absinfo y = x;
    y.resolution = axisResolution(settings.heightMm);
    libevdev_enable_event_code(device, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(device, EV_ABS, ABS_Y, &y);
    return description;
}

std::string describeUinputOpenFailure(const std::string &path, int error) {
    const std::string reason = std::strerror(error);
    switch (error) {
        case ENOENT:
        // ENODEV and ENXIO can come from a node that exists with no driver behind it, so they get
        // the same advice as a node that is absent.
        case ENODEV:
        case ENXIO:
            return path + " is missing (" + reason +
                   "): load the uinput module with 'sudo modprobe uinput', and have it loaded at boot "
                   "with 'echo uinput | sudo tee /etc/modules-load.d/uinput.conf'";
        case EACCES:
        case EPERM:
        case EROFS:
            return "cannot open " + path + " for writing (" + reason +
                   "): run as root, or add the udev rule 'KERNEL==\"uinput\", GROUP=\"input\", "
                   "MODE=\"0660\", OPTIONS+=\"static_node=uinput\"' to "
                   "/etc/udev/rules.d/60-elo-touch-uinput.rules, reload with 'sudo udevadm control "
                   "--reload && sudo udevadm trigger', and join the group with 'sudo usermod -aG input "
                   "$USER' (then log in again)";
        default:
            return "cannot open " + path + " for writing: " + reason;
    }
}

UinputTouchscreen::UinputTouchscreen(const UinputSettings &settings)
    : description_(makeTouchscreenDescription(settings)) {
    // O_CLOEXEC keeps the descriptor out of programs this process may start, where it would hold
    // the device open.
    fd_ = ::open(settings.uinputPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw tool::UinputError(describeUinputOpenFailure(settings.uinputPath, errno));
    }
    const int result = libevdev_uinput_create_from_device(description_.get(), fd_, &device_);
    if (result < 0) {
        ::close(fd_);
        // The destructor does not run when a constructor throws, so the descriptor is closed here
        // by hand; description_ frees itself. libevdev returns the errno negated, hence -result
        // below.
        fd_ = -1;
        device_ = nullptr;
        throw tool::UinputError(uinputCreateFailure(settings.uinputPath, -result));
    }
}

UinputTouchscreen::~UinputTouchscreen() {
    if (device_ != nullptr) {
        // Destroyed before the descriptor is closed, since libevdev removes the device through
        // that descriptor.
        libevdev_uinput_destroy(device_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void UinputTouchscreen::write(const EvdevFrame &frame) {
    // The order matters: the SYN_REPORT that ends the frame makes readers take the events before
    // it as one report.
    for (const EvdevEvent &event : frame) {
        const int result = libevdev_uinput_write_event(device_, event.type, event.code, event.value);
        if (result < 0) {
            throw tool::UinputError(std::string("cannot write to the virtual touchscreen: ") +
                                    std::strerror(-result));
        }
    }
}

std::string UinputTouchscreen::devnode() const {
    const char *node = libevdev_uinput_get_devnode(device_);
    // libevdev gives null when it has not found the node, and a std::string must not be built from
    // null.
    return node != nullptr ? node : "";
}

std::string UinputTouchscreen::syspath() const {
    const char *path = libevdev_uinput_get_syspath(device_);
    return path != nullptr ? path : "";
}

}  // namespace elo::evdev
