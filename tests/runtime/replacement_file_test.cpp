// A file made to replace another: what it takes from the file it replaces, and what it leaves.

#include "replacement_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

std::string contentOf(const std::string &path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// How a replacement ends: put in place and closed, put in place and kept open (and written on
// there), or gone without being put in place.
enum class Ending { Closed, KeptOpen, Abandoned };

// The one writer, synced or not: once put in place the target holds the whole new file (and what
// was written on it where it stands), else the old one untouched; no temporary file is left.
TEST(ReplacementFileTest, TheTargetHoldsTheWholeNewFileOrTheOldOneAndNoTemporaryIsLeft) {
    const std::string oldText = "old recording\n";
    const std::string newText = std::string("ELOREC\x01\0", 8) + std::string(70000, 'U');
    const std::string laterText = "a run written where it stands";
    struct Row {
        const char *name;
        Durability durability;
        Ending ending;
    };
    const Row rows[] = {
        {"synced, closed", Durability::Synced, Ending::Closed},
        {"unsynced, closed", Durability::Unsynced, Ending::Closed},
        {"synced, kept open", Durability::Synced, Ending::KeptOpen},
        {"unsynced, kept open", Durability::Unsynced, Ending::KeptOpen},
        {"synced, abandoned", Durability::Synced, Ending::Abandoned},
        {"unsynced, abandoned", Durability::Unsynced, Ending::Abandoned},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const std::string target = dir.file("session.elorec");
        const std::string temporary = dir.file("session.elorec.partial");
        std::ofstream(target) << oldText;
        std::string expected = oldText;
        {
            const std::unique_ptr<ReplacementFile> file =
                ReplacementFile::create(temporary, target, 0644, row.durability);
            ASSERT_TRUE(file) << std::strerror(errno);
            ASSERT_TRUE(file->write(newText)) << std::strerror(errno);
            EXPECT_EQ(contentOf(target), oldText) << "nothing of the new file shows before it is in place";
            if (row.ending == Ending::Closed) {
                ASSERT_TRUE(file->putInPlace()) << std::strerror(errno);
                expected = newText;
            } else if (row.ending == Ending::KeptOpen) {
                const int fd = file->putInPlaceAndKeepOpen();
                ASSERT_GE(fd, 0) << std::strerror(errno);
                EXPECT_EQ(::write(fd, laterText.data(), laterText.size()),
                          static_cast<ssize_t>(laterText.size()));
                ::close(fd);
                expected = newText + laterText;
            }
        }
        EXPECT_EQ(contentOf(target), expected);
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
}

// A placing that fails (a directory where the file would go) says why, removes the temporary file
// and leaves what stands at the target alone, whichever way it was to end.
TEST(ReplacementFileTest, APlacingThatFailsSaysWhyAndRemovesTheTemporaryFile) {
    for (const Durability durability : {Durability::Synced, Durability::Unsynced}) {
        for (const Ending ending : {Ending::Closed, Ending::KeptOpen}) {
            SCOPED_TRACE(::testing::Message() << "synced " << (durability == Durability::Synced)
                                              << ", kept open " << (ending == Ending::KeptOpen));
            const TempDir dir;
            const std::string target = dir.file("config");
            std::filesystem::create_directories(target + "/inside");
            const std::string temporary = dir.file(".config.new");
            const std::unique_ptr<ReplacementFile> file =
                ReplacementFile::create(temporary, target, 0644, durability);
            ASSERT_TRUE(file) << std::strerror(errno);
            ASSERT_TRUE(file->write("text\n"));
            errno = 0;
            const bool placed =
                ending == Ending::Closed ? file->putInPlace() : file->putInPlaceAndKeepOpen() >= 0;
            EXPECT_FALSE(placed);
            EXPECT_EQ(errno, EISDIR) << std::strerror(errno);
            EXPECT_FALSE(std::filesystem::exists(temporary));
            EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
        }
    }
}

// What followOwnLinks() gives: the path it leads to, or the refusal.
struct Followed {
    std::string path;
    std::string refusal;
    bool operator==(const Followed &) const = default;
};

void PrintTo(const Followed &followed, std::ostream *out) {
    *out << "{path \"" << followed.path << "\", refusal \"" << followed.refusal << "\"}";
}

Followed followed(const std::string &path) {
    Followed result;
    result.path = followOwnLinks(path, &result.refusal);
    return result;
}

// followOwnLinks() run as `user`, in a child process of this one; nothing when that user cannot
// reach `dir`.
std::optional<Followed> followedAs(testing::Credentials user, const std::string &dir,
                                   const std::string &path) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << std::strerror(errno);
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
            ::_exit(2);
        }
        if (::access(dir.c_str(), X_OK) != 0) {
            ::_exit(3);
        }
        const Followed result = followed(path);
        const std::string text = result.path + '\0' + result.refusal;
        const bool written =
            ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n = 0; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        return std::nullopt;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    const std::size_t nul = text.find('\0');
    return nul == std::string::npos ? Followed{} : Followed{text.substr(0, nul), text.substr(nul + 1)};
}

