// Where a running elo-touch publishes the touches of a device, so that
// calibrate and view find them by themselves when the line is held: the
// runtime directory ($ELO_TOUCH_RUNTIME_DIR, else /run/elo-touch), then the
// device's instance name (its path under /dev, escaped as systemd escapes a
// path), then "feed". The service's unit makes that directory for each
// instance and publishes there.
#ifndef ELO_TOOL_FEED_PATH_H
#define ELO_TOOL_FEED_PATH_H

#include <optional>
#include <string>
#include <string_view>

namespace elo::tool {

inline constexpr const char *kDefaultRuntimeDirectory = "/run/elo-touch";
inline constexpr const char *kRuntimeDirectoryVariable = "ELO_TOUCH_RUNTIME_DIR";

// A path as `systemd-escape --path` writes it: the slashes of the simplified
// path (no leading, trailing or doubled ones, no "." elements) become '-';
// every byte but a letter, a digit, ':', '_' and '.' (and a '.' that leads)
// becomes "\xNN"; the root is "-".
std::string escapedPath(std::string_view path);

// The path an instance name stands for, as `systemd-escape --unescape --path` gives it, without
// its leading '/': each '-' a '/', each "\xNN" that byte; nothing for a name escapedPath() does
// not make (a stray byte, a broken escape).
std::optional<std::string> unescapedPath(std::string_view instance);

// The instance name of a device: its path under /dev escaped ("ttyUSB0",
// "serial-by\x2did-usb\x2dFTDI..."); a path outside /dev is escaped whole.
std::string deviceInstance(const std::string &devicePath);

// "elo-touch@INSTANCE.service".
std::string serviceUnitOf(const std::string &devicePath);

// $ELO_TOUCH_RUNTIME_DIR when set and not empty, else /run/elo-touch.
std::string runtimeDirectory();

// The default feed of a device under `runtimeDir`.
std::string defaultFeedPath(const std::string &devicePath, const std::string &runtimeDir);

// Why no feed under `runtimeDir` is to be read, in one line, or "" when they may be: a directory
// that group or others may write in, or that belongs to a user other than root and this one, lets
// anyone put a feed there. A directory that is not there holds no feed, and is no reason.
std::string untrustedRuntimeDirectory(const std::string &runtimeDir);

// Both paths lead to the same file (a tty and a link to it).
bool sameNode(const std::string &a, const std::string &b);

// The default feed of the device as given, or of the node it leads to (a
// by-id link given, the service started for its tty), or of another name of
// the same node found among the instances under `runtimeDir` (the node given,
// the service started for its by-id link, as the README's rule does), that
// exists as a socket; nothing when there is none.
std::optional<std::string> existingDefaultFeed(const std::string &devicePath, const std::string &runtimeDir);

// The default feed of the device (or of another name of its node, as above) when its directory
// is there but this user may not look into it (the service's runtime directory is for its own
// user and root): its path; else nothing.
std::optional<std::string> unreachableDefaultFeed(const std::string &devicePath,
                                                  const std::string &runtimeDir);

}  // namespace elo::tool

#endif  // ELO_TOOL_FEED_PATH_H
