#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#ifndef ELO_INSTALLED_MODULE_DIR
#error "ELO_INSTALLED_MODULE_DIR: the module dir relative to the bin dir, set by the build"
#endif

namespace elo::runtime {

const char *const kInstalledModuleDir = ELO_INSTALLED_MODULE_DIR;

namespace {

std::string lastDlError() {
    const char *text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

std::unique_ptr<DriverModule> DriverModule::load(const std::string &path, std::string *error) {
    if (path.empty()) {
        *error = "cannot load module: no path given";
        return nullptr;
    }
    // dlopen looks a name without a slash up on the loader's search path
    // (LD_LIBRARY_PATH, the cache, the system directories), where another
    // library of that name may sit: the module is always the file named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    ::dlerror();
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *error = "cannot load module " + path + ": " + lastDlError();
        return nullptr;
    }
    ::dlerror();
    void *symbol = ::dlsym(handle, kConfigSymbol);
    if (symbol == nullptr) {
        *error = "module " + path + " has no " + kConfigSymbol + ": " + lastDlError();
        ::dlclose(handle);
        return nullptr;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    const auto config = reinterpret_cast<ConfigEntry>(symbol);
    return std::unique_ptr<DriverModule>(new DriverModule(handle, config, path));
}

DriverModule::~DriverModule() {
    ::dlclose(handle_);
}

std::string defaultModulePath(const std::string &executable) {
    const std::filesystem::path directory = std::filesystem::path(executable).parent_path();
    // The executable's own path is fully resolved, so ".." may be taken lexically.
    const std::array candidates = {
        (directory / ".." / "driver" / "elo_touch.so").lexically_normal(),
        (directory / kInstalledModuleDir / "elo_touch.so").lexically_normal(),
    };
    for (const auto &candidate : candidates) {
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored)) {
            return candidate.string();
        }
    }
    // The tool is built together with its module, so a module missing from
    // both places is an installed one that went away: name that path.
    return candidates.back().string();
}

std::string selfExecutablePath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

}  // namespace elo::runtime
