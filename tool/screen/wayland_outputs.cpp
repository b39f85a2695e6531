/*
 * Reads a Wayland compositor's outputs over a short-lived connection, tells whether it has a seat,
 * and finds a user's compositor socket in the file system. libwayland answers through listener
 * callbacks that run inside wl_display_roundtrip(), so readWaylandOutputs() needs two trips: the
 * first lets global() bind the outputs and the xdg-output manager, the second fills each Output
 * with its place, size and name. The seat question needs one trip, and the socket search opens no
 * connection.
 */
#include "screen/wayland_outputs.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace elo::screen {

namespace {

struct Output {
    wl_output *output = nullptr;
    zxdg_output_v1 *xdg = nullptr;
    std::string name;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct Registry {
    zxdg_output_manager_v1 *manager = nullptr;
    // Held by pointer because each Output's address is given to libwayland as listener data. An
    // output announced during the second trip can still grow the vector, which would move plain
    // Outputs from under their listeners.
    std::vector<std::unique_ptr<Output>> outputs;
};

void xdgPosition(void *data, zxdg_output_v1 *, int32_t x, int32_t y) {
    auto *output = static_cast<Output *>(data);
    output->x = x;
    output->y = y;
}

void xdgSize(void *data, zxdg_output_v1 *, int32_t width, int32_t height) {
    auto *output = static_cast<Output *>(data);
    output->width = width;
    output->height = height;
}

// Nothing to do, as the round trip already waits for the events, but the entry must exist:
// libwayland aborts on an event whose listener function is null.
void xdgDone(void *, zxdg_output_v1 *) {}

void xdgName(void *data, zxdg_output_v1 *, const char *name) {
    // The string belongs to the event, so it is copied. An empty name later makes
    // readWaylandOutputs() turn the whole reading down.
    static_cast<Output *>(data)->name = name != nullptr ? name : "";
}

void xdgDescription(void *, zxdg_output_v1 *, const char *) {}

const zxdg_output_v1_listener kXdgOutputListener = {
    xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription,
};

void global(void *data, wl_registry *registry, uint32_t id, const char *interface, uint32_t version) {
    auto *state = static_cast<Registry *>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->output = static_cast<wl_output *>(wl_registry_bind(registry, id, &wl_output_interface, 1));
        state->outputs.push_back(std::move(output));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
        // The name arrives from version 2 on.
        state->manager = static_cast<zxdg_output_manager_v1 *>(
            wl_registry_bind(registry, id, &zxdg_output_manager_v1_interface, 2));
    }
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

void seatGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        *static_cast<bool *>(data) = true;
    }
}

const wl_registry_listener kSeatListener = {seatGlobal, globalRemove};

}  // namespace

bool waylandHasSeat() {
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return true;
    }
    bool seat = false;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kSeatListener, &seat);
    // The globals are announced before the round trip's reply, so one trip settles the answer. A
    // failed trip returns true, the same as no connection.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return seat || !answered;
}

void readWaylandOutputs(screen::ScreenLayout *layout) {
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return;
    }
    Registry state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &state);
    bool named = false;
    if (wl_display_roundtrip(display) >= 0 && state.manager != nullptr) {
        for (const std::unique_ptr<Output> &output : state.outputs) {
            output->xdg = zxdg_output_manager_v1_get_xdg_output(state.manager, output->output);
            zxdg_output_v1_add_listener(output->xdg, &kXdgOutputListener, output.get());
        }
        named = wl_display_roundtrip(display) >= 0 && !state.outputs.empty();
        for (const std::unique_ptr<Output> &output : state.outputs) {
            // One output without a name or a size rejects them all: the caller's layout is
            // replaced whole or left alone.
            named = named && !output->name.empty() && output->width > 0 && output->height > 0;
        }
    }
    if (named) {
        screen::ScreenLayout read;
        // The box is measured from 0, 0: two 1920 x 1080 outputs at x 0 and x 1920 give 3840 x
        // 1080.
        int right = 0, bottom = 0;
        for (const std::unique_ptr<Output> &output : state.outputs) {
            read.monitors.push_back({output->name, {output->x, output->y, output->width, output->height}});
            right = std::max(right, output->x + output->width);
            bottom = std::max(bottom, output->y + output->height);
        }
        // The compositor announces its outputs in no set order; list them left to right, then
        // top to bottom, as the other display servers' monitors are.
        std::sort(read.monitors.begin(), read.monitors.end(),
                  [](const screen::Monitor &a, const screen::Monitor &b) {
                      return a.area.x != b.area.x ? a.area.x < b.area.x : a.area.y < b.area.y;
                  });
        read.width = right;
        read.height = bottom;
        *layout = std::move(read);
    }
    // Reached whether or not the reading succeeded. The proxies must go before the connection they
    // belong to; xdg is still null for an output that was not asked about.
    for (const std::unique_ptr<Output> &output : state.outputs) {
        if (output->xdg != nullptr) {
            zxdg_output_v1_destroy(output->xdg);
        }
        wl_output_destroy(output->output);
    }
    if (state.manager != nullptr) {
        zxdg_output_manager_v1_destroy(state.manager);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

std::optional<std::string> invokingUsersWaylandSocket(const std::string &runtimeRoot, std::string_view uid) {
    // Ten digits hold the largest 32-bit uid, 4294967295. Digits alone also keep the path to a
    // directory directly under runtimeRoot; a uid such as ../1 is refused.
    if (uid.empty() || uid.size() > 10 ||
        !std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::filesystem::path directory = std::filesystem::path(runtimeRoot) / std::string(uid);
    std::error_code error;
    std::vector<std::string> sockets;
    // A directory that is missing or cannot be opened sets error instead of throwing; the loop
    // then has no entries and the result is nothing.
    for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        struct stat status {};
        // lstat: a link there is not the compositor's socket.
        if (name.rfind("wayland-", 0) == 0 && ::lstat(entry.path().c_str(), &status) == 0 &&
            S_ISSOCK(status.st_mode)) {
            sockets.push_back(entry.path().string());
        }
    }
    if (sockets.empty()) {
        return std::nullopt;
    }
    std::sort(sockets.begin(), sockets.end());  // wayland-0 before wayland-1
    return sockets.front();
}

}  // namespace elo::screen
