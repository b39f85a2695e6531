// A file written whole under a temporary name beside the one it replaces, and then renamed over
// it, takes the old file's place as its user left it: a recording or a config kept private stays
// private once replaced. A link there is followed only when its user may be trusted with the
// file it leads to.
#ifndef ELO_RUNTIME_REPLACEMENT_FILE_H
#define ELO_RUNTIME_REPLACEMENT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace elo::runtime {

// Creates `temporary` (which must not exist) for writing, to be renamed over `target` later.
// When `target` is a regular file, the new one gets its permission bits, and its owner and group
// when the process runs as root (anyone else cannot give a file away); until then it is open to
// its owner only, so that no one else can open it and read what is written to it later. When
// there is no regular file at `target`, it gets `newMode` less the umask. Returns the descriptor,
// or -1 with errno set; the temporary file is removed again when it was made but not given the
// old mode.
int createReplacement(const std::string &temporary, const std::string &target, mode_t newMode);

// The file that a write to `path` is to write: `path` itself, or where `path` is a symbolic link
// (or a chain of them) the file its last link names, which need not be there yet, so that the
// link stays a link. A link is followed only when root or this process's user owns it: one of
// another user's could lead into any file of this one's. The path (relative links taken from the
// link's directory), or "" with *refusal set to the reason, for "cannot write PATH: REASON": a
// link of another user's, a chain that loops, or a link that cannot be read.
std::string followOwnLinks(const std::string &path, std::string *refusal);

// Whether a replacement is on the disk before it takes the old file's place.
enum class Durability {
    // The file flushed to the disk before the rename, and the rename with its directory after it:
    // a crash leaves the old file or the whole new one.
    Synced,
    // Renamed as written, for a file that goes on growing after it is in place and is never
    // synced later either (a recording): a sync would only hold up the one who writes it.
    Unsynced,
};

// The one way a file is replaced whole: written under a temporary name beside its target, then
// renamed over it, so that no reader ever sees half of it and a failed write leaves the old file
// exactly as it was. A replacement that is not put in place is removed when it goes.
class ReplacementFile {
public:
    // Creates `temporary` (createReplacement()) to take the place of `target`; nullptr with errno
    // set when it cannot.
    static std::unique_ptr<ReplacementFile> create(std::string temporary, std::string target, mode_t newMode,
                                                   Durability durability);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Writes all of `bytes`; false with errno set (EIO for a write that took nothing).
    bool write(std::string_view bytes);
    // Synced as its durability says, closed, and renamed over the target. False with errno set;
    // the temporary file is removed then.
    bool putInPlace();
    // The same, but the file stays open: its descriptor, now the caller's, to write on where it
    // stands; -1 with errno set, the temporary file removed.
    int putInPlaceAndKeepOpen();

private:
    ReplacementFile(int fd, std::string temporary, std::string target, Durability durability);
    bool place(bool close);
    // Closes what is open and removes the temporary file, errno kept; false.
    bool abandon();

    int fd_;
    const std::string temporary_;
    const std::string target_;
    const Durability durability_;
    bool placed_ = false;
    bool removed_ = false;
};

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_REPLACEMENT_FILE_H
