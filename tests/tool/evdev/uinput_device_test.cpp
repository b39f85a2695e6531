/*
 * Checks the virtual touchscreen from its helpers up to a device the kernel has made. The early
 * tests call the helpers for error texts, axis resolution, description and name directly and need
 * no uinput. Two more hand the constructor a path that cannot work and check the text of the
 * UinputError it throws. The last test creates a real device, opens its event node and only then
 * pushes touches through the pipeline and publisher, so that the kernel's events can be compared
 * one by one. It is skipped where the uinput node cannot be written.
 */
#include "evdev/uinput_device.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "errors.h"
#include "tool_printers.h"

namespace elo::evdev {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(UinputOpenFailure, SaysWhatIsWrongAndHowToFixItInOneLine) {
    struct Row {
        int error;
        std::vector<std::string> mentions;
    };
    // A missing node (ENOENT, ENODEV) must bring the modprobe advice and a refused one (EACCES,
    // EPERM) the udev rule. For another error, here EIO, just the path and the system's own text
    // are required.
    const Row rows[] = {
        {ENOENT,
         {"/dev/uinput is missing (No such file or directory)", "sudo modprobe uinput",
          "/etc/modules-load.d/uinput.conf"}},
        {ENODEV, {"/dev/uinput is missing", "sudo modprobe uinput"}},
        {EACCES,
         {"cannot open /dev/uinput for writing (Permission denied)", "KERNEL==\"uinput\", GROUP=\"input\"",
          "/etc/udev/rules.d/", "sudo usermod -aG input"}},
        {EPERM, {"cannot open /dev/uinput for writing (Operation not permitted)", "udev rule"}},
        {EIO, {"cannot open /dev/uinput for writing: Input/output error"}},
    };
    for (const Row &row : rows) {
        const std::string message = describeUinputOpenFailure("/dev/uinput", row.error);
        SCOPED_TRACE(message);
        EXPECT_THAT(message, Not(HasSubstr("\n")));
        for (const std::string &mention : row.mentions) {
            EXPECT_THAT(message, HasSubstr(mention));
        }
    }
}

TEST(AxisResolution, SpreadsTheRangeOverThePanel) {
    struct Row {
        double sizeMm;
        int expected;
    };
    // The expected values are 4095 units divided by the size in millimetres and rounded: 4095 /
    // 304.8 = 13.4 gives 13, 4095 / 228.6 = 17.9 gives 18. The result never drops below 1 here,
    // though 4095 / 100000 would round to 0. Zero, negative and NaN sizes, which give no usable
    // quotient, yield 1 too.
    const Row rows[] = {{304.8, 13}, {228.6, 18}, {100, 41}, {4095, 1},
                        {100000, 1}, {0, 1},      {-5, 1},   {std::nan(""), 1}};
    for (const Row &row : rows) {
        EXPECT_EQ(axisResolution(row.sizeMm), row.expected) << row.sizeMm << " mm";
    }
}

TEST(TouchscreenDescription, HasTheCapabilitiesOfATouchscreenAndNoMouseButtons) {
    UinputSettings settings;
    settings.name = "Test Panel";
    settings.widthMm = 200;
    settings.heightMm = 150;
    const LibevdevPtr description = makeTouchscreenDescription(settings);
    // A borrowed pointer: description keeps ownership and has to outlive every use of it.
    libevdev *device = description.get();
    EXPECT_STREQ(libevdev_get_name(device), "Test Panel");
    EXPECT_TRUE(libevdev_has_property(device, INPUT_PROP_DIRECT));
    EXPECT_FALSE(libevdev_has_property(device, INPUT_PROP_POINTER));
    EXPECT_TRUE(libevdev_has_event_code(device, EV_KEY, BTN_TOUCH));
    // Desktops sort input devices by such capabilities: a pen or stylus code suggests a tablet, a
    // left button a mouse or touchpad, so none of them may slip in.
    for (const int button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_TOOL_PEN, BTN_TOOL_FINGER, BTN_STYLUS}) {
        EXPECT_FALSE(libevdev_has_event_code(device, EV_KEY, static_cast<unsigned>(button)))
            << "button " << button;
    }
    EXPECT_FALSE(libevdev_has_event_type(device, EV_REL));
    struct Axis {
        unsigned code;
        int resolution;
    };
    // 4095 / 200 mm = 20.5 (20.475) gives 20 and 4095 / 150 mm = 27.3 gives 27. The two sizes
    // differ so that a swapped width and height would show.
    for (const Axis axis : {Axis{ABS_X, 20}, Axis{ABS_Y, 27}}) {
        const input_absinfo *info = libevdev_get_abs_info(device, axis.code);
        // Fatal on purpose: libevdev returns null for an axis the device lacks, and the next lines
        // dereference the pointer.
        ASSERT_NE(info, nullptr) << "axis " << axis.code;
        EXPECT_EQ(info->minimum, 0);
        EXPECT_EQ(info->maximum, 4095);
        EXPECT_EQ(info->resolution, axis.resolution);
    }
    EXPECT_FALSE(libevdev_has_event_code(device, EV_ABS, ABS_PRESSURE));
    EXPECT_FALSE(libevdev_has_event_code(device, EV_ABS, ABS_MT_POSITION_X));
    // These settings give no phys, and the description then carries none at all rather than an
    // empty string.
    EXPECT_EQ(libevdev_get_phys(device), nullptr);
}

