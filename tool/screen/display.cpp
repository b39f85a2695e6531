#include "screen/display.h"

#include "screen/display_loss.h"
#include "screen/wayland_outputs.h"
#include "screen/x11_monitors.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace elo::screen {

namespace {

// The font of the instructions: DejaVu Sans from Debian's fonts-dejavu-core.
constexpr const char *kFontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
};
constexpr int kFontPoints = 20;

constexpr int kMarkArm = 24;     // pixels from the centre to the end of each line
constexpr int kMarkRing = 12;    // radius of the ring
constexpr int kMarkGap = 3;      // the lines stop short of the centre pixel by this
constexpr int kTextMargin = 20;  // pixels kept free of text at each side

std::string sdlProblem(const char *what) {
    return std::string(what) + ": " + SDL_GetError();
}

// The outputs SDL reports, within the box that holds them all.
void readSdlDisplays(screen::ScreenLayout *layout) {
    const int count = SDL_GetNumVideoDisplays();
    int right = 0, bottom = 0;
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
            continue;
        }
        const char *name = SDL_GetDisplayName(i);
        layout->monitors.push_back({name != nullptr && *name != '\0' ? name : "display-" + std::to_string(i),
                                    {bounds.x, bounds.y, bounds.w, bounds.h}});
        right = std::max(right, bounds.x + bounds.w);
        bottom = std::max(bottom, bounds.y + bounds.h);
    }
    layout->width = right;
    layout->height = bottom;
}

void setColour(SDL_Renderer *renderer, Colour colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, 255);
}

// The video drivers to try, by what the session offers: the compositor, the X server, else the
// console. Trying a compositor that is not there only clutters the terminal; SDL_VIDEODRIVER, when
// set, chooses instead.
const char *videoDrivers() {
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *x11 = std::getenv("DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        return "wayland,x11";
    }
    if (x11 != nullptr && *x11 != '\0') {
        return "x11";
    }
    return "kmsdrm";
}

}  // namespace

std::unique_ptr<Display> Display::open(std::string *problem) {
    const char *chosen = std::getenv("SDL_VIDEODRIVER");
    const bool asked = chosen != nullptr && *chosen != '\0';
    std::string drivers = asked ? chosen : videoDrivers();
    if (drivers.rfind("wayland", 0) == 0 && !waylandHasSeat()) {
        // The X server beside it, where there is one and no driver was asked for; else no window.
        const char *x11 = std::getenv("DISPLAY");
        if (asked || x11 == nullptr || *x11 == '\0') {
            *problem =
                "the Wayland compositor offers no seat (no keyboard, pointer or touch), which SDL needs";
            return nullptr;
        }
        drivers = "x11";
    }
    if (!asked) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    // SIGINT and SIGTERM are the tool's stop, taken by its own signal thread; SDL would otherwise
    // put handlers of its own in their place that turn them into a quit event, which only a
    // window's event loop ever sees, and never one in the handshake or at a prompt.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catchBrokenXConnection();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *problem = sdlProblem("cannot open a display");
        unwatchDisplay();
        return nullptr;
    }
    std::unique_ptr<Display> display(new Display);
    const char *driver = SDL_GetCurrentVideoDriver();
    display->driver_ = driver != nullptr ? driver : "";
    watchDisplay(display->driver_);
    // On X the window's pixels go to the server as an image of their own (SDL's X framebuffer),
    // not through OpenGL: Mesa's GLX crashes on a connection whose server has gone, where Xlib's
    // own calls reach the handler that ends the tool in its line. Wayland has no such framebuffer
    // in SDL, whose software renderer draws there through EGL.
    if (display->driver_ == "x11") {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // Drivers that draw into memory show nothing to anyone.
    if (display->driver_ == "offscreen" || display->driver_ == "dummy") {
        *problem = "SDL's " + display->driver_ + " video driver shows nothing on a screen";
        return nullptr;
    }
    if (display->driver_ == "x11") {
        readX11Monitors(&display->layout_);
    } else if (display->driver_ == "wayland") {
        readWaylandOutputs(&display->layout_);
    }
    if (display->layout_.monitors.empty()) {
        readSdlDisplays(&display->layout_);
    }
    if (TTF_Init() != 0) {
        TTF_Quit();  // text is a nicety: the marks are drawn without it
    }
    return display;
}

