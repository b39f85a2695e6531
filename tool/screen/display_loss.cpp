#include "screen/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log_channel.h"

namespace elo::screen {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the ending waits for the stream to let the line go: a stop ends the run loop and the
// handshake at their next look, well within this.
constexpr auto kReleaseWait = 3s;
// How long the window's thread may stay inside a call on a compositor that has gone before the
// watch ends the tool itself: a call that does not wait on the compositor returns within a frame.
constexpr auto kStuckCall = 500ms;
constexpr int kWatchStepMs = 50;

constexpr int kExitLostDisplay = 3;  // the README's code for a device or display that failed

struct LossState {
    std::atomic<bool> ending = false;
    XIOErrorHandler previousHandler = nullptr;
    bool handlerInstalled = false;

    // The stream beside the window.
    std::mutex mutex;
    std::condition_variable streamEnded;
    std::function<void()> stopStream;
    bool streaming = false;

    // The watch of the compositor, on Wayland.
    std::atomic<bool> compositorGone = false;
    std::atomic<int64_t> callSince = 0;  // milliseconds on the steady clock; 0 outside a call
    std::thread watch;
    int wake[2] = {-1, -1};
    wl_display *sentinel = nullptr;
};

LossState &state() {
    static LossState loss;
    return loss;
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string compositorName() {
    const char *name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0' ? name : "wayland-0";
}

std::string compositorGone() {
    return "the Wayland compositor " + compositorName() + " closed the connection";
}

std::string xServerGone(::Display *display) {
    const char *name = display != nullptr ? DisplayString(display) : std::getenv("DISPLAY");
    return std::string("the X server ") + (name != nullptr ? name : "") + " closed the connection";
}

// Xlib's handler of a broken connection. It must not return: Xlib would exit.
int onBrokenXConnection(::Display *display) {
    endOnLostDisplay(xServerGone(display));
}

void watchCompositor(LossState &loss) {
    pollfd fds[2] = {{wl_display_get_fd(loss.sentinel), POLLIN, 0}, {loss.wake[0], POLLIN, 0}};
    int64_t goneAt = 0;
    for (;;) {
        ::poll(fds, 2, goneAt != 0 ? kWatchStepMs : -1);
        if (fds[1].revents != 0) {
            return;
        }
        // The sentinel asks for nothing, so what comes on it is the compositor's end (or an event
        // that the dispatch takes).
        if (fds[0].revents != 0 && wl_display_dispatch(loss.sentinel) < 0) {
            goneAt = nowMs();
            loss.compositorGone = true;
            fds[0].fd = -1;
        }
        if (goneAt != 0) {
            const int64_t since = loss.callSince.load();
            if (since != 0 && nowMs() - std::max(since, goneAt) >= kStuckCall.count()) {
                endOnLostDisplay(compositorGone());
            }
        }
    }
}

// Whether the display server of the current video driver can still be reached, asked over a
// connection of its own (SDL has made no window yet).
bool serverAnswers() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string(driver) == "x11") {
        ::Display *x = XOpenDisplay(nullptr);
        if (x != nullptr) {
            XCloseDisplay(x);
        }
        return x != nullptr;
    }
    if (driver != nullptr && std::string(driver) == "wayland") {
        wl_display *display = wl_display_connect(nullptr);
        const bool answers = display != nullptr && wl_display_roundtrip(display) >= 0;
        if (display != nullptr) {
            wl_display_disconnect(display);
        }
        return answers;
    }
    return true;
}

thread_local int callDepth = 0;

}  // namespace

void catchBrokenXConnection() {
    LossState &loss = state();
    if (!loss.handlerInstalled) {
        loss.previousHandler = XSetIOErrorHandler(onBrokenXConnection);
        loss.handlerInstalled = true;
    }
}

