/*
 * Runs the stream on a second thread while the calling thread draws, and joins that thread before
 * returning or rethrowing, because it writes to this function's locals by reference.
 */
#include "session/beside_window.h"

#include <exception>
#include <thread>

namespace elo::tool {

int streamBesideWindow(const BesideWindow &parts) {
    std::atomic<bool> finished = false;
    int streamed = 0;
    std::exception_ptr failure;
    std::thread streaming([&] {
        try {
            streamed = parts.stream();
        } catch (...) {
            failure = std::current_exception();
            parts.closeWindow();
        }
        finished = true;
    });
    try {
        parts.window(finished);
    } catch (...) {
        parts.stop();
        streaming.join();
        throw;
    }
    // Only after the join may streamed and failure, which are not atomic, be read.
    streaming.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return streamed;
}

}  // namespace elo::tool
