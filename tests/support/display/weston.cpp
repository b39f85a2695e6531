/*
 * Runs weston as a child process, takes screenshots of it and sends it keys. The two starts differ
 * in the backend and in whether an X server is made first; both end in launch(), which prepares
 * the directory and sockets, forks weston and waits for its word that it is ready. From then on
 * the object owns the process by pid_, and finds the compositor by runtimeDir_ and socket_
 * together. Screenshots go through a second program and a PNG file, while keys go through the X
 * server underneath.
 */
#include "display/weston.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "display/server_process.h"

namespace elo::testing {

namespace {

// Bounds the whole wait for weston's start, and also the wait for its end.
constexpr int kStartTimeoutMs = 20000;
constexpr int kShotTimeoutMs = 10000;

}  // namespace

std::unique_ptr<Weston> Weston::start(const std::vector<Output> &outputs, const std::string &dir,
                                      std::string *problem) {
    // The X screen has to hold the outputs' windows in a row: 800x600 and 1024x768 need 1824x768.
    int width = 0, height = 0;
    for (const Output &output : outputs) {
        width += output.width;
        height = std::max(height, output.height);
    }
    std::unique_ptr<Weston> weston(new Weston);
    weston->x_ = XServer::startXvfb(width, height, problem);
    if (!weston->x_) {
        return nullptr;
    }
    ::mkdir(dir.c_str(), 0700);
    // No idle blanking, no lock screen, no panel over the outputs; each output its own size.
    std::ofstream config(dir + "/weston.ini");
    config << "[core]\nidle-time=0\n[shell]\nlocking=false\npanel-position=none\n";
    for (const Output &output : outputs) {
        config << "[output]\nname=" << output.name << "\nmode=" << output.width << "x" << output.height
               << "\n";
    }
    // Closed here because the stream outlives the launch below: text still in its buffer would be
    // missing from the file weston reads.
    config.close();
    return launch(std::move(weston),
                  {"--backend=x11-backend.so", "--output-count=" + std::to_string(outputs.size()),
                   "--config=" + dir + "/weston.ini"},
                  dir, problem);
}

std::unique_ptr<Weston> Weston::startHeadless(int width, int height, const std::string &dir,
                                              std::string *problem) {
    ::mkdir(dir.c_str(), 0700);
    // x_ stays null here, which launch() and pressKey() take as the sign of the headless backend.
    return launch(std::unique_ptr<Weston>(new Weston),
                  {"--backend=headless-backend.so", "--width=" + std::to_string(width),
                   "--height=" + std::to_string(height), "--no-config"},
                  dir, problem);
}

std::unique_ptr<Weston> Weston::launch(std::unique_ptr<Weston> weston, std::vector<std::string> args,
                                       const std::string &dir, std::string *problem) {
    if (::access(kWeston, X_OK) != 0 || ::access(kScreenshooter, X_OK) != 0) {
        *problem = "weston is not installed (Debian's weston)";
        return nullptr;
    }
    weston->dir_ = dir;
    weston->runtimeDir_ = dir + "/runtime";
    // Two compositors of one process get the same socket name; their runtime directories keep them
    // apart, so each needs a `dir` of its own.
    weston->socket_ = "elo-test-" + std::to_string(::getpid());
    // mkdir fails on a directory that exists, so a `dir` serves one start. The chmod sets the mode
    // to 0700 whatever the umask took from it.
    if (::mkdir(weston->runtimeDir_.c_str(), 0700) != 0 || ::chmod(weston->runtimeDir_.c_str(), 0700) != 0) {
        *problem = "cannot make " + weston->runtimeDir_ + ": " + std::strerror(errno);
        return nullptr;
    }

    // Weston says READY=1 on the notify socket, as to systemd, once it takes clients.
    const std::string notifyPath = dir + "/notify";
    // Bound before weston is forked, so that its message finds the socket there. A datagram socket
    // hands over each message whole, in one recv.
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (notify < 0 || notifyPath.size() >= sizeof address.sun_path) {
        *problem = "cannot make the notify socket at " + notifyPath;
        return nullptr;
    }
    // The length check above leaves room for the ending zero, which the zeroed address already
    // holds; a path is refused rather than cut short.
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(notify, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(notify);
        *problem = "cannot bind " + notifyPath + ": " + std::strerror(errno);
        return nullptr;
    }
    args.insert(args.begin(), kWeston);
    // The debug protocols hold the screenshooter.
    args.insert(args.end(),
                {"--use-pixman", "--socket=" + weston->socket_, "--modules=systemd-notify.so", "--debug"});
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + weston->runtimeDir_,
                                            "NOTIFY_SOCKET=" + notifyPath};
    // Taken out so that weston does not inherit the way to a compositor this process may itself be
    // running under.
    std::vector<std::string> unset = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    if (weston->x_) {
        environment.push_back("DISPLAY=" + weston->x_->display());
    } else {
        unset.push_back("DISPLAY");
    }
    weston->pid_ = startProgram(
        {.args = args, .environment = environment, .unset = unset, .cwd = dir, .log = dir + "/weston.log"});
    bool ready = false;
    pollfd fd{notify, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // The deadline is fixed before the loop and poll gets what is left of it, so other messages do
    // not start the time afresh: one at 3000 ms leaves 17000 of the 20000. A failed fork (pid -1)
    // skips the wait and is reported below.
    while (!ready && weston->pid_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char message[512];
        const ssize_t n = ::recv(notify, message, sizeof message - 1, 0);
        if (n > 0) {
            // A notify message may carry several NAME=value lines, hence a search and not a
            // comparison.
            ready = std::string(message, static_cast<std::size_t>(n)).find("READY=1") != std::string::npos;
        }
    }
    ::close(notify);
    // Ready also means that the socket the clients will open is there under the expected name. On
    // failure weston's log becomes the problem's text, and the object's destructor ends the
    // process if it was forked.
    if (!ready || ::access((weston->runtimeDir_ + "/" + weston->socket_).c_str(), F_OK) != 0) {
        std::ifstream log(dir + "/weston.log");
        *problem = "weston did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
        return nullptr;
    }
    return weston;
}

Weston::~Weston() {
    // pid_ is -1 when weston was never forked or kill() has ended it. This body runs before the
    // members are destroyed, so weston is asked to end while the X server it draws on is still up.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (awaitProgram(pid_, kStartTimeoutMs) < 0) {
            ::kill(pid_, SIGKILL);
        }
    }
}

