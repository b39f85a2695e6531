/*
 * Opens the display, picks the touchscreen's monitor from its layout and opens a window over it,
 * in that order because each step uses the result of the one before; the first failure sets the
 * exit code.
 */
#include "commands/view.h"

#include <string>

#include "screen/screen_layout.h"
#include "session/messages.h"

namespace elo::tool {

std::optional<ViewWindow> openViewWindow(const ToolOptions &options, int *exitCode) {
    // On an early return its destructor releases whatever was opened.
    ViewWindow result;
    std::string problem;
    result.display = screen::Display::open(&problem);
    if (!result.display) {
        *exitCode = fail(kExitDevice, "no display to draw the touches on (" + problem + ")");
        return std::nullopt;
    }
    const screen::MonitorChoice choice =
        screen::chooseMonitor(result.display->layout().monitors, options.outputName);
    if (!choice.monitor) {
        *exitCode = fail(kExitUsage, choice.problem);
        return std::nullopt;
    }
    result.window = screen::Window::open(*result.display, *choice.monitor, "elo-touch view", &problem);
    if (!result.window) {
        *exitCode = fail(kExitDevice, problem);
        return std::nullopt;
    }
    return result;
}

}  // namespace elo::tool