TEST(TouchscreenDescription, CarriesThePortAsItsPhys) {
    UinputSettings settings;
    settings.phys = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
    const LibevdevPtr description = makeTouchscreenDescription(settings);
    // Has to stop the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(libevdev_get_phys(description.get()), nullptr);
    EXPECT_EQ(std::string(libevdev_get_phys(description.get())), settings.phys);
}

TEST(TouchscreenName, ThePortsOwnNameAfterTheDefault) {
    const std::string base = std::string(kDefaultDeviceName) + " ";
    // The forty sevens bring this name to 90 characters. It must stay longer than the room left
    // after the base, or the unsigned subtraction in the last row would wrap and substr would
    // throw.
    const std::string longById =
        "usb-Some_Vendor_Some_Long_Product_Name_" + std::string(40, '7') + "-if00-port0";
    struct Row {
        std::string path;
        std::string expected;
    };
    // In the odd row each unusable byte becomes one underscore, with none merged or dropped: the
    // space and the quote give the two before "name", and the quote, backslash, tab, escape byte
    // and "[" give the five before "1m".
    const Row rows[] = {
        {"", kDefaultDeviceName},
        {"/dev/ttyS1", base + "ttyS1"},
        {"/dev/ttyUSB0", base + "ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
         base + "usb-FTDI_FT232R_USB_UART_A1-if00-port0"},
        {"/dev/elotouch0", base + "elotouch0"},
        // Bytes a udev rule or an X config could not quote, and control bytes, as udev's by-id
        // names have them.
        {"/dev/odd \"name\"\\\t\x1b[1m", base + "odd__name_____1m"},
        // Too long for the kernel's name: its end, which holds the serial number and the interface.
        {"/dev/serial/by-id/" + longById,
         base + longById.substr(longById.size() - (kLongestDeviceName - base.size()))},
    };
    for (const Row &row : rows) {
        const std::string name = touchscreenNameFor(row.path);
        EXPECT_EQ(name, row.expected) << row.path;
        EXPECT_LE(name.size(), kLongestDeviceName) << row.path;
    }
}

// Two adapters of one make, their by-id names too long for the kernel's name and alike but for the
// serial number near their end: each touchscreen keeps a name of its own, and the same one whatever
// tty the adapter comes up as (the monitor's rule and the compositors' mappings match it by name).
TEST(TouchscreenName, ALinkTooLongForTheNameKeepsItsOwnEndNotTheTtyItLeadsTo) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/elo-touchscreen-name-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory = pattern;
    const std::string make = "usb-Prolific_Technology_Inc._USB-Serial_Controller_";
    std::vector<std::string> names;
    // The nesting fixes the indexes used at the end: names[0] and names[1] are AB12 on the two
    // ttys, names[2] and names[3] are AB13.
    for (const char *serial : {"AB12", "AB13"}) {
        for (const char *tty : {"ttyUSB0", "ttyUSB3"}) {
            std::filesystem::remove(directory / "link");
            std::ofstream(directory / tty).put('\n');
            const std::filesystem::path link = directory / (make + serial + "-if00-port0");
            // On the second tty the link of the first pass is still there, and create_symlink
            // throws when its path exists.
            std::filesystem::remove(link);
            std::filesystem::create_symlink(directory / tty, link);
            const std::string name = touchscreenNameFor(link.string());
            EXPECT_LE(name.size(), kLongestDeviceName) << name;
            EXPECT_EQ(name.find("ttyUSB"), std::string::npos) << name;
            EXPECT_NE(name.find(std::string(serial) + "-if00-port0"), std::string::npos) << name;
            names.push_back(name);
        }
    }
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], names[1]) << "one adapter on another tty";
    EXPECT_EQ(names[2], names[3]) << "one adapter on another tty";
    EXPECT_NE(names[0], names[2]) << "two adapters of one make";
    std::filesystem::remove_all(directory);
}

// Gives each test a fresh directory of its own, so that the node paths below are sure to be absent
// or to hold just what the test wrote.
class ScratchDirectory : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/elo-desktop-uinput-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path directory_;
};

TEST_F(ScratchDirectory, AMissingUinputNodeFailsWithTheModprobeLine) {
    UinputSettings settings;
    // Nothing creates this file, so opening it fails with ENOENT, whatever the state of the
    // machine's real uinput node.
    settings.uinputPath = (directory_ / "uinput").string();
    try {
        UinputTouchscreen screen(settings);
        ADD_FAILURE() << "a missing node gave a device";
    } catch (const tool::UinputError &error) {
        EXPECT_EQ(std::string(error.what()), describeUinputOpenFailure(settings.uinputPath, ENOENT));
    }
}

