/*
 * Maps a device path to the place where its touches are published, and looks for a feed there. A
 * device path is escaped into one directory name, and the reverse mapping lets the directories
 * present be matched against a device known by another name. Lookup goes from cheap to broad: the
 * name as given, the node it resolves to, then a scan of the runtime directory comparing device
 * and inode numbers. Nothing is cached, so each call reflects the file system at that moment.
 */
#include "session/feed_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace elo::tool {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";

bool keptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '.';
}

// A link to a socket counts, since stat() follows links. A path that cannot be examined, for want
// of permission too, counts as no socket; unreachableDefaultFeed() tells that case apart.
bool isSocket(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The paths a device of this instance may have been given as: under /dev (the service's
// instance), or whole (an instance made of a path outside /dev).
std::vector<std::string> devicesOfInstance(const std::string &instance) {
    const std::optional<std::string> path = unescapedPath(instance);
    if (!path || path->empty()) {
        return {};
    }
    // The instance name does not record whether "/dev/" was cut off, so both readings are tried:
    // "ttyUSB0" gives "/dev/ttyUSB0" and "/ttyUSB0".
    return {std::string(kDevPrefix) + *path, "/" + *path};
}

// The feeds under `runtimeDir` published for another name of `devicePath`'s node (the service
// started for its by-id link, the node given), found by the instance names there.
std::vector<std::string> feedsForTheSameNode(const std::string &devicePath, const std::string &runtimeDir) {
    std::vector<std::string> feeds;
    std::error_code error;
    std::filesystem::directory_iterator entries(runtimeDir, error);
    if (error) {
        return feeds;
    }
    for (const std::filesystem::directory_entry &entry : entries) {
        const std::string instance = entry.path().filename().string();
        // The device's own instance is left out because the callers try that feed themselves
        // first.
        if (instance == deviceInstance(devicePath) || !entry.is_directory(error)) {
            continue;
        }
        for (const std::string &candidate : devicesOfInstance(instance)) {
            if (candidate != devicePath && sameNode(candidate, devicePath)) {
                feeds.push_back(entry.path().string() + "/feed");
                // One match is enough; going on could list the same feed twice.
                break;
            }
        }
    }
    return feeds;
}

}  // namespace

// Not std::filesystem::equivalent(), which refuses device nodes.
bool sameNode(const std::string &a, const std::string &b) {
    // stat() follows links, so a by-id link and its tty compare equal. If either path cannot be
    // examined, the answer is false.
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string untrustedRuntimeDirectory(const std::string &runtimeDir) {
    struct stat status {};
    if (::stat(runtimeDir.c_str(), &status) != 0) {
        return "";
    }
    const std::string refused = "the runtime directory " + runtimeDir;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask keeps the sticky bit in the message: a directory of mode 1777 is refused as
        // "1777", because the sticky bit does not stop others from creating entries.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return refused + " (mode " + mode +
               ") may be written by other users, who could put a feed there: no feed there is read";
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return refused + " belongs to another user (uid " + std::to_string(status.st_uid) +
               "): no feed there is read";
    }
    return "";
}

std::optional<std::string> unescapedPath(std::string_view instance) {
    std::string out;
    for (std::size_t i = 0; i < instance.size(); ++i) {
        const char c = instance[i];
        if (c == '-') {
            out += '/';
        } else if (c == '\\') {
            // An escape needs three characters after the backslash. With "\x2d" at i = 0 the size
            // is 4 and 3 >= 4 is false, so it is read; "\x2" is refused.
            if (i + 3 >= instance.size()) {
                return std::nullopt;
            }
            const int high = instance[i + 1] == 'x' ? hexDigit(instance[i + 2]) : -1;
            const int low = hexDigit(instance[i + 3]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // For "\x2d" the digits are 2 and 13, giving 2 * 16 + 13 = 45, which is '-'. This is
            // how "by\x2did" becomes "by-id" while a bare '-' becomes a slash.
            out += static_cast<char>(high * 16 + low);
            i += 3;
        } else if (keptAsIs(c)) {
            out += c;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string escapedPath(std::string_view path) {
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    // The last element has no slash after it, so the position is clamped to the size and start
    // ends one past it, which stops the loop. "a//b" yields "a", an empty element that is dropped,
    // and "b".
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
            // Only a dot that opens the whole path is escaped: ".x/.y" becomes "\x2ex-.y".
            if (keptAsIs(c) && !(c == '.' && i == 0 && j == 0)) {
                out += c;
            } else {
                char hex[5];
                // The cast to unsigned char keeps a byte above 0x7f at two digits; sign-extended
                // it would print as eight and be cut off by the buffer.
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
    // A bare "/dev/" has nothing left after the prefix, so it is escaped whole, as "dev".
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
    const std::filesystem::path node = std::filesystem::canonical(devicePath, error);
    // An error here, such as a device that is unplugged, only skips this step.
    if (!error && node.string() != devicePath) {
        const std::string resolved = defaultFeedPath(node.string(), runtimeDir);
        if (isSocket(resolved)) {
            return resolved;
        }
    }
    for (const std::string &feed : feedsForTheSameNode(devicePath, runtimeDir)) {
        if (isSocket(feed)) {
            return feed;
        }
    }
    return std::nullopt;
}

std::optional<std::string> unreachableDefaultFeed(const std::string &devicePath,
                                                  const std::string &runtimeDir) {
    std::vector<std::string> feeds{defaultFeedPath(devicePath, runtimeDir)};
    for (std::string &other : feedsForTheSameNode(devicePath, runtimeDir)) {
        feeds.push_back(std::move(other));
    }
    for (const std::string &feed : feeds) {
        // Looking up the directory needs search permission on its parent alone, so it can be seen
        // even when its contents cannot.
        const std::string directory = feed.substr(0, feed.rfind('/'));
        struct stat status {};
        if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            continue;
        }
        // EACCES separates a feed that may not be looked at from one that is simply absent, which
        // gives ENOENT and is passed over. errno is read right after the failed call, before
        // anything can change it.
        if (::stat(feed.c_str(), &status) != 0 && errno == EACCES) {
            return feed;
        }
    }
    return std::nullopt;
}

}  // namespace elo::tool
