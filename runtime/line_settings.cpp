#include "line_settings.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace elo::runtime {
namespace {

constexpr std::string_view kFramePrefix = "8N1,";

struct RateEntry {
    int32_t baud;
    speed_t speed;
};

constexpr std::array kRates = {
    RateEntry{50, B50},           RateEntry{75, B75},           RateEntry{110, B110},
    RateEntry{134, B134},         RateEntry{150, B150},         RateEntry{200, B200},
    RateEntry{300, B300},         RateEntry{600, B600},         RateEntry{1200, B1200},
    RateEntry{1800, B1800},       RateEntry{2400, B2400},       RateEntry{4800, B4800},
    RateEntry{9600, B9600},       RateEntry{19200, B19200},     RateEntry{38400, B38400},
    RateEntry{57600, B57600},     RateEntry{115200, B115200},   RateEntry{230400, B230400},
    RateEntry{460800, B460800},   RateEntry{500000, B500000},   RateEntry{576000, B576000},
    RateEntry{921600, B921600},   RateEntry{1000000, B1000000}, RateEntry{1152000, B1152000},
    RateEntry{1500000, B1500000}, RateEntry{2000000, B2000000}, RateEntry{2500000, B2500000},
    RateEntry{3000000, B3000000}, RateEntry{3500000, B3500000}, RateEntry{4000000, B4000000},
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int32_t> parseLineSettings(std::string_view text) {
    if (!text.starts_with(kFramePrefix)) {
        return std::nullopt;
    }
    std::string_view number = text.substr(kFramePrefix.size());
    const bool negative = !number.empty() && number.front() == '-';
    if (negative) {
        number.remove_prefix(1);
    }
    if (number.empty() || (number.size() > 1 && number.front() == '0') || (negative && number == "0")) {
        return std::nullopt;
    }
    // The magnitude may reach 2^31, so that the smallest 32-bit value fits.
    int64_t value = 0;
    constexpr int64_t kLimit = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());
    for (const char c : number) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > kLimit) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<speed_t> speedForBaud(int32_t baud) {
    for (const RateEntry &entry : kRates) {
        if (entry.baud == baud) {
            return entry.speed;
        }
    }
    return std::nullopt;
}

std::string setRawLine(int fd, speed_t speed) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return std::string("cannot read the line settings: ") + std::strerror(errno);
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return std::string("cannot set the line: ") + std::strerror(errno);
    }
    return "";
}

std::string setRawLineAtItsSpeed(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return std::string("cannot read the line settings: ") + std::strerror(errno);
    }
    const speed_t speed = ::cfgetospeed(&settings);
    return setRawLine(fd, speed == B0 ? B9600 : speed);
}

std::string checkRawLine(int fd, speed_t speed) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return std::string("cannot read the line settings back: ") + std::strerror(errno);
    }
    if (::cfgetispeed(&settings) != speed || ::cfgetospeed(&settings) != speed) {
        return "the speed did not take";
    }
    if ((settings.c_cflag & CSIZE) != CS8) {
        return "the character size is not 8 bits";
    }
    if ((settings.c_cflag & PARENB) != 0) {
        return "parity is on";
    }
    if ((settings.c_cflag & CSTOPB) != 0) {
        return "two stop bits are set";
    }
    return "";
}

}  // namespace elo::runtime
