/*
 * Replaces files whole and decides which path such a write should reach. A ReplacementFile starts
 * with createReplacement(), which makes the temporary file with the old file's mode and, for root,
 * its owner; write() then fills it, and place() moves it over the target. Errors inside place() go
 * through abandon(), which closes, unlinks and keeps errno for the caller. followOwnLinks() stands
 * apart: it turns a path into the one to write to, which matters because a rename onto a link
 * would replace the link itself.
 */
#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace elo::runtime {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kPermissionBits = 07777;
// As many links as the kernel follows in one path before it calls the chain a loop.
constexpr int kMostLinksFollowed = 40;

// A uid without an entry in the user database is shown by its number alone.
std::string userName(uid_t uid) {
    const passwd *user = ::getpwuid(uid);
    return user != nullptr ? std::string(user->pw_name) + ", uid " + std::to_string(uid)
                           : "uid " + std::to_string(uid);
}

// The text of the link at `path`, or "" with errno set.
std::string linkText(const std::string &path, off_t size) {
    // One byte more than the expected length, so that a text of just that length still leaves room
    // and is known to be whole. A size of 0 gives a buffer of 256.
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0) {
            return "";
        }
        // readlink cuts a long text off without an error, so a completely filled buffer may hold
        // only part of it and is read again at twice the size.
        if (static_cast<std::size_t>(n) < text.size()) {
            return std::string(text.data(), static_cast<std::size_t>(n));
        }
        text.resize(text.size() * 2);  // the link changed since its lstat
    }
}

// The rename itself reaches the disk with the directory that holds `target`; at best effort, as the
// file is in place whatever the directory's sync says.
void syncDirectoryOf(const std::string &target) {
    // A bare name such as "config" has an empty parent path, and its directory is then ".".
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const int directory = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace

int createReplacement(const std::string &temporary, const std::string &target, mode_t newMode) {
    struct stat old {};
    // stat follows links, so the mode and owner come from the file a link leads to. Without a
    // regular file there, nothing is copied.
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
        // close and unlink may overwrite errno, and the caller needs the reason of the failed
        // fchown or fchmod.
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
        // Tested only once another link is found: 40 links ending at a file are accepted, a 41st
        // link is refused.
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
            // A relative text replaces the last component: "/a/b/link" holding "../c" gives
            // "/a/b/../c". The ".." is left for the kernel to resolve.
            const std::size_t slash = current.rfind('/');
            current = slash == std::string::npos ? text : current.substr(0, slash + 1) + text;
        }
    }
}

std::unique_ptr<ReplacementFile> ReplacementFile::create(std::string temporary, std::string target,
                                                         mode_t newMode, Durability durability) {
    // This call only reads the two strings; they are moved into the object after it has succeeded.
    const int fd = createReplacement(temporary, target, newMode);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<ReplacementFile>(
        new ReplacementFile(fd, std::move(temporary), std::move(target), durability));
}

ReplacementFile::ReplacementFile(int fd, std::string temporary, std::string target, Durability durability)
    : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)), durability_(durability) {}

ReplacementFile::~ReplacementFile() {
    if (!placed_) {
        abandon();
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ReplacementFile::write(std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        // The kernel may take only part: with 4096 of 10000 bytes written, the next round offers
        // the remaining 5904. Empty input makes no call and succeeds.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacementFile::putInPlace() {
    return place(true);
}

// The exchange leaves -1 in fd_, so the destructor cannot close the descriptor the caller now
// owns.
int ReplacementFile::putInPlaceAndKeepOpen() {
    return place(false) ? std::exchange(fd_, -1) : -1;
}

// The order carries the guarantee: contents synced, then renamed, then the directory synced. A
// second call, after success or failure, gets EBADF and touches no file.
bool ReplacementFile::place(bool close) {
    if (placed_ || fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (durability_ == Durability::Synced && ::fsync(fd_) != 0) {
        return abandon();
    }
    // fd_ is cleared before the result of close is known, so abandon() does not close the same
    // number again, which another thread may have been given by then.
    if (close && ::close(std::exchange(fd_, -1)) != 0) {
        return abandon();
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return abandon();
    }
    placed_ = true;
    if (durability_ == Durability::Synced) {
        syncDirectoryOf(target_);
    }
    return true;
}

bool ReplacementFile::abandon() {
    const int reason = errno;
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    // Unlinked once only: the destructor comes here again after a failed place(), when the name
    // may already belong to a newer temporary file.
    if (!removed_) {
        ::unlink(temporary_.c_str());
        removed_ = true;
    }
    errno = reason;
    return false;
}

}  // namespace elo::runtime
