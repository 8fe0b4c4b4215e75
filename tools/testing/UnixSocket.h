// Test support: a socket file in the place of a file.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support
{
// Binds a UNIX socket at `path` and closes it, which leaves the socket file; false when that fails.
// A path too long for a socket address is reached through its folder's descriptor.
inline bool makeUnixSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = path;
    int folder = -1;
    if (name.size() >= sizeof address.sun_path)
    {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        folder = ::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return false;
        name = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    }
    bool bound = false;
    if (name.size() < sizeof address.sun_path)
    {
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bound = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (s >= 0) ::close(s);
    }
    if (folder >= 0) ::close(folder);
    return bound;
}
} // namespace testing_support
