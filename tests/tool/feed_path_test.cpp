// Where the tool looks for a running elo-touch's feed: the device's instance name escaped as
// systemd escapes a path (held against systemd-escape itself where it is installed), under the
// runtime directory, and only a socket there counts.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "child_process.h"
#include "feed/socket_address.h"
#include "session/feed_path.h"

namespace elo::tool {
namespace {

// One path and the instance name it must give. A doubled backslash in the source is a single one
// in the string, so "\\x2d" stands for the four characters that replace a dash.
struct Escape {
    const char *path;
    const char *escaped;
};

// The rows fix the rules together: outer and repeated slashes and "." elements vanish, an inner
// slash becomes "-", and a real dash becomes \x2d so that the two stay apart. A dot is escaped
// just at the very start, as ".hidden/x.y" shows. Other bytes are escaped one at a time, so the
// two-byte character gives \xc3\xa9. The root and the empty path both give "-".
constexpr Escape kEscapes[] = {
    {"ttyUSB0", "ttyUSB0"},
    {"/ttyUSB0", "ttyUSB0"},
    {"serial/by-id/usb-FTDI_FT232R_USB_UART_A600XXXX-if00-port0",
     "serial-by\\x2did-usb\\x2dFTDI_FT232R_USB_UART_A600XXXX\\x2dif00\\x2dport0"},
    {"pts/3", "pts-3"},
    {"//serial///by-path/", "serial-by\\x2dpath"},
    {"./a/./b", "a-b"},
    {".hidden/x.y", "\\x2ehidden-x.y"},
    {"a b:c_d", "a\\x20b:c_d"},
    {"\xc3\xa9", "\\xc3\\xa9"},
    {"/", "-"},
    {"", "-"},
};

TEST(FeedPathTest, EscapesAPathAsSystemdDoesForAnInstanceName) {
    for (const Escape &row : kEscapes) {
        EXPECT_EQ(escapedPath(row.path), row.escaped) << "path '" << row.path << "'";
    }
}

TEST(FeedPathTest, AgreesWithSystemdEscape) {
    constexpr const char *kSystemdEscape = "/usr/bin/systemd-escape";
    if (::access(kSystemdEscape, X_OK) != 0) {
        GTEST_SKIP() << kSystemdEscape << " is not installed";
    }
    // The same table is put to the real program, so a wrong expectation in it would show here even
    // if escapedPath shared the mistake.
    for (const Escape &row : kEscapes) {
        if (std::string(row.path).empty()) {
            continue;  // systemd-escape refuses an empty path
        }
        const testing::ChildResult result =
            testing::runChild(kSystemdEscape, {"--path", row.path}, std::chrono::seconds(10));
        ASSERT_EQ(result.exitCode, 0) << row.path << ": " << result.err;
        // The program ends its output with a newline, which escapedPath does not add.
        EXPECT_EQ(escapedPath(row.path) + "\n", result.out) << "path '" << row.path << "'";
    }
}

TEST(FeedPathTest, AnInstanceNameUnescapesToThePathItStandsFor) {
    for (const Escape &row : kEscapes) {
        const std::string escaped = row.escaped;
        if (escaped == "-") {
            continue;  // the root: no path under it
        }
        const std::optional<std::string> path = unescapedPath(escaped);
        ASSERT_TRUE(path) << escaped;
        // Compares the name escaped again, not the path with row.path, because escaping loses
        // detail: "/ttyUSB0" and "ttyUSB0" share one name, and just one of them can come back.
        EXPECT_EQ(escapedPath(*path), escaped) << "path '" << *path << "'";
    }
    EXPECT_EQ(unescapedPath("serial-by\\x2did-usb\\x2dx\\x2dport0"), "serial/by-id/usb-x-port0");
    EXPECT_EQ(unescapedPath("a\\x2Fb"), "a/b") << "upper-case hex digits";
    // These are cut-off escapes, an unknown escape letter, a digit that is not hexadecimal, and a
    // bare space and slash, which escaping never leaves in a name. Each has to give nullopt rather
    // than a partly decoded path.
    for (const char *broken : {"a\\x2", "a\\x", "a\\", "a\\y20", "a\\xg0", "a b", "a/b"}) {
        EXPECT_EQ(unescapedPath(broken), std::nullopt) << "'" << broken << "'";
    }
}

// For a device under /dev the prefix is dropped before escaping. With nothing after the prefix, as
// in "/dev/", the whole path is escaped instead and gives "dev".
TEST(FeedPathTest, TheInstanceIsThePathUnderDev) {
    const struct {
        const char *device;
        const char *instance;
    } rows[] = {
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/serial/by-id/usb-x-port0", "serial-by\\x2did-usb\\x2dx\\x2dport0"},
        {"/dev/pts/7", "pts-7"},
        {"/tmp/line", "tmp-line"},  // not under /dev: the whole path
        {"/dev/", "dev"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(deviceInstance(row.device), row.instance) << row.device;
    }
    // The service unit and the feed's directory are both built from the same instance name, which
    // is how a feed can be found from the device alone.
    EXPECT_EQ(serviceUnitOf("/dev/ttyUSB0"), "elo-touch@ttyUSB0.service");
    EXPECT_EQ(defaultFeedPath("/dev/ttyUSB0", "/run/elo-touch"), "/run/elo-touch/ttyUSB0/feed");
}

TEST(FeedPathTest, TheRuntimeDirectoryComesFromTheEnvironmentWhenSet) {
    // The environment belongs to the whole process, so the test puts back what it found for the
    // tests that run after it.
    const char *before = std::getenv(kRuntimeDirectoryVariable);
    // Copied at once, since the pointer from getenv may no longer be valid after the setenv and
    // unsetenv calls below.
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv(kRuntimeDirectoryVariable);
    EXPECT_EQ(runtimeDirectory(), "/run/elo-touch");
    ::setenv(kRuntimeDirectoryVariable, "", 1);
    // A variable set to an empty string counts as not set.
    EXPECT_EQ(runtimeDirectory(), "/run/elo-touch");
    ::setenv(kRuntimeDirectoryVariable, "/tmp/feeds", 1);
    EXPECT_EQ(runtimeDirectory(), "/tmp/feeds");
    // Tests the pointer and not the saved text, so that a variable that was set but empty is
    // restored as such. The old pointer is only compared with null here, not read.
    if (before != nullptr) {
        ::setenv(kRuntimeDirectoryVariable, saved.c_str(), 1);
    } else {
        ::unsetenv(kRuntimeDirectoryVariable);
    }
}

// A listening socket at `path`, closed with the fixture.
class BoundSocket {
public:
    // Binding is what creates the socket's file. The constructor does not call listen, so the
    // lookups that succeed below depend on the kind of file and not on a connection being
    // accepted.
    explicit BoundSocket(const std::string &path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        runtime::SocketAddress address;
        std::string reason;
        EXPECT_TRUE(address.resolve(path, &reason)) << path << ": " << reason;
        EXPECT_EQ(::bind(fd_, address.get(), address.size()), 0) << path;
    }
    // Closing leaves the socket's file on disk. The tests declare the TempDir first, so the socket
    // is closed before the directory object is destroyed.
    ~BoundSocket() { ::close(fd_); }
    // The object owns its descriptor, and a copy would close it a second time.
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;

private:
    int fd_;
};

// Three ports stand for three states: ttyS3 has no directory, ttyS4 has a plain file named feed,
// and ttyS5 has a socket there.
TEST(FeedPathTest, OnlyASocketCountsAsAnExistingFeed) {
    const testing::TempDir dir;
    const std::string runtime = dir.file("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/ttyS4").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/ttyS5").c_str(), 0700), 0);
    EXPECT_EQ(existingDefaultFeed("/dev/ttyS3", runtime), std::nullopt) << "no directory at all";
    std::ofstream(runtime + "/ttyS4/feed") << "not a socket\n";
    EXPECT_EQ(existingDefaultFeed("/dev/ttyS4", runtime), std::nullopt) << "a regular file";
    const BoundSocket socket(runtime + "/ttyS5/feed");
    EXPECT_EQ(existingDefaultFeed("/dev/ttyS5", runtime), runtime + "/ttyS5/feed");
}

TEST(FeedPathTest, ALinkFindsTheFeedOfTheNodeItLeadsTo) {
    const testing::TempDir dir;
    const std::string runtime = dir.file("run");
    const std::string node = dir.file("ttyACM0");
    std::ofstream(node) << "";
    const std::string link = dir.file("by-id-link");
    ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
    // The directory is named after the node and not after the link, so the lookup by link succeeds
    // only if the link is followed.
    const std::string feedDir = runtime + "/" + deviceInstance(node);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(feedDir.c_str(), 0700), 0);
    const BoundSocket socket(feedDir + "/feed");
    EXPECT_EQ(existingDefaultFeed(link, runtime), feedDir + "/feed");
    EXPECT_EQ(existingDefaultFeed(node, runtime), feedDir + "/feed");
}

// The README's rule starts the service for the adapter's by-id link, and the user names the tty
// itself: the feed is found among the instances whose device is the same node (a character
// device here, as a tty is), for the long names of common adapters too.
TEST(FeedPathTest, TheNodeFindsTheFeedPublishedForALinkToIt) {
    for (const std::string name :
         {"usb-FTDI_x-if00-port0", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0",
          "usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0"}) {
        SCOPED_TRACE(name);
        const testing::TempDir dir;
        const std::string runtime = dir.file("run");
        const std::string node = "/dev/null";
        // A second character device with another device number, so that a lookup that accepted any
        // character device would be caught.
        const std::string other = "/dev/zero";
        ASSERT_EQ(::mkdir(dir.file("by-id").c_str(), 0700), 0);
        const std::string link = dir.file("by-id/" + name);
        ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        EXPECT_EQ(existingDefaultFeed(node, runtime), std::nullopt) << "an empty runtime directory";

        // The link lies outside /dev, so its instance name holds the whole path. To get from the
        // name back to the node, the lookup has to unescape it, find the link and follow it.
        const std::string feedDir = runtime + "/" + deviceInstance(link);
        ASSERT_EQ(::mkdir(feedDir.c_str(), 0700), 0);
        // A matching directory is not enough: until a socket is bound in it, the answer stays
        // nullopt.
        EXPECT_EQ(existingDefaultFeed(node, runtime), std::nullopt)
            << "the link's directory, no socket in it";
        const BoundSocket socket(feedDir + "/feed");
        EXPECT_EQ(existingDefaultFeed(node, runtime), feedDir + "/feed");
        EXPECT_EQ(existingDefaultFeed(link, runtime), feedDir + "/feed");
        EXPECT_EQ(existingDefaultFeed(other, runtime), std::nullopt) << "another node's line";
        // "\xzz" is no valid escape, so this name cannot be turned into a path. Such an entry has
        // to be passed over without ending the search in an error or a match.
        ASSERT_EQ(::mkdir((runtime + "/not\\xzz-an-instance").c_str(), 0700), 0);
        EXPECT_EQ(existingDefaultFeed(other, runtime), std::nullopt) << "a name that is no instance";
    }
}

// An adapter's by-id name too long for a unit: the README's rule gives the tty a short name of its
// own and starts the service for that one. The long name given, the feed is found under the short
// one's instance, the two being links to the same node.
TEST(FeedPathTest, ALongByIdNameFindsTheFeedPublishedForTheTtysShortName) {
    const testing::TempDir dir;
    const std::string runtime = dir.file("run");
    const std::string node = "/dev/null";
    ASSERT_EQ(::mkdir(dir.file("by-id").c_str(), 0700), 0);
    // This name gets no instance directory of its own, so its feed can be found only through the
    // node it shares with the short name.
    const std::string longName =
        dir.file("by-id/usb-QEMU_QEMU_USB_SERIAL_" + std::string(126, 'E') + "-if00-port0");
    const std::string shortName = dir.file("elotouch0");
    ASSERT_EQ(::symlink(node.c_str(), longName.c_str()), 0);
    ASSERT_EQ(::symlink(node.c_str(), shortName.c_str()), 0);
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string feedDir = runtime + "/" + deviceInstance(shortName);
    ASSERT_EQ(::mkdir(feedDir.c_str(), 0700), 0);
    const BoundSocket socket(feedDir + "/feed");
    EXPECT_EQ(existingDefaultFeed(longName, runtime), feedDir + "/feed");
    EXPECT_EQ(existingDefaultFeed(node, runtime), feedDir + "/feed");
    // The feed's directory and socket stay in place. Only the link behind the instance name is
    // gone, so nothing ties that name to the node any more.
    ASSERT_EQ(::unlink(shortName.c_str()), 0);
    EXPECT_EQ(existingDefaultFeed(longName, runtime), std::nullopt)
        << "the short name gone, its feed is no other name's";
}

// Feeds are looked for only where no other user may have put one.
TEST(FeedPathTest, ARuntimeDirectoryOthersMayWriteInOrOwnIsNotTrusted) {
    const testing::TempDir dir;
    const std::string runtime = dir.file("run");
    EXPECT_EQ(untrustedRuntimeDirectory(runtime), "") << "none there: no feed, and nothing to refuse";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string writable =
        " may be written by other users, who could put a feed there: no feed there is read";
    // An empty refusal means that the directory is accepted. Write permission for the group (0775)
    // or for others (0757) is enough to refuse it. The sticky bit in 01777 does not help, since it
    // limits removing and renaming but not creating files.
    const struct {
        mode_t mode;
        uid_t owner;
        std::string refusal;
    } cases[] = {
        {0700, ::geteuid(), ""},
        {0755, ::geteuid(), ""},
        {0775, ::geteuid(), "the runtime directory " + runtime + " (mode 0775)" + writable},
        {0757, ::geteuid(), "the runtime directory " + runtime + " (mode 0757)" + writable},
        {01777, ::geteuid(), "the runtime directory " + runtime + " (mode 1777)" + writable},
        {0755, 65534,
         "the runtime directory " + runtime + " belongs to another user (uid 65534): no feed there is read"},
    };
    // The rows reuse one directory, so each sets both owner and mode and depends on nothing left
    // by the row before.
    for (const auto &row : cases) {
        SCOPED_TRACE(row.refusal);
        if (row.owner != ::geteuid() && ::geteuid() != 0) {
            continue;  // only root gives a directory away
        }
        // A group of -1 leaves the group as it is. For the rows with the user's own id the call
        // changes no owner and needs no privilege.
        ASSERT_EQ(::chown(runtime.c_str(), row.owner, static_cast<gid_t>(-1)), 0);
        // Set by chmod because the umask does not apply to it, as it would to mkdir. The refusal
        // quotes the mode, so it has to be exact.
        ASSERT_EQ(::chmod(runtime.c_str(), row.mode), 0);
        EXPECT_EQ(untrustedRuntimeDirectory(runtime), row.refusal);
    }
}

}  // namespace
}  // namespace elo::tool