Display::~Display() {
    if (TTF_WasInit() != 0) {
        TTF_Quit();
    }
    SDL_Quit();  // also ends what SDL started beside the video (its D-Bus connection)
    unwatchDisplay();
}

std::unique_ptr<Window> Window::open(const Display &, const screen::Monitor &monitor,
                                     const std::string &title, std::string *problem) {
    const DisplayCall call;
    std::unique_ptr<Window> window(new Window);
    window->monitor_ = monitor;
    const screen::PixelRect &area = monitor.area;
    // Which of SDL's displays is this monitor, if it is one: a full-screen window there is placed
    // by the window manager or the compositor, which on Wayland is the only way to choose it.
    int sdlDisplay = -1;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && bounds.x == area.x && bounds.y == area.y &&
            bounds.w == area.width && bounds.h == area.height) {
            sdlDisplay = i;
        }
    }
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN;
    int x = area.x, y = area.y;
    if (sdlDisplay >= 0) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        x = static_cast<int>(SDL_WINDOWPOS_UNDEFINED_DISPLAY(static_cast<unsigned>(sdlDisplay)));
        y = x;
    }
    // Otherwise (an X monitor that SDL does not list, such as a Xinerama head or a RandR monitor
    // made of part of an output): a borderless window of exactly the monitor's place and size.
    window->window_ = SDL_CreateWindow(title.c_str(), x, y, area.width, area.height, flags);
    if (window->window_ == nullptr) {
        endIfDisplayLost(nullptr, true);
        *problem = sdlProblem("cannot open a window");
        return nullptr;
    }
    if (sdlDisplay < 0) {
        SDL_SetWindowPosition(window->window_, area.x, area.y);
    }
    // The software renderer first: lines, dots and text need no GPU, and it draws the same on X11,
    // Wayland and the console. SDL's GL renderers over Mesa's software EGL on Wayland showed the
    // window white, its own colours lost in the compositing.
    window->renderer_ = SDL_CreateRenderer(window->window_, -1, SDL_RENDERER_SOFTWARE);
    if (window->renderer_ == nullptr) {
        // Another renderer only on a display that still answers: a renderer tried on a connection
        // that has died crashes in the GL libraries instead of failing.
        endIfDisplayLost(window->window_, true);
        window->renderer_ = SDL_CreateRenderer(window->window_, -1, 0);
    }
    if (window->renderer_ == nullptr) {
        endIfDisplayLost(window->window_, true);
        *problem = sdlProblem("cannot draw in the window");
        return nullptr;
    }
    // Draw in the monitor's pixels whatever size the window's surface turns out to be.
    SDL_RenderSetLogicalSize(window->renderer_, area.width, area.height);
    if (TTF_WasInit() != 0) {
        for (const char *path : kFontPaths) {
            window->font_ = TTF_OpenFont(path, kFontPoints);
            if (window->font_ != nullptr) {
                break;
            }
        }
    }
    // No pointer over the marks and the trail: a touchscreen moves it, and the compositor draws it
    // wherever the last touch or the mouse left it, over the very pixels to be touched.
    SDL_ShowCursor(SDL_DISABLE);
    SDL_RaiseWindow(window->window_);
    return window;
}

