// The elo-touch built beside the running probe: the probes live in build/<dir>/bench and the tool
// in build/<dir>/tool. "elo-touch" (found on PATH) when the probe's own path cannot be read.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <string>

inline std::string builtTool() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "elo-touch";
    }
    std::string path(self, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/'));  // .../build/<dir>/bench
    return path.substr(0, path.rfind('/')) + "/tool/elo-touch";
}
