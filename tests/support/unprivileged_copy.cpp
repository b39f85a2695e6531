/*
 * Builds a copy of the tool and its module in a fresh directory that another user can enter, and
 * keeps it only once that user has run it there. Candidate places are tried in order; each gets a
 * full copy and a trial run, and the first that passes is returned. A place that fails adds its
 * reason to one message, given back when none is left. The object owns the directory from before
 * the trial on, so a rejected copy is deleted as well as a used one.
 */
#include "unprivileged_copy.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace elo::testing {
namespace {

namespace fs = std::filesystem;

// Mode 0755: others may read and run, but only the owner may write.
constexpr fs::perms kReachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

// The places tried in turn: the temporary directory the tests were given, then
// the system's own, which every user may enter (though one may be mounted
// noexec, or the first may sit under a home directory).
std::vector<fs::path> candidatePlaces() {
    std::vector<fs::path> places;
    std::error_code ignored;
    // On failure this overload gives an empty path instead of throwing, and the fixed places below
    // still get their turn.
    const fs::path given = fs::temp_directory_path(ignored);
    if (!given.empty()) {
        places.push_back(given);
    }
    for (const char *place : {"/tmp", "/var/tmp", "/dev/shm"}) {
        // Skips a place already listed, so that a given /tmp is not copied to and tried twice.
        if (given != place) {
            places.emplace_back(place);
        }
    }
    return places;
}

// Copies the tool and its module under a new directory in `place`; the
// directory's path, or "" with the reason.
std::string placeCopy(const fs::path &place, const std::string &tool, const std::string &module,
                      std::string *why) {
    // mkdtemp writes the chosen name over the X's, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (place / "elo-unprivileged-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *why = place.string() + ": cannot make a directory there";
        return "";
    }
    const fs::path root = pattern;
    std::error_code error;
    fs::create_directory(root / "tool", error);
    // Every step runs only while no earlier one has failed: a later call that succeeded would
    // clear the error and hide the first failure.
    if (!error) {
        fs::create_directory(root / "driver", error);
    }
    if (!error) {
        fs::copy_file(tool, root / "tool" / "elo-touch", error);
    }
    if (!error) {
        fs::copy_file(module, root / "driver" / fs::path(module).filename(), error);
    }
    // mkdtemp makes its directory with mode 0700, and the umask may narrow the others, so the mode
    // is set outright on the whole tree.
    for (const fs::path &entry : {root, root / "tool", root / "driver", root / "tool" / "elo-touch",
                                  root / "driver" / fs::path(module).filename()}) {
        if (!error) {
            fs::permissions(entry, kReachable, error);
        }
    }
    if (error) {
        *why = root.string() + ": " + error.message();
        // The reason is composed before this call, which overwrites error.
        fs::remove_all(root, error);
        return "";
    }
    return root.string();
}

}  // namespace

std::unique_ptr<UnprivilegedCopy> UnprivilegedCopy::make(const std::string &tool, const std::string &module,
                                                         Credentials user, std::string *whyNot) {
    // Running a program as another user takes root.
    if (::geteuid() != 0) {
        *whyNot = "needs root to run the tool as another user";
        return nullptr;
    }
    std::string reasons;
    for (const fs::path &place : candidatePlaces()) {
        std::string why;
        const std::string root = placeCopy(place, tool, module, &why);
        if (root.empty()) {
            reasons += (reasons.empty() ? "" : "; ") + why;
            continue;
        }
        // The constructor is private, which rules out make_unique. Owning the directory before the
        // trial means that a failed one removes it when the loop moves on.
        std::unique_ptr<UnprivilegedCopy> copy(new UnprivilegedCopy(root, root + "/tool/elo-touch"));
        const ChildResult tried =
            Child::spawn(copy->tool(), {"--version"}, "/dev/null", user)->finish(std::chrono::seconds(30));
        if (tried.exitCode == 0) {
            return copy;
        }
        reasons += (reasons.empty() ? "" : "; ") + place.string() +
                   ": the user cannot run the copy there (exit " + std::to_string(tried.exitCode) + ")";
    }
    *whyNot = "no place lets uid " + std::to_string(user.uid) + " run a copy of the tool: " + reasons;
    return nullptr;
}

UnprivilegedCopy::~UnprivilegedCopy() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

}  // namespace elo::testing
