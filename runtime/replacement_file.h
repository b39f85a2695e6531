// A file written whole under a temporary name beside the one it replaces, and then renamed over
// it, takes the old file's place as its user left it: a recording or a config kept private stays
// private once replaced.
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

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_REPLACEMENT_FILE_H
