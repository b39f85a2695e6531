#include "feed_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace elo::tool {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";

// Plain ASCII ranges, so the locale has no say. '-' is left out because it stands for '/' in the
// result; a real one becomes \x2d.
bool keptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '.';
}

bool isSocket(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

std::string escapedPath(std::string_view path) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    // Splits at slashes and drops empty and "." elements, so "/dev//ttyS1/" gives dev and ttyS1.
    // With no slash left the element runs to the end, and start then passes size() and ends the
    // loop.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, slash - start);
        if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
        start = slash + 1;
    }
    if (elements.empty()) {
        return "-";
    }
    std::string out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) {
            out += '-';
        }
        for (std::size_t j = 0; j < elements[i].size(); ++j) {
            const char c = elements[i][j];
            // A dot is escaped only as the very first character: ".a/.b" becomes \x2ea-.b.
            if (keptAsIs(c) && !(c == '.' && i == 0 && j == 0)) {
                out += c;
            } else {
                char hex[5];
                // The cast through unsigned char keeps a byte above 0x7f to two digits, which with
                // the backslash, the x and the NUL fill the five bytes.
                std::snprintf(hex, sizeof hex, "\\x%02x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += hex;
            }
        }
    }
    return out;
}

std::string deviceInstance(const std::string &devicePath) {
    const std::string_view path = devicePath;
    // "/dev/" alone keeps its prefix and gives "dev", as the empty rest would give "-".
    if (path.starts_with(kDevPrefix) && path.size() > kDevPrefix.size()) {
        return escapedPath(path.substr(kDevPrefix.size()));
    }
    return escapedPath(path);
}

std::string serviceUnitOf(const std::string &devicePath) {
    return "elo-touch@" + deviceInstance(devicePath) + ".service";
}

std::string runtimeDirectory() {
    const char *given = std::getenv(kRuntimeDirectoryVariable);
    return given != nullptr && given[0] != '\0' ? given : kDefaultRuntimeDirectory;
}

std::string defaultFeedPath(const std::string &devicePath, const std::string &runtimeDir) {
    return runtimeDir + "/" + deviceInstance(devicePath) + "/feed";
}

std::optional<std::string> existingDefaultFeed(const std::string &devicePath, const std::string &runtimeDir) {
    const std::string given = defaultFeedPath(devicePath, runtimeDir);
    if (isSocket(given)) {
        return given;
    }
    std::error_code error;
    // The service may have been started under the tty's own name while the caller gives a by-id
    // link, so the link's target is tried second. The error_code form returns an error for a
    // missing device instead of throwing.
    const std::filesystem::path node = std::filesystem::canonical(devicePath, error);
    if (!error && node.string() != devicePath) {
        const std::string resolved = defaultFeedPath(node.string(), runtimeDir);
        if (isSocket(resolved)) {
            return resolved;
        }
    }
    return std::nullopt;
}

std::optional<std::string> unreachableDefaultFeed(const std::string &devicePath,
                                                  const std::string &runtimeDir) {
    const std::string feed = defaultFeedPath(devicePath, runtimeDir);
    const std::string directory = feed.substr(0, feed.rfind('/'));
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    // errno is read only after stat() has failed. EACCES here means the directory can be seen but
    // not searched; a feed that is merely absent gives nothing.
    if (::stat(feed.c_str(), &status) == 0 || errno != EACCES) {
        return std::nullopt;
    }
    return feed;
}

}  // namespace elo::tool
