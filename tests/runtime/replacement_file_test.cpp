// A file made to replace another: what it takes from the file it replaces, and what it leaves.

#include "replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"

namespace elo::runtime {
namespace {

using testing::kNobody;
using testing::TempDir;

struct stat statusOf(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return status;
}

// Root gives the new file the old one's owner and group as well as its mode, set-id bits and all
// (a change of owner would clear them if it came after the mode).
TEST(ReplacementFileTest, RootKeepsTheOwnerGroupAndEveryModeBit) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    const TempDir dir;
    const std::string target = dir.file("elo-touch.conf");
    for (const mode_t mode : {mode_t{0640}, mode_t{02750}, mode_t{0400}}) {
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        std::ofstream(target) << "old\n";
        ASSERT_EQ(::chown(target.c_str(), kNobody.uid, kNobody.gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const std::string temporary = dir.file("new");
        const int fd = createReplacement(temporary, target, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const struct stat status = statusOf(fd);
        EXPECT_EQ(status.st_uid, kNobody.uid);
        EXPECT_EQ(status.st_gid, kNobody.gid);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(::write(fd, "x", 1), 1) << "written whatever the mode says";
        ::close(fd);
        ASSERT_EQ(::unlink(temporary.c_str()), 0);
    }
}

// What is not a regular file (nothing, a directory, a pipe) gives no mode: the new one gets the
// one asked for, less the umask, and the process's own owner.
TEST(ReplacementFileTest, NoRegularFileAtTheTargetGivesTheNewMode) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::chmod(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const mode_t mask = ::umask(027);
    for (const char *name : {"absent", "folder", "pipe"}) {
        SCOPED_TRACE(name);
        const std::string temporary = dir.file("new");
        const int fd = createReplacement(temporary, dir.file(name), 0666);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd >= 0) {
            const struct stat status = statusOf(fd);
            EXPECT_EQ(status.st_mode & 07777, 0640u);
            EXPECT_EQ(status.st_uid, ::geteuid());
            ::close(fd);
        }
        ::unlink(temporary.c_str());
    }
    ::umask(mask);
}

// A temporary name already taken is refused, and what stands there is left alone.
TEST(ReplacementFileTest, ATakenTemporaryNameIsRefusedAndLeftAlone) {
    const TempDir dir;
    const std::string target = dir.file("keep.elorec");
    const std::string taken = dir.file("keep.elorec.partial");
    std::ofstream(target) << "old\n";
    std::ofstream(taken) << "someone else's\n";
    errno = 0;
    EXPECT_EQ(createReplacement(taken, target, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    std::string left;
    std::getline(std::ifstream(taken), left);
    EXPECT_EQ(left, "someone else's");
}

}  // namespace
}  // namespace elo::runtime
