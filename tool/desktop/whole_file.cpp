#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "desktop_error.h"
#include "replacement_file.h"

namespace elo::desktop {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
constexpr int kNameAttempts = 100;

[[noreturn]] void failWith(const std::string &path, int error) {
    throw DesktopError("cannot write " + path + ": " + std::strerror(error));
}

// A temporary file beside `target`, opened for writing only by this call, with the mode (and,
// where it may, the owner) of the file it will replace: its descriptor, and its path in *name.
int createBeside(const std::filesystem::path &target, std::string *name) {
    std::random_device seed;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        *name = (target.parent_path() / ("." + target.filename().string() + ".new-" +
                                         std::to_string(::getpid()) + "-" + std::to_string(seed())))
                    .string();
        const int fd = runtime::createReplacement(*name, target.string(), kNewFileMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

std::string followedLinks(const std::string &path) {
    std::string refusal;
    const std::string target = runtime::followOwnLinks(path, &refusal);
    if (target.empty()) {
        throw DesktopError("cannot write " + path + ": " + refusal);
    }
    return target;
}

// The file to replace: `path`, or the file its links lead to (see writeWholeFile()).
std::filesystem::path targetOf(const std::string &path) {
    const std::string target = followedLinks(path);
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // A directory, a device, a pipe or a socket would be replaced by a file of text.
        if (S_ISDIR(status.st_mode)) {
            failWith(path, EISDIR);
        }
        throw DesktopError("cannot write " + path + ": not a regular file");
    }
    return target;
}

}  // namespace

void checkWholeFileLinks(const std::string &path) {
    followedLinks(path);
}

void writeWholeFile(const std::string &path, std::string_view text) {
    const std::filesystem::path target = targetOf(path);

    std::string temporary;
    const int fd = createBeside(target, &temporary);
    if (fd < 0) {
        failWith(path, errno);
    }
    const auto abandon = [&](int reason) {
        ::close(fd);
        ::unlink(temporary.c_str());
        failWith(path, reason);
    };

    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            abandon(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        abandon(errno);
    }
    if (::close(fd) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        failWith(path, reason);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int reason = errno;
        ::unlink(temporary.c_str());
        failWith(path, reason);
    }
    // The rename itself reaches the disk with the directory.
    const int directory = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace elo::desktop
