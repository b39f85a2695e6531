#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace elo::runtime {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kPermissionBits = 07777;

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

}  // namespace elo::runtime
