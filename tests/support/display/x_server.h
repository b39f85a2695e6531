// A virtual X server of the test's own, on a display number it picks itself, and the pixels of its
// screen read back through Xlib, as any X client would see them.
//
// Xvfb serves one monitor of any size. For several monitors the X server with the dummy video
// driver serves a real RandR, where `xrandr --setmonitor` makes monitors as a desktop has them
// (Xvfb takes the request but keeps its single monitor, and its Xinerama stacks every screen at
// the origin).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace elo::testing {

class XServer {
public:
    static constexpr const char *kXvfb = "/usr/bin/Xvfb";
    static constexpr const char *kXorg = "/usr/lib/xorg/Xorg";
    static constexpr const char *kXrandr = "/usr/bin/xrandr";

    // Starts Xvfb with one screen of `width` x `height` and waits until it takes clients.
    // Nothing, with the reason in *problem, when it cannot.
    static std::unique_ptr<XServer> startXvfb(int width, int height, std::string *problem);
    // Starts the X server with the dummy driver, its config in `dir`, its screen `width` x
    // `height` and these monitors (name, x, y, width, height) made by xrandr --setmonitor.
    struct MonitorLayout {
        std::string name;
        int x, y, width, height;
    };
    static std::unique_ptr<XServer> startDummyXorg(int width, int height,
                                                   const std::vector<MonitorLayout> &monitors,
                                                   const std::string &dir, std::string *problem);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &display() const { return display_; }  // ":3"

    // Kills the server at once (SIGKILL), as a crash does: every client's connection breaks.
    void kill();
    // Waits until a client has made a window on the screen (a child of the root window), which
    // a client does before it draws anything; false at the timeout.
    bool awaitClientWindow(std::chrono::milliseconds timeout) const;

private:
    XServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    static std::unique_ptr<XServer> launch(std::vector<std::string> args, std::string *problem);
    pid_t pid_;
    std::string display_;
};

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Writes the image, or the part of it at (x, y) of `w` x `h`, as a PNG; false on failure.
    bool savePng(const std::string &path) const;
    Screenshot crop(int x, int y, int w, int h) const;
};

// The whole root window of `display`, as it is now.
Screenshot grabScreen(const std::string &display);

}  // namespace elo::testing
