// A display that goes away under a window (its X server or compositor killed or restarted, its
// connection closed) ends the tool with one line of its own and exit 3: never a crash, never a
// library's own line and exit.
//
// Where the loss is found:
//  - X11: Xlib calls its handler of a broken connection from inside whichever call found it (SDL's
//    or the monitors' query). Xlib exits if that handler returns, and no call of Xlib or SDL may
//    run after it (their state is half-way through the call), so the tool's handler ends the tool
//    there. A jump out of Xlib would leave the same half-way state behind.
//  - Wayland: SDL turns a failed read of the compositor's connection into a quit request, which the
//    window tells from the user's by the connection's error. Some of SDL's waits on the compositor
//    never end once it is gone (the first configure of a new window), so a connection of the tool's
//    own to the compositor is watched on a thread too, which ends the tool when the window's thread
//    stays inside such a call after the loss.
//  - Before another renderer is tried on a window: the display is asked first, so that no renderer
//    is ever tried on a connection that has died.
//
// The ending: the one line; then the stream that holds the line, if one runs, is stopped and waited
// for, so that the line is let go through the driver's disable and the port's close (what the
// stream says meanwhile tells only of that stop, and is not shown); then _exit(3). No destructor
// runs: each would talk to the dead display again.
//
// One display per process: SDL's video is the process's, and Xlib's handler is one function with
// no data of its own, so the state of the ending is the process's too.
#pragma once

#include <functional>
#include <string>

struct SDL_Window;

namespace elo::screen {

// Before SDL opens the display: a broken X connection ends the tool (Xlib's handler is the
// process's, whichever driver SDL then takes).
void catchBrokenXConnection();
// Once SDL has opened the display with `driver`: on Wayland, the watch of the compositor begins.
void watchDisplay(const std::string &driver);
// After SDL has closed the display: the watch ends, and Xlib's handler is the one before.
void unwatchDisplay();

// The stream that holds the line while a window is open: from its making until ended() (or its
// end), a lost display first stops it with `stop` and waits for ended() (a few seconds at most)
// before the tool ends.
class StreamBesideDisplay {
public:
    explicit StreamBesideDisplay(std::function<void()> stop);
    ~StreamBesideDisplay();
    StreamBesideDisplay(const StreamBesideDisplay &) = delete;
    StreamBesideDisplay &operator=(const StreamBesideDisplay &) = delete;

    // From the stream's thread, once the stream has returned (its line let go).
    void ended();
    // Runs `stream` and says ended() when it returns or throws.
    template <typename Stream>
    auto run(Stream stream) {
        struct Ends {
            StreamBesideDisplay &beside;
            ~Ends() { beside.ended(); }
        } ends{*this};
        return stream();
    }
};

// On the window's thread, at each look at the window: ends the tool when the display is gone (the
// watch saw the compositor go, or the connection of `window` has failed; null before there is a
// window). With `ask`, the display server is also asked (a round trip), for a failure of SDL that
// may be the display's.
void endIfDisplayLost(SDL_Window *window, bool ask);

// Marks a call into SDL on the window's thread that may wait on the display server; the watch ends
// the tool when the display is gone and such a call has not returned soon after.
class DisplayCall {
public:
    DisplayCall();
    ~DisplayCall();
    DisplayCall(const DisplayCall &) = delete;
    DisplayCall &operator=(const DisplayCall &) = delete;
};

// Ends the tool as described above. From any thread; a second caller waits for the first's end.
[[noreturn]] void endOnLostDisplay(const std::string &what);

}  // namespace elo::screen
