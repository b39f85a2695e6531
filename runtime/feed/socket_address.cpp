#include "feed/socket_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace elo::runtime {

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// sun_path holds 107 bytes and its NUL, fewer than the path of a feed under a
// long adapter name ("/run/elo-touch/serial-by\x2did-usb\x2dSilicon_Labs_..."
// is 114). A longer path is reached through its directory, opened on its own:
// Linux resolves /proc/self/fd/N of that descriptor to the directory, so
// "/proc/self/fd/N/feed" names the same socket in a few bytes. The descriptor
// is held as long as the address is, so the name stays the directory's.
bool SocketAddress::resolve(const std::string &path, std::string *reason) {
    close();
    address_ = sockaddr_un{};
    address_.sun_family = AF_UNIX;
    if (path.empty()) {
        *reason = "no path named for the feed";
        return false;
    }
    if (path.size() < sizeof address_.sun_path) {
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        return true;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = directoryOf(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const std::string alias = "/proc/self/fd/" + std::to_string(directory_) + "/" + name;
    if (alias.size() >= sizeof address_.sun_path) {
        close();
        *reason = "path too long for a socket (its last element too)";
        return false;
    }
    std::memcpy(address_.sun_path, alias.c_str(), alias.size() + 1);
    return true;
}

void SocketAddress::close() {
    if (directory_ >= 0) {
        ::close(directory_);
        directory_ = -1;
    }
}

}  // namespace elo::runtime
