// elo-touch view: the stream drawn in a window over the touchscreen's monitor, the touches as they
// come and the trail they leave.
#ifndef ELO_TOOL_COMMANDS_VIEW_H
#define ELO_TOOL_COMMANDS_VIEW_H

#include <memory>
#include <optional>

#include "options/options.h"
#include "screen/display.h"

namespace elo::tool {

// The window of the view over the touchscreen's monitor. Nothing when it cannot be opened (no
// display, or no monitor chosen), after one line; *exitCode is then set.
struct ViewWindow {
    std::unique_ptr<screen::Display> display;
    std::unique_ptr<screen::Window> window;
};
std::optional<ViewWindow> openViewWindow(const ToolOptions &options, int *exitCode);

}  // namespace elo::tool

#endif  // ELO_TOOL_COMMANDS_VIEW_H
