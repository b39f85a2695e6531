// The scan's rules: which ttys are ports with a line behind them, what the system's files say of
// each, and what a reply to the acknowledge request tells.
#include <gtest/gtest.h>

#include <vector>

#include "child_process.h"
#include "fake_system.h"
#include "ports/port_listing.h"
#include "ports/port_rules.h"

namespace elo::tool::ports {
namespace {

using testing::FakePort;
using testing::FakeSystem;
using testing::FakeUsb;

// A ttyS counts as real here with a number, a driver and a nonzero UART type together. A ttyUSB or
// ttyACM needs just its number: ttyUSB12 passes with neither driver nor type.
TEST(PortRules, RealPortsByNameDriverAndUartType) {
    struct Case {
        const char *name;
        const char *driver;
        std::optional<int> uartType;
        bool real;
    };
    const Case cases[] = {
        {"ttyS0", "serial", 4, true},       // a 16550A found by the 8250 driver
        {"ttyS1", "serial8250", 0, false},  // the kernel's placeholder: no UART answered there
        {"ttyS2", "", 4, false},            // no driver has its device
        {"ttyS3", "serial", std::nullopt, false},
        {"ttyUSB0", "ftdi_sio", std::nullopt, true},
        {"ttyUSB12", "", std::nullopt, true},
        {"ttyACM0", "cdc_acm", std::nullopt, true},
        {"tty1", "", std::nullopt, false},  // a virtual console
        {"ttyS", "serial", 4, false},       // no number
        {"ttyUSB0x", "ftdi_sio", std::nullopt, false},
        {"pts", "", std::nullopt, false},
        {"ttyAMA0", "uart-pl011", std::nullopt, false},
    };
    for (const Case &c : cases) {
        PortFacts facts;
        facts.kernelName = c.name;
        facts.driver = c.driver;
        facts.uartType = c.uartType;
        EXPECT_EQ(isRealPort(facts), c.real) << c.name << " driver '" << c.driver << "'";
    }
}

TEST(PortRules, TheProbesPacketIsTheAcknowledgeRequest) {
    const auto packet = acknowledgeRequest();
    // The last byte is 0xAA plus the nine before it, modulo 256: 0xAA + 0x55 + 0x61 = 0x160, which
    // leaves 0x60.
    const std::array<uint8_t, kPacketSize> expected = {0x55, 0x61, 0, 0, 0, 0, 0, 0, 0, 0x60};
    EXPECT_EQ(packet, expected);
    EXPECT_EQ(acknowledgeRequestText(), "55 61 00 00 00 00 00 00 00 60");
}

TEST(PortRules, RepliesJudged) {
    // The same sum as in the request: 0xAA + 0x55 + 0x41 = 0x140, so 0x40 closes the packet. For
    // 'N' (0x4E) it is 0x14D, so 0x4D.
    const std::vector<uint8_t> ack = {0x55, 'A', 0, 0, 0, 0, 0, 0, 0, 0x40};
    const std::vector<uint8_t> nak = {0x55, 'N', 0, 0, 0, 0, 0, 0, 0, 0x4D};
    // One more than the right sum, so nothing but the checksum tells it from the good acknowledge.
    const std::vector<uint8_t> badSum = {0x55, 'A', 0, 0, 0, 0, 0, 0, 0, 0x41};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        Answer answer;
        uint8_t letter;
    };
    // The noise holds two 0x55 bytes that look like a packet's start. Ten bytes read from either
    // fail the checksum, so the search must move on byte by byte; skipping ten at a time would run
    // past the real start at offset 4.
    std::vector<uint8_t> noiseThenAck = {0x13, 0x55, 0x55, 0x02};
    noiseThenAck.insert(noiseThenAck.end(), ack.begin(), ack.end());
    std::vector<uint8_t> nakThenAck = nak;
    nakThenAck.insert(nakThenAck.end(), ack.begin(), ack.end());
    const Case cases[] = {
        {"nothing", {}, Answer::Silent, 0},
        {"an acknowledge", ack, Answer::Controller, 'A'},
        {"an acknowledge after noise", noiseThenAck, Answer::Controller, 'A'},
        {"a refusal", nak, Answer::Refused, 'N'},
        {"the first good packet decides", nakThenAck, Answer::Refused, 'N'},
        {"a bad checksum", badSum, Answer::Noise, 0},
        {"a packet cut short", std::vector<uint8_t>(ack.begin(), ack.begin() + 9), Answer::Noise, 0},
        {"one byte", {0x00}, Answer::Noise, 0},
    };
    for (const Case &c : cases) {
        const Reply reply = judgeReply(c.bytes);
        EXPECT_EQ(reply.answer, c.answer) << c.what;
        EXPECT_EQ(reply.letter, c.letter) << c.what;
        // A reply is complete once it holds a good packet, whichever letter it carries. Length
        // alone does not do: the bad checksum row has ten bytes and is still incomplete.
        EXPECT_EQ(replyComplete(c.bytes), c.answer == Answer::Controller || c.answer == Answer::Refused)
            << c.what;
    }
}

// The listing of a fake machine: what is kept, in which order, and the facts of each.
TEST(PortListing, ReadsTheSystemsFilesUnderTheRoot) {
    const testing::TempDir dir;
    const FakeSystem system(dir.file("root"));
    const FakeUsb ftdi{"0403", "6001", "FTDI", "FT232R USB UART"};
    // The empty line means no dev/ttyUSB0 is made, so the by-id link dangles; the listing must
    // still report it by name.
    system.add(
        FakePort{"ttyUSB0", "ftdi_sio", std::nullopt, ftdi, "usb-FTDI_FT232R_USB_UART_A1-if00-port0", ""});
    system.add(
        FakePort{"ttyACM0", "cdc_acm", std::nullopt, FakeUsb{"2341", "0043", "Arduino", "Uno"}, "", ""});
    // Added before ttyS2 so that the expected order cannot come from the order of adding.
    system.add(FakePort{"ttyS10", "serial", 4, std::nullopt, "", "", true});
    system.add(FakePort{"ttyS2", "serial", 4, std::nullopt, "", "", true});
    // Driver and place are those of the ports that are kept, so type 0 alone must drop it.
    system.add(FakePort{"ttyS3", "serial", 0, std::nullopt, "", "", true});  // placeholder
    // The serial core's ctrl and port links are still there above this tty. Taking either for the
    // UART's driver would wrongly list ttyS4.
    system.add(FakePort{"ttyS4", "", 4, std::nullopt, "", "", true});        // no driver
    system.add(FakePort{"tty1", "", std::nullopt, std::nullopt, "", ""});    // a console

    const std::vector<PortFacts> ports = listPorts(system.root());
    std::vector<std::string> names;
    for (const PortFacts &facts : ports) {
        names.push_back(facts.kernelName);
    }
    // Numbers compare as numbers: as plain text, ttyS10 would come before ttyS2.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0"}));
    // Stops the test here on a wrong count, since the lines below index up to ports[3].
    ASSERT_EQ(ports.size(), 4u);

    const PortFacts &usb = ports[3];
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.byIdLinks, (std::vector<std::string>{"usb-FTDI_FT232R_USB_UART_A1-if00-port0"}));
    EXPECT_EQ(usb.usbVendorId, "0403");
    EXPECT_EQ(usb.usbProductId, "6001");
    EXPECT_EQ(usb.manufacturer, "FTDI");
    EXPECT_EQ(usb.product, "FT232R USB UART");
    // No type file was written for this port, which must read as no value and not as 0, the
    // placeholder's type.
    EXPECT_EQ(usb.uartType, std::nullopt);
    // The name starts at /dev, without the fake root, though the link was found below that root.
    EXPECT_EQ(stableName(usb), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");

    // The UART's driver is found past the serial core's own port and ctrl devices.
    const PortFacts &uart = ports[1];
    EXPECT_EQ(uart.driver, "serial");
    EXPECT_EQ(uart.uartType, 4);
    EXPECT_TRUE(uart.usbVendorId.empty());
    // With no by-id link the kernel name is what remains to name the port by.
    EXPECT_EQ(stableName(uart), "/dev/ttyS2");
    EXPECT_EQ(ports[0].product, "Uno");
}

// The root itself is never created, so the scan must take a missing directory as no ports; an
// exception would fail the test.
TEST(PortListing, NoSysfsListsNothing) {
    const testing::TempDir dir;
    EXPECT_TRUE(listPorts(dir.file("nothing-here")).empty());
}

}  // namespace
}  // namespace elo::tool::ports