void watchDisplay(const std::string &driver) {
    LossState &loss = state();
    if (driver != "wayland" || loss.watch.joinable() || std::getenv("WAYLAND_SOCKET") != nullptr) {
        return;  // a socket handed over serves one connection only: SDL's
    }
    loss.sentinel = wl_display_connect(nullptr);
    if (loss.sentinel == nullptr) {
        endOnLostDisplay(compositorGone());  // SDL reached it a moment ago
    }
    if (::pipe2(loss.wake, O_CLOEXEC) != 0) {
        wl_display_disconnect(loss.sentinel);
        loss.sentinel = nullptr;
        return;
    }
    // The watch takes no signal: the stop signals belong to the thread that waits for them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    loss.watch = std::thread(watchCompositor, std::ref(loss));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void unwatchDisplay() {
    LossState &loss = state();
    if (loss.watch.joinable()) {
        const char stop = 0;
        if (::write(loss.wake[1], &stop, 1) != 1) {
            // The pipe is empty and ours: a write cannot fail short of a closed descriptor.
        }
        loss.watch.join();
        ::close(loss.wake[0]);
        ::close(loss.wake[1]);
        loss.wake[0] = loss.wake[1] = -1;
        wl_display_disconnect(loss.sentinel);
        loss.sentinel = nullptr;
        loss.compositorGone = false;
    }
    if (loss.handlerInstalled) {
        XSetIOErrorHandler(loss.previousHandler);
        loss.handlerInstalled = false;
    }
}

StreamBesideDisplay::StreamBesideDisplay(std::function<void()> stop) {
    LossState &loss = state();
    const std::lock_guard lock(loss.mutex);
    loss.stopStream = std::move(stop);
    loss.streaming = true;
}

StreamBesideDisplay::~StreamBesideDisplay() {
    ended();
    LossState &loss = state();
    const std::lock_guard lock(loss.mutex);
    loss.stopStream = nullptr;
}

void StreamBesideDisplay::ended() {
    LossState &loss = state();
    {
        const std::lock_guard lock(loss.mutex);
        loss.streaming = false;
    }
    loss.streamEnded.notify_all();
}

void endIfDisplayLost(SDL_Window *window, bool ask) {
    LossState &loss = state();
    if (loss.compositorGone) {
        endOnLostDisplay(compositorGone());
    }
    if (window == nullptr) {
        if (ask && !serverAnswers()) {
            const char *driver = SDL_GetCurrentVideoDriver();
            endOnLostDisplay(driver != nullptr && std::string(driver) == "wayland" ? compositorGone()
                                                                                   : xServerGone(nullptr));
        }
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return;
    }
    if (info.subsystem == SDL_SYSWM_X11 && ask) {
        // A server that has gone makes the round trip fail inside Xlib, whose handler ends the tool.
        XSync(info.info.x11.display, False);
    } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
        wl_display *display = info.info.wl.display;
        if (wl_display_get_error(display) != 0 || (ask && wl_display_roundtrip(display) < 0)) {
            endOnLostDisplay(compositorGone());
        }
    }
}

DisplayCall::DisplayCall() {
    if (callDepth++ == 0) {
        state().callSince = nowMs();
    }
}

DisplayCall::~DisplayCall() {
    if (--callDepth == 0) {
        state().callSince = 0;
    }
}

void endOnLostDisplay(const std::string &what) {
    LossState &loss = state();
    if (loss.ending.exchange(true)) {
        for (;;) {
            ::pause();  // the first caller ends the process
        }
    }
    // Through the log's channel, after every line said before it (a mark named a moment ago),
    // and waited for, bounded: the tool's line is the last the user reads of the window.
    runtime::LogChannel &log = runtime::standardErrorLog();
    log.post("elo-touch: lost the display (" + what + "); the window is gone\n");
    log.flush(runtime::kLogExitLimit);
    // What the stream says from here on tells only of the stop asked of it below.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
    }
    std::unique_lock lock(loss.mutex);
    if (loss.streaming && loss.stopStream) {
        const std::function<void()> stop = loss.stopStream;
        lock.unlock();
        stop();
        lock.lock();
        loss.streamEnded.wait_for(lock, kReleaseWait, [&loss] { return !loss.streaming; });
    }
    ::_exit(kExitLostDisplay);
}

}  // namespace elo::screen
