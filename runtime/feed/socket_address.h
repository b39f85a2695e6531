// The feed's socket address, shared by its publisher and its reader.
#ifndef ELO_RUNTIME_FEED_SOCKET_ADDRESS_H
#define ELO_RUNTIME_FEED_SOCKET_ADDRESS_H

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace elo::runtime {

// The address of a Unix socket at a path of any length: the path itself when
// it fits in sun_path, else a short name of the same file through its
// directory, which the address keeps open while it lives.
class SocketAddress {
public:
    SocketAddress() = default;
    ~SocketAddress() { close(); }
    SocketAddress(const SocketAddress &) = delete;
    SocketAddress &operator=(const SocketAddress &) = delete;
    // False with *reason (the OS's, or "no path named for the feed") when the
    // path cannot be reached so.
    bool resolve(const std::string &path, std::string *reason);
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    void close();
    sockaddr_un address_{};
    int directory_ = -1;
};

// The directory of `path`: "." for a bare name, "/" for a name at the root.
std::string directoryOf(const std::string &path);

}  // namespace elo::runtime

#endif  // ELO_RUNTIME_FEED_SOCKET_ADDRESS_H
