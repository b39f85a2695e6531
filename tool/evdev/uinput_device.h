// The virtual touchscreen: a uinput device made through libevdev, with the capabilities that
// make udev and libinput class it as a touchscreen (INPUT_PROP_DIRECT, BTN_TOUCH, ABS_X and
// ABS_Y over the controller's 0..4095 with a resolution) and no mouse buttons, so it is never
// taken for a tablet or a mouse.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "evdev/evdev_translation.h"

struct libevdev;
struct libevdev_uinput;

namespace elo::evdev {

// The name the device shows in /proc/bus/input/devices, libinput's list and udev's ATTRS{name};
// the udev rule and the X snippet of the calibration match it.
inline constexpr const char *kDefaultDeviceName = "EloTouch Serial Touchscreen";
inline constexpr const char *kDefaultUinputPath = "/dev/uinput";
// The longest name the kernel keeps for a uinput device (its UINPUT_MAX_NAME_SIZE, less the NUL).
inline constexpr std::size_t kLongestDeviceName = 79;

// The name of the virtual touchscreen of the controller at `devicePath`: the default name and the
// port's own ("EloTouch Serial Touchscreen ttyS1", "... usb-FTDI_FT232R_USB_UART_A1-if00-port0"),
// so that two touchscreens, and a desktop's mapping of each to a monitor, tell them apart. The
// port's name is the last part of the path given (a by-id name stays the same from plug to plug);
// where that does not fit in the kernel's name, its end, which holds the adapter's serial number
// and interface: never the tty it leads to (ttyUSB0), whose number changes from plug to plug and
// would map another touchscreen to this one's monitor.
// Any byte but a letter, a digit and "-_.:+" becomes '_', as udev makes its by-id names, so the
// name can be quoted in a udev rule and an X config. The default name alone for "" (a simulated
// controller or a replay: no port).
std::string touchscreenNameFor(const std::string &devicePath);

struct UinputSettings {
    std::string name = kDefaultDeviceName;
    // The device's "phys" (udev's ATTRS{phys}): the path of the port it reads, "" none.
    std::string phys;
    std::string uinputPath = kDefaultUinputPath;
    // The panel's visible size, which gives the axes' resolution in units per millimetre. The
    // controller does not know it; the default is a 15-inch 4:3 panel.
    double widthMm = 304.8;
    double heightMm = 228.6;
};

// Units per millimetre for an axis of the controller's range spread over `sizeMm`; at least 1.
int axisResolution(double sizeMm);

struct LibevdevDeleter {
    void operator()(libevdev *device) const;
};
using LibevdevPtr = std::unique_ptr<libevdev, LibevdevDeleter>;

// The capabilities of the touchscreen, as a libevdev description not yet bound to a device.
LibevdevPtr makeTouchscreenDescription(const UinputSettings &settings);

// The one line that says why `path` could not be opened for writing (errno `error`) and how to
// put it right: load the module when the node is missing, a udev rule and a group when it is
// not writable.
std::string describeUinputOpenFailure(const std::string &path, int error);

class UinputTouchscreen : public EvdevWriter {
public:
    // Opens the uinput node and creates the device; throws tool::UinputError with one clear line.
    explicit UinputTouchscreen(const UinputSettings &settings = {});
    ~UinputTouchscreen() override;
    UinputTouchscreen(const UinputTouchscreen &) = delete;
    UinputTouchscreen &operator=(const UinputTouchscreen &) = delete;

    // Writes the frame's events in order; throws tool::UinputError if the kernel refuses one.
    void write(const EvdevFrame &frame) override;

    // The event node the kernel made, e.g. /dev/input/event7; empty while it is not known.
    std::string devnode() const;
    std::string syspath() const;

private:
    LibevdevPtr description_;
    libevdev_uinput *device_ = nullptr;
    int fd_ = -1;
};

}  // namespace elo::evdev
