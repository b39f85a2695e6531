// Files written whole or not at all: through a temporary file beside the old one and a rename,
// so that a failed write leaves the old file as it was and no temporary file behind.

#include "config/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"

namespace elo::config {
namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "elo-whole-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string file(const std::string &name) const { return (dir_ / name).string(); }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Every name in the directory: a temporary file left behind shows here.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    static mode_t modeOf(const std::string &path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    }
    fs::path dir_;
};

TEST_F(WholeFileTest, ANewFileGetsTheTextAndTheUsualMode) {
    const mode_t mask = ::umask(022);
    writeWholeFile(file("rule"), "ENV{A}=\"1\"\n");
    ::umask(mask);
    EXPECT_EQ(read(file("rule")), "ENV{A}=\"1\"\n");
    EXPECT_EQ(modeOf(file("rule")), 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"rule"});
}

TEST_F(WholeFileTest, AnOldFileIsReplacedAndKeepsItsModeAndALinkStaysALink) {
    write(file("target.conf"), "old text that is longer than the new one\n");
    ASSERT_EQ(::chmod(file("target.conf").c_str(), 0640), 0);
    fs::create_symlink("target.conf", file("link.conf"));

    writeWholeFile(file("link.conf"), "new\n");
    EXPECT_TRUE(fs::is_symlink(file("link.conf")));
    EXPECT_EQ(read(file("target.conf")), "new\n");
    EXPECT_EQ(modeOf(file("target.conf")), 0640u);
    EXPECT_EQ(names(), (std::vector<std::string>{"link.conf", "target.conf"}));
}

// What stands at the path decides what is written: a regular file is replaced; a link of root's
// or of this user's is followed to the file it names, which is made when it is not there yet, and
// stays a link; another user's link, a directory, a loop of links are refused with one message
// and leave everything as it was.
TEST_F(WholeFileTest, ALinkIsFollowedOnlyWhenItsOwnerMayBeTrustedAndStaysALink) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links owned by other users are made by root";
    }
    constexpr uid_t kStranger = 4242;
    struct Row {
        const char *what;
        std::function<void()> make;  // what stands at "given", made in an empty directory
        std::string error;           // "" for a write that goes through
        const char *written;         // the file that holds the new text then
        bool linkRefused = false;    // the refusal is of a link, which the check before says too
    };
    const std::string given = file("given");
    const auto link = [&](const std::string &to, uid_t owner) {
        fs::create_symlink(to, given);
        ASSERT_EQ(::lchown(given.c_str(), owner, owner), 0);
    };
    const Row rows[] = {
        {"a regular file", [&] { write(given, "old\n"); }, "", "given"},
        {"nothing yet", [] {}, "", "given"},
        {"a link of this user's",
         [&] {
             write(file("target"), "old\n");
             link("target", ::geteuid());
         },
         "", "target"},
        {"a link of another user's",
         [&] {
             write(file("target"), "old\n");
             link("target", kStranger);
         },
         "cannot write " + given + ": a symbolic link of another user (uid 4242): not followed", nullptr,
         true},
        {"a dangling link", [&] { link("target", ::geteuid()); }, "", "target"},
        {"a link to a directory",
         [&] {
             fs::create_directory(file("target"));
             link("target", ::geteuid());
         },
         "cannot write " + given + ": Is a directory", nullptr},
        {"a loop of links",
         [&] {
             fs::create_symlink("given", file("target"));
             link("target", ::geteuid());
         },
         "cannot write " + given + ": Too many levels of symbolic links", nullptr, true},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(given.c_str(), 0600), 0); },
         "cannot write " + given + ": not a regular file", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        row.make();
        const std::vector<std::string> before = names();
        const bool wasLink = fs::is_symlink(given);
        std::string error;
        try {
            writeWholeFile(given, "new\n");
        } catch (const tool::ToolError &refused) {
            error = refused.what();
        }
        EXPECT_EQ(error, row.error);
        std::string checkError;
        try {
            checkWholeFileLinks(given);
        } catch (const tool::ToolError &refused) {
            checkError = refused.what();
        }
        EXPECT_EQ(checkError, row.linkRefused ? row.error : "")
            << "the check before says what the write says";
        EXPECT_EQ(fs::is_symlink(given), wasLink) << "a link stays a link";
        if (row.written != nullptr) {
            EXPECT_EQ(read(file(row.written)), "new\n");
            if (std::string(row.written) != "given") {
                EXPECT_EQ(read(given), "new\n") << "read through the link";
            }
        } else {
            EXPECT_EQ(names(), before) << "nothing made, nothing left behind";
            std::error_code loop;
            if (fs::is_regular_file(file("target"), loop)) {
                EXPECT_EQ(read(file("target")), "old\n");
            }
        }
    }
}

// A write that fails part-way (here at a file size limit, as on a full disk) leaves the old file
// whole, and no temporary file behind.
TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old = "device = \"/dev/ttyUSB0\"\n[calibration]\nmatrix = [1, 0, 0, 0, 1, 0]\n";
    write(file("elo-touch.conf"), old);
    const std::string longer(4096, 'x');

    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{16, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        writeWholeFile(file("elo-touch.conf"), longer);
    } catch (const tool::ToolError &error) {
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &before, nullptr);

    EXPECT_EQ(message, "cannot write " + file("elo-touch.conf") + ": File too large");
    EXPECT_EQ(read(file("elo-touch.conf")), old);
    EXPECT_EQ(names(), std::vector<std::string>{"elo-touch.conf"});
}

TEST_F(WholeFileTest, ADirectoryThatIsNotThereIsNamedInTheError) {
    const std::string path = file("absent/99-elo-touch-calibration.rules");
    try {
        writeWholeFile(path, "text\n");
        ADD_FAILURE() << "no error";
    } catch (const tool::ToolError &error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + path + ": No such file or directory");
    }
}

}  // namespace
}  // namespace elo::config
