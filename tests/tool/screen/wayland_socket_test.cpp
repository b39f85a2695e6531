// Under sudo, setup finds the invoking user's compositor by its socket in the user's runtime
// directory: a real socket named wayland-N, never a lock file, a plain file, a link or a
// directory that a uid which is not a number would name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "screen/wayland_outputs.h"

namespace {

namespace fs = std::filesystem;

// A runtime root of its own under the test's temporary directory, removed after.
class RuntimeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("elo-wayland-socket-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "1000");
    }
    void TearDown() override {
        for (int fd : sockets_) {
            ::close(fd);
        }
        fs::remove_all(root_);
    }

    // A listening Unix socket at `name` in the user's directory.
    void socketAt(const std::string &name, const std::string &directory = "1000") {
        fs::create_directories(root_ / directory);
        const std::string path = (root_ / directory / name).string();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockets_.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    }
    void fileAt(const std::string &name) { std::ofstream(root_ / "1000" / name) << "x"; }

    std::optional<std::string> found(const std::string &uid) const {
        return elo::screen::invokingUsersWaylandSocket(root_.string(), uid);
    }
    std::string inUsers(const std::string &name) const { return (root_ / "1000" / name).string(); }

    fs::path root_;
    std::vector<int> sockets_;
};

TEST_F(RuntimeRoot, TheFirstCompositorSocketOfTheUserIsFound) {
    fileAt("wayland-0.lock");
    socketAt("wayland-1");
    socketAt("wayland-0");
    EXPECT_EQ(found("1000"), inUsers("wayland-0"));
}

TEST_F(RuntimeRoot, WhatIsNotTheUsersCompositorSocketIsNeverTaken) {
    fileAt("wayland-0");  // a plain file of that name
    fileAt("wayland-1.lock");
    socketAt("pulse-native");
    fs::create_symlink("/tmp/elsewhere", root_ / "1000" / "wayland-2");
    EXPECT_EQ(found("1000"), std::nullopt);
    EXPECT_EQ(found("1001"), std::nullopt) << "no runtime directory";
}

TEST_F(RuntimeRoot, AUidThatIsNotANumberNamesNoDirectory) {
    socketAt("wayland-0");
    socketAt("wayland-0", "etc");
    socketAt("wayland-0", "1000/sub");
    for (const char *uid : {"", "etc", "../1000", "1000/", "1000/sub", " 1000", "-1", "99999999999"}) {
        EXPECT_EQ(found(uid), std::nullopt) << "uid '" << uid << "'";
    }
    EXPECT_EQ(found("1000"), inUsers("wayland-0"));
}

TEST_F(RuntimeRoot, ASocketOfAnotherNameBesideItDoesNotHideTheCompositors) {
    socketAt("bus");
    socketAt("wayland-3");
    EXPECT_EQ(found("1000"), inUsers("wayland-3"));
}

}  // namespace
