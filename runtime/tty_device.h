// The device on a tty.
#ifndef ELO_RUNTIME_TTY_DEVICE_H
#define ELO_RUNTIME_TTY_DEVICE_H

#include <termios.h>

#include <memory>
#include <optional>
#include <string>

#include "device.h"

namespace elo::runtime {

// A device on a tty: a serial port, a USB adapter or a pseudo-terminal.
//
// The device holds the line from the port's first open until it lets the line
// go for good: when its run ends, when it is destroyed, or when the line is
// lost. Meanwhile the line is raw (no echo, no line editing, no flow control)
// from the moment it is open, and stays so, locked and exclusive, through the
// close and reopen between the handshake and the run, so that nothing reaches
// the controller that the driver did not send. The line's settings as the
// first open found them go back when the device lets it go.
class TtyDevice : public Device {
public:
    // The port's openTarget carries `path`. readTimeoutMs bounds each wait of
    // the port's read during the handshake.
    static std::unique_ptr<TtyDevice> create(std::string path, int readTimeoutMs = kDefaultReadTimeoutMs);
    ~TtyDevice() override;

    const std::string &path() const { return path_; }
    // Why the port's last open failed ("PATH: reason"), or "" when it did not.
    const std::string &openFailure() const { return openFailure_; }

    // Enables the port and streams until an end of RunEnd; the port is closed
    // again and the line let go when it returns.
    RunResult run(const RunOptions &options);

private:
    TtyDevice(std::string path, int readTimeoutMs);
    static TtyDevice &ofTty(SerialPort *port) { return static_cast<TtyDevice &>(of(port)); }
    static int portOpen(SerialPort *port);
    static int portClose(SerialPort *port);
    static int portControl(SerialPort *port, int code, const void *arg);
    static int portRead(SerialPort *port, int *count, uint8_t *byte);
    static int portWrite(SerialPort *port, int *count, const uint8_t *byte);
    static const SerialPortOps kOps;

    bool applySettings(speed_t speed);
    std::string lineLostMessage(int error) const;
    // The port's descriptor `fd` opened on a line this device does not hold
    // yet: takes its lock and exclusivity, keeps its settings, sets it raw and
    // holds it. "" when held, else why not (the line is then as it was).
    std::string takeLine(int fd);
    // Puts the held line's settings back as found and lets it go.
    void letLineGo();

    std::string path_;
    int readTimeoutMs_;
    std::string openFailure_;
    bool lineLost_ = false;  // no drain on a line that is gone: it could never finish
    // The held line: a descriptor of the device's own on the port's first
    // open file description, which keeps the lock, the exclusivity and the
    // raw settings while the port is closed between the handshake and the
    // run. -1 while no line is held.
    int heldLine_ = -1;
    // The line's settings as the first open found them, put back when the
    // device lets the line go: a tty that turns out not to be a controller is
    // not left raw and silent.
    std::optional<termios> foundLine_;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_TTY_DEVICE_H