// A link is followed only when root or the user who follows it owns it (and so is each link
// after it); the chain ends at the file it names, there or not yet, relative links taken from
// their own directory. Run as root and, where the rule is about the caller, as nobody.
TEST(FollowOwnLinksTest, OnlyLinksOfRootOrOfTheCallerAreFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links owned by other users are made by root";
    }
    constexpr uid_t kStranger = 4242;  // a user who is neither root nor the caller
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.file("").c_str(), 0755), 0);
    const auto link = [&](const std::string &name, const std::string &to, uid_t owner) {
        ASSERT_EQ(::symlink(to.c_str(), dir.file(name).c_str()), 0) << name;
        ASSERT_EQ(::lchown(dir.file(name).c_str(), owner, owner), 0) << name;
    };
    std::ofstream(dir.file("file.conf")) << "root's\n";
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(::chmod(dir.file("sub").c_str(), 0755), 0);
    link("root-link", "file.conf", 0);
    link("nobody-link", dir.file("file.conf"), kNobody.uid);
    link("stranger-link", "file.conf", kStranger);
    link("through-stranger", "stranger-link", 0);
    link("dangling", "sub/new.conf", 0);
    link("sub/up", "../file.conf", 0);
    link("loop-a", "loop-b", 0);
    link("loop-b", "loop-a", 0);
    const std::string strangerRefusal = "a symbolic link of another user (uid 4242): not followed";

    struct Row {
        std::optional<testing::Credentials> caller;  // nothing: root, this process
        const char *path;
        Followed expected;
    };
    const Row rows[] = {
        {std::nullopt, "file.conf", {dir.file("file.conf"), ""}},
        {std::nullopt, "absent.conf", {dir.file("absent.conf"), ""}},
        {std::nullopt, "root-link", {dir.file("file.conf"), ""}},
        {std::nullopt,
         "nobody-link",
         {"", "a symbolic link of another user (nobody, uid 65534): not followed"}},
        {std::nullopt, "stranger-link", {"", strangerRefusal}},
        {std::nullopt,
         "through-stranger",
         {"", dir.file("stranger-link") + " is a symbolic link of another user (uid 4242): not followed"}},
        {std::nullopt, "dangling", {dir.file("sub/new.conf"), ""}},
        {std::nullopt, "sub/up", {dir.file("sub/../file.conf"), ""}},
        {std::nullopt, "loop-a", {"", "Too many levels of symbolic links"}},
        {kNobody, "nobody-link", {dir.file("file.conf"), ""}},
        {kNobody, "root-link", {dir.file("file.conf"), ""}},
        {kNobody, "stranger-link", {"", strangerRefusal}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.path) + (row.caller ? " as nobody" : " as root"));
        if (!row.caller) {
            EXPECT_EQ(followed(dir.file(row.path)), row.expected);
            continue;
        }
        const std::optional<Followed> asCaller = followedAs(*row.caller, dir.file(""), dir.file(row.path));
        if (!asCaller) {
            GTEST_SKIP() << dir.file("") << " lies where nobody cannot reach it";
        }
        EXPECT_EQ(*asCaller, row.expected);
    }
}

}  // namespace
}  // namespace elo::runtime