void Weston::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        awaitProgram(pid_, kStartTimeoutMs);
        // Makes a second kill() and the destructor do nothing: the pid has been waited for, and
        // the system may give it to another process.
        pid_ = -1;
    }
}

// Changes this process's own environment, which programs started later inherit. It stays changed
// after this object is gone, until another display is chosen.
void Weston::useForChildren() const {
    ::unsetenv("DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");  // the tool picks the compositor itself from WAYLAND_DISPLAY
    ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

Screenshot Weston::grab() const {
    // The screenshooter writes its PNG, named by the time, in its working directory.
    const std::string where = dir_ + "/shot-" + std::to_string(shots_++);
    // A fresh directory for each shot (shot-0, shot-1), so that the PNG found below can only be
    // this one's, whatever its name.
    std::filesystem::create_directory(where);
    if (runProgram({.args = {kScreenshooter},
                    .environment = {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtimeDir_},
                    .unset = {"DISPLAY"},
                    .cwd = where,
                    .log = dir_ + "/screenshooter.log"},
                   kShotTimeoutMs) != 0) {
        throw std::runtime_error("weston-screenshooter failed (see " + dir_ + "/screenshooter.log)");
    }
    Screenshot shot;
    for (const auto &entry : std::filesystem::directory_iterator(where)) {
        if (entry.path().extension() == ".png") {
            shot = readPng(entry.path().string());
        }
    }
    std::filesystem::remove_all(where);
    // Catches both a missing PNG and one that readPng() could not read, as that comes back 0 x 0.
    if (shot.width == 0) {
        throw std::runtime_error("weston-screenshooter wrote no image");
    }
    return shot;
}

bool Weston::pressKey(unsigned long keysym) const {
    if (!x_) {
        return false;  // the headless backend has no keyboard
    }
    ::Display *x = XOpenDisplay(x_->display().c_str());
    if (x == nullptr) {
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    const KeyCode code = XKeysymToKeycode(x, keysym);
    // Each step is tried only if those before it held: the extension is there, the keyboard has a
    // key for the symbol (code 0 means none), the press went out, then the release.
    const bool sent = XTestQueryExtension(x, &event, &error, &major, &minor) && code != 0 &&
                      XTestFakeKeyEvent(x, code, True, 0) && XTestFakeKeyEvent(x, code, False, 0);
    // Waits until the X server has handled the events before the connection closes; it does not
    // wait for weston or its client to act on them.
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

Screenshot readPng(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Screenshot shot;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return shot;
    }
    // Set between the two reads: the first fills in the file's size and format, and the second
    // converts the pixels to this one, so a PNG with alpha also ends as three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<Rgb> pixels(static_cast<std::size_t>(image.width) * image.height);
    static_assert(sizeof(Rgb) == 3, "a pixel is three bytes, as libpng writes them");
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return shot;
    }
    // The size is filled in only once the pixels are read, so that a failed read leaves the empty
    // screenshot callers test for.
    shot.width = static_cast<int>(image.width);
    shot.height = static_cast<int>(image.height);
    shot.pixels = std::move(pixels);
    return shot;
}

}  // namespace elo::testing
