#include "config/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "errors.h"
#include "replacement_file.h"

namespace elo::config {
namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file
constexpr int kNameAttempts = 100;

[[noreturn]] void failWith(const std::string &path, int error) {
    throw tool::ToolError("cannot write " + path + ": " + std::strerror(error));
}

// A replacement of `target` under a temporary name beside it, opened for writing only by this
// call, with the mode (and, where it may, the owner) of the file it will replace; nullptr with
// errno set.
std::unique_ptr<runtime::ReplacementFile> createBeside(const std::filesystem::path &target) {
    std::random_device seed;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name =
            (target.parent_path() / ("." + target.filename().string() + ".new-" + std::to_string(::getpid()) +
                                     "-" + std::to_string(seed())))
                .string();
        std::unique_ptr<runtime::ReplacementFile> file = runtime::ReplacementFile::create(
            std::move(name), target.string(), kNewFileMode, runtime::Durability::Synced);
        if (file || errno != EEXIST) {
            return file;
        }
    }
    errno = EEXIST;
    return nullptr;
}

std::string followedLinks(const std::string &path) {
    std::string refusal;
    const std::string target = runtime::followOwnLinks(path, &refusal);
    if (target.empty()) {
        throw tool::ToolError("cannot write " + path + ": " + refusal);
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
        throw tool::ToolError("cannot write " + path + ": not a regular file");
    }
    return target;
}

}  // namespace

void checkWholeFileLinks(const std::string &path) {
    followedLinks(path);
}

void writeWholeFile(const std::string &path, std::string_view text) {
    const std::filesystem::path target = targetOf(path);
    const std::unique_ptr<runtime::ReplacementFile> file = createBeside(target);
    if (!file || !file->write(text) || !file->putInPlace()) {
        failWith(path, errno);
    }
}

}  // namespace elo::config
