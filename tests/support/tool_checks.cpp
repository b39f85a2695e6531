/*
 * Supports tests that run the tool against a simulated controller. Expected touches from a gesture
 * and touches parsed from the tool's JSON output take the same form, so they compare directly.
 * Simulators, cued lines, environment variables and held terminals are tied to objects or owning
 * pointers, so a test must keep these alive for as long as it relies on their effect.
 */
#include "tool_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "calibration/terminal_prompt.h"

namespace elo::testing {

std::ostream &operator<<(std::ostream &out, const Touch &touch) {
    return out << "(x " << touch.x << ", y " << touch.y << (touch.touching ? ", touching)" : ", released)");
}

std::vector<Touch> gestureTouches(sim::Gesture gesture, std::size_t limit) {
    std::vector<Touch> touches;
    for (const sim::Report &report : sim::gestureReports(gesture)) {
        // Tested before the append, so a limit of 0 gives no touches.
        if (touches.size() == limit) {
            break;
        }
        touches.push_back(Touch{report.x, (4096 - report.rawY) & 0xFFFF, (report.status & 0x04) == 0});
    }
    return touches;
}

std::vector<JsonLine> jsonLines(const std::string &out) {
    std::vector<JsonLine> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        // Every line must be a complete JSON object: a blank line, stray text or a missing key
        // throws and so fails the test.
        const nlohmann::json event = nlohmann::json::parse(line);
        lines.push_back(
            {{event.at("x").get<uint16_t>(), event.at("y").get<uint16_t>(), event.at("touching").get<bool>()},
             event.at("t_ms").get<double>()});
    }
    return lines;
}

std::vector<Touch> touchesOfJson(const std::string &out) {
    std::vector<Touch> touches;
    for (const JsonLine &line : jsonLines(out)) {
        touches.push_back(line.touch);
    }
    return touches;
}

std::unique_ptr<sim::Simulator> startSimulator(const sim::Options &options) {
    std::string error;
    auto simulator = sim::Simulator::start(options, &error);
    EXPECT_TRUE(simulator) << error;
    return simulator;
}

sim::Options quietController() {
    sim::Options options;
    options.startDelayMs = 60'000;
    return options;
}

std::unique_ptr<runtime::TtyDevice> holdLine(const std::string &path) {
    auto holder = runtime::TtyDevice::create(path);
    if (holder->port().ops->open(&holder->port()) != 0) {
        ADD_FAILURE() << "cannot hold " << path << ": " << holder->openFailure();
        return nullptr;
    }
    return holder;
}

void CuedLine::cue() const {
    ASSERT_EQ(::write(cueFd, "\n", 1), 1);
}

CuedLine::~CuedLine() {
    // The child is stopped before the cue descriptor closes, because closing it takes a writer off
    // the fifo while the child might still be waiting for a cue.
    if (child) {
        child->sendSignal(SIGTERM);
        child->finish(std::chrono::seconds(10));
    }
    if (cueFd >= 0) {
        ::close(cueFd);
    }
}

std::unique_ptr<CuedLine> startCuedLine(const std::string &simulator, const TempDir &dir,
                                        const std::string &gesture, bool stay) {
    auto line = std::make_unique<CuedLine>();
    const std::string cues = dir.file("cues");
    EXPECT_EQ(::mkfifo(cues.c_str(), 0600), 0);
    // The child is spawned only further down, so a write-only open would block here for good.
    // Holding the write end also means that a reader opening the fifo later finds a writer there.
    line->cueFd = ::open(cues.c_str(), O_RDWR | O_CLOEXEC);  // read-write: never waits for a reader
    EXPECT_GE(line->cueFd, 0);
    std::vector<std::string> args = {"--gesture", gesture, "--touch-on-line"};
    if (stay) {
        args.push_back("--stay");
    }
    line->child = Child::spawn(simulator, args, cues);
    line->path = line->child->firstLine(std::chrono::seconds(10));
    EXPECT_FALSE(line->path.empty());
    return line;
}

std::string enterForEveryMark(const TempDir &dir) {
    const std::string path = dir.file("answers.txt");
    // One newline for each target and one more: four targets would make five.
    writeText(path, std::string(1 + calibration::defaultCalibrationTargets().size(), '\n'));
    return path;
}

ScopedVariable::ScopedVariable(std::string name, const std::string &value) : name_(std::move(name)) {
    if (const char *before = std::getenv(name_.c_str())) {
        // Copied before setenv runs, since the pointer from getenv may not outlive a change to the
        // variable.
        before_ = before;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    // A variable that was set but empty is set to empty again, not removed. Nested holds on one
    // name must end in reverse order to get the first value back.
    if (before_) {
        ::setenv(name_.c_str(), before_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string doctorStepLine(const std::string &device) {
    return "elo-touch: to see what is on the line, run 'elo-touch doctor --device " + device + "'";
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string &path) {
    // A file that can't be opened reads as an empty text, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> messageLines(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);) {
        // Drops lines that start with '[' and keeps blank ones; the empty test comes first because
        // front() needs a character.
        if (line.empty() || line.front() != '[') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string joinedArgs(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args) {
        text += arg + " ";
    }
    return text;
}

const runtime::DriverModule &builtModule() {
    // Loaded on the first call and shared by later ones until the process ends. A failed load
    // aborts, as there would be nothing for the returned reference to refer to.
    static const std::unique_ptr<runtime::DriverModule> loaded = [] {
        std::string error;
        auto module = runtime::DriverModule::load(ELO_MODULE_PATH, &error);
        if (!module) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return module;
    }();
    return *loaded;
}

std::size_t countOf(const std::string &text, const std::string &word) {
    std::size_t count = 0;
    // Moves on by one character, not by the word's length, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

PtyNumberHold::PtyNumberHold(const std::string &devicePath) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        // An unreadable link comes back as an empty path, which doesn't match the device, and is
        // passed over.
        if (std::filesystem::read_symlink(entry.path(), unreadable) != devicePath) {
            continue;
        }
        const int fd = std::stoi(entry.path().filename().string());
        // Duplicates a descriptor this process already has instead of opening the path again,
        // which an exclusive-use flag could refuse. The terminal then stays open after the
        // original is closed, so its number isn't given to a new one.
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ >= 0) {
            return;
        }
    }
}

PtyNumberHold::~PtyNumberHold() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ControllerLink::pointAt(const std::string &target) const {
    // Clears a leftover link, on which create_symlink would throw.
    std::filesystem::remove(next_);
    std::filesystem::create_symlink(target, next_);
    // The rename replaces the link in one step, so whoever opens the path finds the old target or
    // the new one, never a missing name.
    std::filesystem::rename(next_, path_);
}

}  // namespace elo::testing
