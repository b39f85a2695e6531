// A file written whole under a temporary name beside the one it replaces, and then renamed over
// it, takes the old file's place as its user left it: a recording or a config kept private stays
// private once replaced. A link there is followed only when its user may be trusted with the
// file it leads to.
#ifndef ELO_RUNTIME_REPLACEMENT_FILE_H
#define ELO_RUNTIME_REPLACEMENT_FILE_H

#include <sys/types.h>

#include <string>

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

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_REPLACEMENT_FILE_H
