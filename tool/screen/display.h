// The display the windows are drawn on, through SDL2: its video drivers cover X11, Wayland and
// the KMS/DRM console, and it renders in software where there is no GPU. SDL is used here only.
//
// The monitors are those the display server names: on X11 the RandR monitors (what `xrandr
// --listmonitors` shows), or the Xinerama heads when the server joins several screens that way;
// on Wayland the outputs by the names and at the places the compositor gives them (xdg-output);
// on KMS/DRM the outputs SDL reports, by the names SDL gives them.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_layout.h"

typedef struct _TTF_Font TTF_Font;

namespace elo::screen {

struct Colour {
    uint8_t r, g, b;
};

inline constexpr Colour kBackground{24, 24, 32};
inline constexpr Colour kMarkLines{255, 255, 255};
inline constexpr Colour kMarkCentre{255, 0, 0};
inline constexpr Colour kCheckDot{0, 255, 0};
inline constexpr Colour kTrail{255, 200, 0};
inline constexpr Colour kText{230, 230, 230};
inline constexpr Colour kWarning{255, 140, 80};

class Display {
public:
    // Opens the video; on failure returns nullptr and says why in *problem.
    static std::unique_ptr<Display> open(std::string *problem);
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    const std::string &driver() const { return driver_; }  // "x11", "wayland", "kmsdrm"
    const screen::ScreenLayout &layout() const { return layout_; }

private:
    Display() = default;
    std::string driver_;
    screen::ScreenLayout layout_;
};

// What the user asked for at the keyboard of the window (or by closing it).
enum class Key { None, Keep, Again, Quit };

// A window that covers one monitor exactly, with a software renderer and a font.
class Window {
public:
    static std::unique_ptr<Window> open(const Display &display, const screen::Monitor &monitor,
                                        const std::string &title, std::string *problem);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    int width() const { return monitor_.area.width; }
    int height() const { return monitor_.area.height; }
    const screen::Monitor &monitor() const { return monitor_; }

    void clear(Colour colour = kBackground);
    // A crosshair: lines through the centre, a ring about it, and the centre pixel itself in its
    // own colour, so the point to touch is one pixel.
    void mark(int x, int y);
    void dot(int x, int y, int radius, Colour colour);
    void line(int x0, int y0, int x1, int y1, Colour colour);
    // Lines of text from (x, y) down; centred on x when `centred`. Nothing without a font.
    void text(int x, int y, const std::vector<std::string> &lines, Colour colour, bool centred = true);
    void present();

    // Waits up to `timeoutMs` for an event; a request to redraw comes back as true in *exposed.
    Key poll(int timeoutMs, bool *exposed);

private:
    Window() = default;
    screen::Monitor monitor_;
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    TTF_Font *font_ = nullptr;
};

}  // namespace elo::screen
