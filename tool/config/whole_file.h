// Files the tool writes for the system (its config, a udev rule, an X snippet) are written whole
// or not at all: the text goes to a new file beside the old one, is flushed to the disk, and is
// then renamed over it, so that a failed write (a full disk, a limit, a signal) leaves the old
// file exactly as it was, and no reader ever sees half of the new one.
#pragma once

#include <string>
#include <string_view>

namespace elo::config {

// Writes `text` to `path` whole. An existing file keeps its mode (and, where the writer may set
// them, its owner and group); a new one gets 0666 less the umask. A symbolic link at `path` that
// root or this user owns is followed, so the file it names is replaced, or made when it is not
// there yet, and the link stays; another user's link is refused, as is anything there but a
// regular file. Throws tool::ToolError with a message naming the path and the reason; the temporary
// file is removed then.
void writeWholeFile(const std::string &path, std::string_view text);

// The links writeWholeFile() would follow at `path`, checked for a command to make before it asks
// for anything: throws the tool::ToolError the write would give for a link it does not follow.
void checkWholeFileLinks(const std::string &path);

}  // namespace elo::config