TEST_F(ScratchDirectory, ANodeThatIsNotUinputIsNamedAsSuch) {
    UinputSettings settings;
    settings.uinputPath = (directory_ / "not-uinput").string();
    // Opening the stream is what creates the file. It exists, so the refusal has to differ from
    // the missing node's message.
    std::ofstream(settings.uinputPath) << "";
    try {
        UinputTouchscreen screen(settings);
        ADD_FAILURE() << "a plain file gave a device";
    } catch (const tool::UinputError &error) {
        EXPECT_THAT(error.what(), HasSubstr(settings.uinputPath + " is not a uinput device"));
    }
}

// The device test needs the kernel's uinput; it runs wherever /dev/uinput can be written.
class UinputDevice : public testing::Test {
protected:
    void SetUp() override {
        if (::access(kDefaultUinputPath, W_OK) != 0) {
            GTEST_SKIP() << "needs a writable " << kDefaultUinputPath << " (" << std::strerror(errno)
                         << "): load the uinput module and run as root or as a member of its group";
        }
    }
    // GoogleTest calls this after a skipped or failed SetUp too, hence both guards. libevdev_free
    // does not close the descriptor, so that is done separately.
    void TearDown() override {
        if (reader_ != nullptr) {
            libevdev_free(reader_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Opens the node the kernel made, which udev may still be settling: bounded by `budget`.
    void openNode(const UinputTouchscreen &screen, std::chrono::milliseconds budget) {
        // The steady clock keeps the budget true when the system time is changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() + budget;
        while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string node = screen.devnode();
            if (!node.empty()) {
                // O_NONBLOCK is what lets readEvents see -EAGAIN and wait with its own timeout. A
                // blocking descriptor could hang the test when an event is missing.
                fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            // With no descriptors to watch, poll is just a 10 ms sleep between attempts.
            if (fd_ < 0) {
                ::poll(nullptr, 0, 10);
            }
        }
        // A fatal assertion returns from this helper alone, so a caller has to check
        // HasFatalFailure before it uses reader_.
        ASSERT_GE(fd_, 0) << "no event node for the device within the budget";
        ASSERT_EQ(libevdev_new_from_fd(fd_, &reader_), 0);
    }

    // Reads `count` events, waiting on the node for each with a bounded timeout.
    std::vector<EvdevEvent> readEvents(std::size_t count) {
        std::vector<EvdevEvent> events;
        while (events.size() < count) {
            input_event event{};
            const int result = libevdev_next_event(reader_, LIBEVDEV_READ_FLAG_NORMAL, &event);
            if (result == LIBEVDEV_READ_STATUS_SUCCESS) {
                events.push_back({event.type, event.code, event.value});
                continue;
            }
            // Every other result ends the read, including LIBEVDEV_READ_STATUS_SYNC, which means
            // that events were dropped. The caller then gets a short list.
            if (result != -EAGAIN) {
                ADD_FAILURE() << "reading the node: " << std::strerror(-result);
                break;
            }
            // Waits only once libevdev has nothing left to hand out: it may hold events already
            // read from the descriptor, which poll would not report. The 2 s apply to each wait,
            // not to the whole read.
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 2000) != 1) {
                ADD_FAILURE() << "no event within 2 s after " << events.size();
                break;
            }
        }
        return events;
    }

    int fd_ = -1;
    libevdev *reader_ = nullptr;
};

TEST_F(UinputDevice, ATapReadsBackFromTheEventNode) {
    UinputSettings settings;
    settings.name = "elo-touch test touchscreen";
    UinputTouchscreen screen(settings);
    // Has to come before the first push, because an evdev reader receives only the events sent
    // after it opened the node.
    openNode(screen, std::chrono::seconds(5));
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_STREQ(libevdev_get_name(reader_), "elo-touch test touchscreen");
    EXPECT_TRUE(libevdev_has_property(reader_, INPUT_PROP_DIRECT));
    EXPECT_TRUE(libevdev_has_event_code(reader_, EV_KEY, BTN_TOUCH));
    EXPECT_FALSE(libevdev_has_event_code(reader_, EV_KEY, BTN_LEFT));
    EXPECT_EQ(libevdev_get_abs_maximum(reader_, ABS_X), 4095);

    TouchPublisher publisher(screen);
    touch::TouchPipeline pipeline;
    pipeline.addOutput(publisher);
    pipeline.push(TouchEvent{6, 52, 100, 200, 1}, 0);
    pipeline.push(TouchEvent{6, 52, 150, 250, 1}, 1);
    pipeline.push(TouchEvent{6, 52, 150, 250, 0}, 2);

    // Each push ends in one SYN_REPORT, and unchanged values do not appear: the second frame moves
    // both axes but repeats no BTN_TOUCH, and the third, released at the same 150, 250, holds just
    // BTN_TOUCH 0. That makes 4 + 3 + 2 = 9 events.
    const std::vector<EvdevEvent> expected = {
        {EV_ABS, ABS_X, 100},    {EV_ABS, ABS_Y, 200},   {EV_KEY, BTN_TOUCH, 1},
        {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 150},   {EV_ABS, ABS_Y, 250},
        {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(readEvents(expected.size()), expected);
}

}  // namespace
}  // namespace elo::evdev
