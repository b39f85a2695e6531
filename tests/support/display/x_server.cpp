/*
 * Starts X servers as child processes, and reads, cuts and saves the pixels of their screens. Both
 * starts go through launch(), where the server picks a free display number itself and reports it
 * on a pipe, so servers running side by side do not clash. The Xorg start then shapes the running
 * server with xrandr. An XServer owns its process and waits for it when it ends it, while the
 * functions that look at the screen open a short connection of their own each time.
 */
#include "display/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "display/server_process.h"

namespace elo::testing {

namespace {

constexpr int kStartTimeoutMs = 10000;

}  // namespace

std::unique_ptr<XServer> XServer::startXvfb(int width, int height, std::string *problem) {
    if (::access(kXvfb, X_OK) != 0) {
        *problem = std::string(kXvfb) + " is not installed (Debian's xvfb)";
        return nullptr;
    }
    // The depth of 24 matters to grabScreen(), whose shifts expect eight bits for each colour.
    return launch({kXvfb, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"},
                  problem);
}

std::unique_ptr<XServer> XServer::startDummyXorg(int width, int height,
                                                 const std::vector<MonitorLayout> &monitors,
                                                 const std::string &dir, std::string *problem) {
    if (::access(kXorg, X_OK) != 0 || ::access(kXrandr, X_OK) != 0) {
        *problem =
            "the X server or xrandr is not installed (xserver-xorg-core, xserver-xorg-video-dummy, "
            "x11-xserver-utils)";
        return nullptr;
    }
    ::mkdir(dir.c_str(), 0700);
    const std::string config = dir + "/xorg.conf";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the server reads it.
    std::ofstream(config)
        << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 65536\n"
           "EndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n"
           "  VertRefresh 5.0-200.0\nEndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
           "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual "
        << width << " " << height << "\n  EndSubSection\nEndSection\n";
    ::mkdir((dir + "/xorg.conf.d").c_str(), 0700);
    // The configuration directory is the empty one just made, so that the machine's own files are
    // not mixed into this server's set-up.
    std::unique_ptr<XServer> server =
        launch({kXorg, "-config", config, "-configdir", dir + "/xorg.conf.d", "-logfile", dir + "/xorg.log"},
               problem);
    if (!server) {
        return nullptr;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // xrandr is a client and needs the server running. When it fails, here or below, returning
    // drops `server`, whose destructor ends the process.
    if (runProgram({.args = {kXrandr, "-d", server->display(), "--fb", size}}, kStartTimeoutMs) != 0) {
        *problem = "xrandr --fb " + size + " failed";
        return nullptr;
    }
    // The first monitor takes the output the server started with, so that no automatic monitor of
    // that output overlaps the ones made here.
    bool first = true;
    // The geometry is width/mm x height/mm + x + y. At 96 dots per inch a pixel is 25.4/96 mm, or
    // 254/960 in whole numbers: 1920x1080 at the left edge gives "1920/508x1080/285+0+0", the
    // fraction of 285.75 dropped.
    for (const MonitorLayout &monitor : monitors) {
        // Millimetres as for 96 dots per inch; the tool uses only the pixels.
        const std::string geometry =
            std::to_string(monitor.width) + "/" + std::to_string(monitor.width * 254 / 960) + "x" +
            std::to_string(monitor.height) + "/" + std::to_string(monitor.height * 254 / 960) + "+" +
            std::to_string(monitor.x) + "+" + std::to_string(monitor.y);
        if (runProgram({.args = {kXrandr, "-d", server->display(), "--setmonitor", monitor.name, geometry,
                                 first ? "DUMMY0" : "none"}},
                       kStartTimeoutMs) != 0) {
            *problem = "xrandr --setmonitor " + monitor.name + " failed";
            return nullptr;
        }
        first = false;
    }
    return server;
}

std::unique_ptr<XServer> XServer::launch(std::vector<std::string> args, std::string *problem) {
    int ready[2];
    // Close-on-exec keeps the pipe's ends out of other programs started meanwhile; the server gets
    // the write end as its descriptor 3.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *problem = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Put in after the program's path, so `args` must not be empty. The 3 is the descriptor
    // readyFd becomes. Without -noreset the server would start over when its last client leaves,
    // and as each xrandr run is such a client, the monitors it made would be lost.
    args.insert(args.begin() + 1, {"-displayfd", "3", "-nolisten", "tcp", "-noreset"});
    const std::string program = args.front();
    // This process's copy of the write end is closed straight after the fork: while it stayed
    // open, the read below could not see the end of the pipe when the server dies.
    const pid_t pid = startProgram({.args = args, .readyFd = ready[1]});
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        *problem = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    // The server writes its display number, then a newline, once it takes clients.
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on to the newline: "1" and then "2\n" make
    // 12. The timeout counts afresh for each piece.
    while (number.find('\n') == std::string::npos && ::poll(&fd, 1, kStartTimeoutMs) > 0) {
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        // Zero means the server closed its end without finishing the line, as when it exits early;
        // the wait ends there and not at the timeout.
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        *problem = program + " did not start";
        return nullptr;
    }
    // The text before the newline becomes the display's name: "12\n" gives ":12".
    return std::unique_ptr<XServer>(new XServer(pid, ":" + number.substr(0, number.find('\n'))));
}

XServer::~XServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

void XServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Keeps a later kill() or the destructor from signalling a pid that has been waited for
        // and may be in use again.
        pid_ = -1;
    }
}

bool XServer::awaitClientWindow(std::chrono::milliseconds timeout) const {
    ::Display *x = XOpenDisplay(display_.c_str());
    if (x == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool made = false;
    while (!made && std::chrono::steady_clock::now() < deadline) {
        ::Window root = 0, parent = 0;
        ::Window *children = nullptr;
        unsigned int count = 0;
        // Children of the root window are the clients' top-level windows, listed even before they
        // are mapped. The connection opened here makes none, so any child counts as a client's.
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
            made = count > 0;
            XFree(children);
        }
        if (!made) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pace of the polling
        }
    }
    // Closed before the server may be killed: a broken connection would end this process too.
    XCloseDisplay(x);
    return made;
}

