#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace elo::runtime {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kPermissionBits = 07777;
// As many links as the kernel follows in one path before it calls the chain a loop.
constexpr int kMostLinksFollowed = 40;

std::string userName(uid_t uid) {
    const passwd *user = ::getpwuid(uid);
    return user != nullptr ? std::string(user->pw_name) + ", uid " + std::to_string(uid)
                           : "uid " + std::to_string(uid);
}

// The text of the link at `path`, or "" with errno set.
std::string linkText(const std::string &path, off_t size) {
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) {
            return "";
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            return std::string(text.data(), static_cast<std::size_t>(n));
        }
        text.resize(text.size() * 2);  // the link changed since its lstat
    }
}

}  // namespace

int createReplacement(const std::string &temporary, const std::string &target, mode_t newMode) {
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          replacing ? kOwnerOnly : newMode);
    if (fd < 0 || !replacing) {
        return fd;
    }
    // The owner first: a change of owner clears the set-id bits that the mode then sets again.
    const bool kept = (::geteuid() != 0 || ::fchown(fd, old.st_uid, old.st_gid) == 0) &&
                      ::fchmod(fd, old.st_mode & kPermissionBits) == 0;
    if (!kept) {
        const int reason = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = reason;
        return -1;
    }
    return fd;
}

std::string followOwnLinks(const std::string &path, std::string *refusal) {
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return current;  // a new file there (a link's target made, the link kept)
            }
            *refusal = current == path ? std::strerror(errno) : current + ": " + std::strerror(errno);
            return "";
        }
        if (!S_ISLNK(status.st_mode)) {
            return current;
        }
        if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
            *refusal = (current == path ? std::string("a symbolic link") : current + " is a symbolic link") +
                       " of another user (" + userName(status.st_uid) + "): not followed";
            return "";
        }
        if (followed == kMostLinksFollowed) {
            *refusal = std::strerror(ELOOP);
            return "";
        }
        const std::string text = linkText(current, status.st_size);
        if (text.empty()) {
            *refusal = current + ": " + std::strerror(errno != 0 ? errno : EINVAL);
            return "";
        }
        if (text.front() == '/') {
            current = text;
        } else {
            const std::size_t slash = current.rfind('/');
            current = slash == std::string::npos ? text : current.substr(0, slash + 1) + text;
        }
    }
}

}  // namespace elo::runtime
