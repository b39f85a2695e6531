// Loads the driver module at run time and finds its one export, eloConfig.
// The module resolves ErrorF and dovDelay from the program that loads it, so
// that program must export its symbols (ENABLE_EXPORTS) and link the host
// services object library.
#ifndef ELO_RUNTIME_MODULE_LOADER_H
#define ELO_RUNTIME_MODULE_LOADER_H

#include <memory>
#include <string>

#include "input_driver.h"

namespace elo::runtime {

using ConfigEntry = int32_t (*)(InputDriverRecord *record, EventSink sink);

inline constexpr const char *kConfigSymbol = "eloConfig";

class DriverModule {
public:
    // dlopen with every symbol bound at once; on failure returns nullptr and
    // sets *error to one line naming the path and dlerror(). `path` is always
    // a file path: a bare name is the file of that name in the current
    // directory, never a library found on the loader's search path.
    static std::unique_ptr<DriverModule> load(const std::string &path, std::string *error);
    ~DriverModule();
    DriverModule(const DriverModule &) = delete;
    DriverModule &operator=(const DriverModule &) = delete;

    ConfigEntry config() const { return config_; }
    const std::string &path() const { return path_; }

private:
    DriverModule(void *handle, ConfigEntry config, std::string path)
        : handle_(handle), config_(config), path_(std::move(path)) {}
    void *handle_;
    ConfigEntry config_;
    std::string path_;
};

// Where an installed module lives, relative to the directory of the installed
// program: the library dir's elo-touch/ seen from the bin dir, e.g.
// "../lib/x86_64-linux-gnu/elo-touch". Set by the build from the install layout.
extern const char *const kInstalledModuleDir;

// The module that belongs to the program whose executable is `executable`:
// <dir>/../driver/elo_touch.so in the build tree, else
// <dir>/<kInstalledModuleDir>/elo_touch.so once installed. The first that
// exists, or the installed path when neither does, for the loader's error.
std::string defaultModulePath(const std::string &executable);

// The running program's own executable, from /proc/self/exe ("" if unknown).
std::string selfExecutablePath();

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_MODULE_LOADER_H