Screenshot grabScreen(const std::string &display) {
    ::Display *x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        throw std::runtime_error("cannot open the display " + display);
    }
    const int screen = DefaultScreen(x);
    Screenshot shot;
    shot.width = DisplayWidth(x, screen);
    shot.height = DisplayHeight(x, screen);
    // The root window's image takes in the windows shown on it, so this is the whole screen as a
    // user would see it.
    XImage *image = XGetImage(x, RootWindow(x, screen), 0, 0, static_cast<unsigned>(shot.width),
                              static_cast<unsigned>(shot.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        // Nothing owns the connection, so each way out has to close it, this throw included.
        XCloseDisplay(x);
        throw std::runtime_error("cannot read the screen of " + display);
    }
    shot.pixels.reserve(static_cast<std::size_t>(shot.width * shot.height));
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            // The shifts suit a pixel laid out as 0xRRGGBB: 0x336699 gives 0x33, 0x66 and 0x99. A
            // screen with other colour masks would need other shifts. Pixels are stored row by row
            // from the top left, the order savePng() hands to libpng.
            const unsigned long pixel = XGetPixel(image, column, row);
            shot.pixels.push_back({static_cast<uint8_t>((pixel & image->red_mask) >> 16),
                                   static_cast<uint8_t>((pixel & image->green_mask) >> 8),
                                   static_cast<uint8_t>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    XCloseDisplay(x);
    return shot;
}

Screenshot Screenshot::crop(int x, int y, int w, int h) const {
    Screenshot part;
    part.width = w;
    part.height = h;
    // Pixel (0, 0) of the part is (x, y) of the whole: crop(800, 0, 1024, 768) takes columns 800
    // to 1823. The rectangle is not clipped here, so it has to lie within the screenshot.
    for (int row = y; row < y + h; ++row) {
        for (int column = x; column < x + w; ++column) {
            part.pixels.push_back(at(column, row));
        }
    }
    return part;
}

bool Screenshot::savePng(const std::string &path) const {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The row stride of 0 tells libpng that the rows follow each other without padding, so
    // `pixels` must hold width times height entries. A file that cannot be written gives false,
    // not an exception.
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace elo::testing