Window::~Window() {
    if (font_ != nullptr) {
        TTF_CloseFont(font_);
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
}

void Window::clear(Colour colour) {
    setColour(renderer_, colour);
    SDL_RenderClear(renderer_);
}

void Window::mark(int x, int y) {
    setColour(renderer_, kMarkLines);
    SDL_RenderDrawLine(renderer_, x - kMarkArm, y, x - kMarkGap, y);
    SDL_RenderDrawLine(renderer_, x + kMarkGap, y, x + kMarkArm, y);
    SDL_RenderDrawLine(renderer_, x, y - kMarkArm, x, y - kMarkGap);
    SDL_RenderDrawLine(renderer_, x, y + kMarkGap, x, y + kMarkArm);
    constexpr int kRingSteps = 72;
    for (int i = 0; i < kRingSteps; ++i) {
        const double a0 = 2 * std::numbers::pi * i / kRingSteps;
        const double a1 = 2 * std::numbers::pi * (i + 1) / kRingSteps;
        SDL_RenderDrawLine(renderer_, x + static_cast<int>(std::lround(kMarkRing * std::cos(a0))),
                           y + static_cast<int>(std::lround(kMarkRing * std::sin(a0))),
                           x + static_cast<int>(std::lround(kMarkRing * std::cos(a1))),
                           y + static_cast<int>(std::lround(kMarkRing * std::sin(a1))));
    }
    setColour(renderer_, kMarkCentre);
    SDL_RenderDrawPoint(renderer_, x, y);
}

void Window::dot(int x, int y, int radius, Colour colour) {
    setColour(renderer_, colour);
    for (int dy = -radius; dy <= radius; ++dy) {
        const int half = static_cast<int>(std::floor(std::sqrt(double(radius * radius - dy * dy))));
        SDL_RenderDrawLine(renderer_, x - half, y + dy, x + half, y + dy);
    }
}

void Window::line(int x0, int y0, int x1, int y1, Colour colour) {
    setColour(renderer_, colour);
    SDL_RenderDrawLine(renderer_, x0, y0, x1, y1);
}

void Window::text(int x, int y, const std::vector<std::string> &lines, Colour colour, bool centred) {
    if (font_ == nullptr) {
        return;
    }
    const SDL_Color sdlColour{colour.r, colour.g, colour.b, 255};
    // Lines wider than the window, less a margin, are broken between words.
    const int widest = width() - 2 * kTextMargin;
    std::vector<std::string> wrapped;
    for (const std::string &line : lines) {
        std::string current;
        std::size_t at = 0;
        while (at <= line.size()) {
            const std::size_t space = std::min(line.find(' ', at), line.size());
            const std::string word = line.substr(at, space - at);
            const std::string candidate = current.empty() ? word : current + " " + word;
            int w = 0, h = 0;
            if (!current.empty() && TTF_SizeUTF8(font_, candidate.c_str(), &w, &h) == 0 && w > widest) {
                wrapped.push_back(current);
                current = word;
            } else {
                current = candidate;
            }
            at = space + 1;
        }
        wrapped.push_back(current);
    }
    for (const std::string &line : wrapped) {
        if (!line.empty()) {
            SDL_Surface *surface = TTF_RenderUTF8_Blended(font_, line.c_str(), sdlColour);
            if (surface != nullptr) {
                SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer_, surface);
                if (texture != nullptr) {
                    const SDL_Rect where{centred ? x - surface->w / 2 : x, y, surface->w, surface->h};
                    SDL_RenderCopy(renderer_, texture, nullptr, &where);
                    SDL_DestroyTexture(texture);
                }
                SDL_FreeSurface(surface);
            }
        }
        y += TTF_FontLineSkip(font_);
    }
}

void Window::present() {
    const DisplayCall call;
    SDL_RenderPresent(renderer_);
}

Key Window::poll(int timeoutMs, bool *exposed) {
    endIfDisplayLost(window_, false);
    const DisplayCall call;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeoutMs) == 0) {
        return Key::None;
    }
    do {
        switch (event.type) {
            case SDL_QUIT:
                // Also how SDL says that the compositor's connection failed.
                endIfDisplayLost(window_, false);
                return Key::Quit;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    *exposed = true;
                }
                break;
            case SDL_KEYDOWN:
                switch (event.key.keysym.sym) {
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER:
                    case SDLK_k:
                        return Key::Keep;
                    case SDLK_r:
                        return Key::Again;
                    case SDLK_ESCAPE:
                    case SDLK_q:
                        return Key::Quit;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    } while (SDL_PollEvent(&event) != 0);
    return Key::None;
}

}  // namespace elo::screen
