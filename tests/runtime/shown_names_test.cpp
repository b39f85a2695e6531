// Names the user does not control, in the built elo-touch's output: a device reached through a
// link whose name holds a byte that is not UTF-8 and an escape sequence, and a line held by a
// process that named itself with the same. The doctor's JSON is valid and says that bytes were
// replaced; its lines and the busy line show every control byte escaped, none raw.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "shown_name.h"
#include "simulator.h"
#include "tool_checks.h"

namespace elo::testing {
namespace {

constexpr const char *kTool = ELO_TOOL_PATH;
using Json = nlohmann::json;

// Bytes no terminal should meet raw: 0xff (never UTF-8), then SGR reverse video; and a window
// title set through OSC, ended by BEL. Each fits the 15 bytes of a process name.
const std::string kBadDeviceName = "tty\xff\x1b[7m";
const std::string kBadCommand = "\xff\x1b]0;x\x07h";
const std::string kReplacement = "\xEF\xBF\xBD";

// This process named `name` while it lives (what /proc/PID/comm shows, as a holder is named).
class ProcessName {
public:
    explicit ProcessName(const std::string &name) {
        std::getline(std::ifstream("/proc/self/comm"), old_);
        EXPECT_EQ(::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0), 0);
    }
    ~ProcessName() { ::prctl(PR_SET_NAME, old_.c_str(), 0, 0, 0); }
    ProcessName(const ProcessName &) = delete;
    ProcessName &operator=(const ProcessName &) = delete;

private:
    std::string old_;
};

// A line for the tool: the simulated controller's tty under a link named kBadDeviceName, held by
// this process under the name kBadCommand.
struct HostileLine {
    TempDir dir;
    std::unique_ptr<sim::Simulator> simulator = startSimulator(quietController());
    std::string link = dir.file(kBadDeviceName);
    std::unique_ptr<runtime::TtyDevice> holder;
    std::unique_ptr<ProcessName> name;

    HostileLine() {
        if (!simulator) {
            return;
        }
        EXPECT_EQ(::symlink(simulator->devicePath().c_str(), link.c_str()), 0);
        holder = holdLine(simulator->devicePath());
        name = std::make_unique<ProcessName>(kBadCommand);
        // The busy line looks for a feed: in a directory of the test's own, not the machine's.
        ::setenv("ELO_TOUCH_RUNTIME_DIR", dir.file("run").c_str(), 1);
    }
    ~HostileLine() { ::unsetenv("ELO_TOUCH_RUNTIME_DIR"); }
};

// A text fit for a terminal: valid UTF-8 with no control byte but the line breaks.
void expectNoRawControlByte(const std::string &text) {
    EXPECT_TRUE(runtime::isValidUtf8(text)) << text;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << "a raw byte " << int(byte) << " in:\n"
                                                                 << runtime::shownInText(text);
    }
}

TEST(ShownNamesTest, TheDoctorsJsonIsValidAndSaysWhereBytesWereReplaced) {
    const HostileLine line;
    ASSERT_TRUE(line.holder);
    const ChildResult result = runChild(kTool, {"doctor", "--device", line.link, "--json", "--listen", "1"});
    ASSERT_EQ(result.exitCode, 1) << result.err;
    Json report;
    ASSERT_NO_THROW(report = Json::parse(result.out)) << runtime::shownInText(result.out);
    EXPECT_EQ(report["device"], line.dir.file("tty" + kReplacement + "\x1b[7m"));
    EXPECT_EQ(report["device_utf8"], false);
    const Json &holders = report["checks"][2];
    ASSERT_EQ(holders["name"], "holders");
    EXPECT_EQ(holders["verdict"], "FAIL");
    const std::string detail = holders["detail"];
    const std::string shownCommand = kReplacement + "\x1b]0;x\x07h";
    EXPECT_NE(detail.find("held by " + shownCommand + " (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << detail;
    EXPECT_TRUE(detail.ends_with(" (not valid UTF-8: bytes replaced)")) << detail;
    const std::string fix = holders["fix"];
    EXPECT_NE(fix.find("stop " + shownCommand), std::string::npos) << fix;
    EXPECT_TRUE(fix.ends_with(" (not valid UTF-8: bytes replaced)")) << fix;
}

TEST(ShownNamesTest, TheDoctorsLinesShowTheNamesWithTheirControlBytesEscaped) {
    const HostileLine line;
    ASSERT_TRUE(line.holder);
    const ChildResult result = runChild(kTool, {"doctor", "--device", line.link, "--listen", "1"});
    ASSERT_EQ(result.exitCode, 1) << result.err;
    expectNoRawControlByte(result.out);
    EXPECT_NE(result.out.find("elo-touch doctor: " + line.dir.file("tty\\xff\\x1b[7m") + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("held by \\xff\\x1b]0;x\\x07h (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << result.out;
}

// The busy line names the link and the holder; so does every other line of the tool's own.
TEST(ShownNamesTest, TheBusyLineShowsTheNamesWithTheirControlBytesEscaped) {
    const HostileLine line;
    ASSERT_TRUE(line.holder);
    const ChildResult result = runChild(kTool, {"--device", line.link});
    ASSERT_EQ(result.exitCode, 3) << result.err;
    expectNoRawControlByte(result.err);
    EXPECT_EQ(result.err.rfind("elo-touch: " + line.dir.file("tty\\xff\\x1b[7m") +
                                   ": Device or resource busy (another program holds it); held by "
                                   "\\xff\\x1b]0;x\\x07h (pid " +
                                   std::to_string(::getpid()) + ")",
                               0),
              0u)
        << result.err;
}

}  // namespace
}  // namespace elo::testing
