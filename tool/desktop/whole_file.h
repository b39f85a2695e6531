// Files the tool writes for the system (its config, a udev rule, an X snippet) are written whole
// or not at all: the text goes to a new file beside the old one, is flushed to the disk, and is
// then renamed over it, so that a failed write (a full disk, a limit, a signal) leaves the old
// file exactly as it was, and no reader ever sees half of the new one.
#pragma once

#include <string>
#include <string_view>

namespace elo::desktop {

// Writes `text` to `path` whole. An existing file keeps its mode (and, where the writer may set
// them, its owner and group); a new one gets 0666 less the umask. A symbolic link at `path` is
// followed, so the file it names is replaced and the link stays. Throws DesktopError with a
// message naming the path and the reason; the temporary file is removed then.
void writeWholeFile(const std::string &path, std::string_view text);

}  // namespace elo::desktop
