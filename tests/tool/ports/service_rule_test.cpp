// The rule setup writes for a port: matched by its by-id link or its kernel name, the instance
// escaped as systemd-escape --path does, and a short name of its own where the instance would be
// too long for a unit.
#include <gtest/gtest.h>

#include "ports/service_rule.h"

namespace elo::tool::ports {
namespace {

PortFacts port(const std::string &kernelName, const std::string &byId = "") {
    PortFacts facts;
    facts.kernelName = kernelName;
    if (!byId.empty()) {
        facts.byIdLinks.push_back(byId);
    }
    return facts;
}

TEST(ServiceRule, AByIdPortsWholeRule) {
    const ServiceRule rule = serviceRuleFor(port("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0"));
    EXPECT_EQ(rule.fileName, "99-elo-touch-usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0.rules");
    EXPECT_EQ(rule.device, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0");
    EXPECT_EQ(rule.instance, "serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A600XXXX\\x2dif00\\x2dport0");
    EXPECT_EQ(rule.unit, "elo-touch@" + rule.instance + ".service");
    EXPECT_EQ(rule.monitorFileName,
              "98-elo-touch-monitor-usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0.rules");
    // udev reads the rules in their names' order: the calibration's matrix, read after the
    // monitor's, has the last word.
    EXPECT_LT(rule.monitorFileName, "99-elo-touch-calibration.rules");
    // The rule line as the package's example has it.
    EXPECT_EQ(
        rule.text,
        "# Written by 'elo-touch setup' for the touch controller on "
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0; 'elo-touch setup --remove "
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0' takes it away.\n"
        "# It gives the tty to the group elo-touch and starts "
        "elo-touch@serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A600XXXX\\x2dif00\\x2dport0.service "
        "while the tty is there.\n"
        "ACTION!=\"remove\", SUBSYSTEM==\"tty\", "
        "SYMLINK==\"serial/by-id/usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0\", GROUP=\"elo-touch\", "
        "MODE=\"0660\", TAG+=\"systemd\", "
        "ENV{SYSTEMD_WANTS}+=\"elo-touch@serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A600XXXX\\x2dif00"
        "\\x2dport0.service\"\n");
}

TEST(ServiceRule, MatchAndInstanceByKindOfName) {
    // 176 bytes of name: its instance (with the "serial-by\x2did-" and each '-' escaped) passes 181.
    const std::string longName = "usb-" + std::string(160, 'A') + "-if00-port0";
    // The longest name whose instance still fits: 181 bytes of instance.
    // "serial-by\x2did-usb\x2d" is 23 bytes of it.
    const std::string fittingName = "usb-" + std::string(kLongestInstance - 23, 'B');
    struct Case {
        PortFacts facts;
        const char *match;
        std::string instance;
        std::string device;
    };
    const Case cases[] = {
        {port("ttyS0"), "KERNEL==\"ttyS0\"", "ttyS0", "/dev/ttyS0"},
        {port("ttyUSB3"), "KERNEL==\"ttyUSB3\"", "ttyUSB3", "/dev/ttyUSB3"},
        {port("ttyACM0", "usb-Arduino_Uno_1-if00"), "SYMLINK==\"serial/by-id/usb-Arduino_Uno_1-if00\"",
         "serial-by\\x2did-usb\\x2dArduino_Uno_1\\x2dif00", "/dev/serial/by-id/usb-Arduino_Uno_1-if00"},
        {port("ttyUSB1", longName), "SYMLINK+=\"elotouch0\"", "elotouch0", "/dev/elotouch0"},
        {port("ttyUSB2", fittingName), "SYMLINK==\"serial/by-id/",
         "serial-by\\x2did-usb\\x2d" + std::string(kLongestInstance - 23, 'B'),
         "/dev/serial/by-id/" + fittingName},
    };
    for (const Case &c : cases) {
        const ServiceRule rule = serviceRuleFor(c.facts);
        EXPECT_NE(rule.text.find(c.match), std::string::npos) << c.facts.kernelName << "\n" << rule.text;
        EXPECT_EQ(rule.instance, c.instance) << c.facts.kernelName;
        EXPECT_LE(rule.instance.size(), kLongestInstance) << c.facts.kernelName;
        EXPECT_EQ(rule.unit, "elo-touch@" + c.instance + ".service");
        EXPECT_EQ(rule.device, c.device) << c.facts.kernelName;
        EXPECT_NE(rule.text.find("ENV{SYSTEMD_WANTS}+=\"elo-touch@" + c.instance + ".service\""),
                  std::string::npos)
            << rule.text;
    }
}

TEST(ServiceRule, ShortNamesNeverShared) {
    const std::string longName = "usb-" + std::string(170, 'C') + "-if00-port0";
    const std::string zero = serviceRuleFor(port("ttyUSB0", longName), 0).text;
    const std::string two = serviceRuleFor(port("ttyUSB1", longName), 2).text;
    const std::string byKernel = serviceRuleFor(port("ttyS0")).text;
    struct Case {
        const char *what;
        std::string own;
        std::vector<std::string> others;
        int number;
    };
    const Case cases[] = {
        {"the first", "", {}, 0},
        {"beside rules without a short name", "", {byKernel}, 0},
        {"the lowest free", "", {zero, two}, 1},
        {"after the taken ones", "", {zero, serviceRuleFor(port("ttyUSB1", longName), 1).text}, 2},
        {"its own rule's again", two, {zero}, 2},
        {"a broken name taken for none", "", {"SYMLINK+=\"elotouch\"", "SYMLINK+=\"elotouch0x\""}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shortNumberFor(c.own, c.others), c.number) << c.what;
    }
    EXPECT_NE(two.find("SYMLINK+=\"elotouch2\""), std::string::npos) << two;
}

}  // namespace
}  // namespace elo::tool::ports
