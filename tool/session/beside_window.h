// The stream on a thread of its own while a window is drawn on the calling thread: SDL's windows
// belong to the thread that opened them, and the run loop must not wait on the window's events.
#ifndef ELO_TOOL_BESIDE_WINDOW_H
#define ELO_TOOL_BESIDE_WINDOW_H

#include <atomic>
#include <functional>

namespace elo::tool {

struct BesideWindow {
    // The streaming, on the thread; its exit code is what streamBesideWindow returns.
    std::function<int()> stream;
    // Draws until the user closes the window or closeWindow() is called. `finished` turns true
    // when the stream has ended. A window closed by the user first stops the stream itself.
    std::function<void(const std::atomic<bool> &finished)> window;
    // From the streaming thread: has window() return at its next look.
    std::function<void()> closeWindow;
    // Asks the stream to end: when window() throws.
    std::function<void()> stop;
};

// Runs both and returns the stream's exit code once the thread has ended. Whatever the stream
// throws is kept, closes the window, and is thrown again here after the join: a failed stream
// ends the tool with its one line instead of terminating it from the thread.
int streamBesideWindow(const BesideWindow &parts);

}  // namespace elo::tool

#endif  // ELO_TOOL_BESIDE_WINDOW_H
