// Test support: a shared-memory section made as another process of the same user might make it.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{
// Makes the POSIX shared-memory object `systemName` of `size` bytes whose pages have no memory yet,
// holding a user's lock on it as its maker does; the descriptor, or -1. The caller closes it and
// removes the name.
inline int foreignSection(const std::string& systemName, off_t size)
{
    const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct flock user = {};
    user.l_type = F_RDLCK;
    user.l_whence = SEEK_SET;
    user.l_len = 1;
    if (fd >= 0 && ::ftruncate(fd, size) == 0 && ::fcntl(fd, F_OFD_SETLK, &user) == 0) return fd;
    if (fd >= 0)
    {
        ::close(fd);
        ::shm_unlink(systemName.c_str());
    }
    return -1;
}

// Cuts the POSIX shared-memory object `systemName` to `size` bytes (or grows it), as another
// process of the same user may while others have it mapped. True when done.
inline bool cutSection(const std::string& systemName, off_t size)
{
    const int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    const bool cut = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) ::close(fd);
    return cut;
}

// The bytes of memory that the pages of the open file `fd` hold.
inline long long heldBytes(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}
} // namespace testing_support
