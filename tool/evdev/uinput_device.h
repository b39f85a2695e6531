// The virtual touchscreen: a uinput device made through libevdev, with the capabilities that
// make udev and libinput class it as a touchscreen (INPUT_PROP_DIRECT, BTN_TOUCH, ABS_X and
// ABS_Y over the controller's 0..4095 with a resolution) and no mouse buttons, so it is never
// taken for a tablet or a mouse.
#pragma once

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

struct UinputSettings {
    std::string name = kDefaultDeviceName;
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
