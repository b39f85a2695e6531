// A Wayland compositor of the test's own: weston, with its outputs side by side, on a runtime
// directory (0700) and a socket name of its own, and the pixels of its outputs read back with
// weston's screenshooter, as the compositor composed them.
//
// Weston runs on its X11 backend, in a virtual X server of its own: every weston output is then a
// window there, and the backend gives the compositor a seat (a keyboard and a pointer). The
// headless backend has no seat, and SDL 2.26's Wayland video driver crashes in its set-up on a
// compositor without one (it fills in the seat's pointer before there is any); the tool refuses
// such a compositor, which the headless backend is kept for. The children reach weston alone: no
// DISPLAY, only WAYLAND_DISPLAY.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "display/x_server.h"

namespace elo::testing {

class Weston {
public:
    static constexpr const char *kWeston = "/usr/bin/weston";
    static constexpr const char *kScreenshooter = "/usr/bin/weston-screenshooter";

    // One output of the compositor, named as weston's X11 backend wants ("X" and more).
    struct Output {
        std::string name;
        int width, height;
    };
    // Starts weston with these outputs, left to right, its files in `dir`, and waits until it
    // takes clients. Nothing, with the reason in *problem, when it cannot.
    static std::unique_ptr<Weston> start(const std::vector<Output> &outputs, const std::string &dir,
                                         std::string *problem);
    // Starts weston on its headless backend instead: one output of `width` x `height` in memory,
    // and no seat at all.
    static std::unique_ptr<Weston> startHeadless(int width, int height, const std::string &dir,
                                                 std::string *problem);
    ~Weston();
    Weston(const Weston &) = delete;
    Weston &operator=(const Weston &) = delete;

    const std::string &socket() const { return socket_; }

    // Kills the compositor at once (SIGKILL), as a crash does: every client's connection breaks.
    // The X server it runs in stays.
    void kill();
    const std::string &runtimeDir() const { return runtimeDir_; }

    // The children started from now on reach this compositor and no other display.
    void useForChildren() const;
    // All the outputs as they are now, side by side as they are placed; throws when weston gives
    // no screenshot.
    Screenshot grab() const;
    // A key pressed and released on weston's keyboard (an X key symbol, XK_Escape), as a user at
    // the machine would: the X server weston runs in gives it to weston's seat, and weston to the
    // window that has the keyboard's focus. False when the key could not be sent.
    bool pressKey(unsigned long keysym) const;

private:
    Weston() = default;
    static std::unique_ptr<Weston> launch(std::unique_ptr<Weston> weston, std::vector<std::string> args,
                                          const std::string &dir, std::string *problem);
    std::unique_ptr<XServer> x_;
    pid_t pid_ = -1;
    std::string dir_;
    std::string runtimeDir_;
    std::string socket_;
    mutable int shots_ = 0;
};

// Reads a PNG file into a screenshot; empty (0 x 0) when it cannot.
Screenshot readPng(const std::string &path);

}  // namespace elo::testing
