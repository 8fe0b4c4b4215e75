// Whole-file views: read-only views are copies read whole, writable ones map the file.
#include "platform/win32/mapping.h"

#include "platform/win32/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
struct FileMapping
{
    int fd = -1;
    uint64_t size = 0;
    bool writable = false;
};

namespace
{
std::mutex viewLock;
// View address -> length, so that an unmap needs only the address. Never destroyed: views held by
// static objects may be unmapped after this file's statics are gone.
std::map<void*, size_t>& views()
{
    static auto* table = new std::map<void*, size_t>;
    return *table;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the first `size` bytes of the file into `to`. False with ERROR_FILE_INVALID when the file
// shrank, grew or was written meanwhile, so that what was read may not be one state of it; false
// with the system's error when a read fails. A change of size is told by the size itself, since a
// file system whose clock is coarse may keep the time of a write that follows another closely.
bool readSnapshot(int fd, unsigned char* to, size_t size)
{
    struct stat before;
    if (::fstat(fd, &before) != 0)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return false;
    }
    size_t done = 0;
    bool halfway = false;
    while (done < size)
    {
        if (!halfway && done >= size / 2)
        {
            halfway = true;
            detail::holdReadIfAsked(fd);
        }
        const size_t want = halfway ? size - done : size / 2 - done;
        const ssize_t got = ::pread(fd, to + done, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
        {
            SetLastError(win32ErrorFromErrno(errno));
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    struct stat after;
    if (done < size || ::fstat(fd, &after) != 0 || static_cast<uint64_t>(after.st_size) < size ||
        after.st_size != before.st_size || !sameTime(before.st_mtim, after.st_mtim))
    {
        SetLastError(ERROR_FILE_INVALID);
        return false;
    }
    return true;
}
} // namespace

// Test hook: with KELVANE_READ_HOLD set to a file name, the first read of a file of that name (a
// read-only view or a whole-file read), half done, makes "<file>.held" and waits while that file is there (ten minutes at most),
// so that a test can change the file in the middle of the read. Each name is held once.
void detail::holdReadIfAsked(int fd)
{
    static std::mutex heldLock;
    static std::set<std::string>* heldNames = new std::set<std::string>;
    const char* name = std::getenv("KELVANE_READ_HOLD");
    if (!name || !*name) return;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, name) != 0) return;
    {
        std::lock_guard<std::mutex> lock(heldLock);
        if (!heldNames->insert(name).second) return;
    }
    const std::string marker = std::string(path) + ".held";
    const int made = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return;
    ::close(made);
    for (int i = 0; i < 60000 && ::access(marker.c_str(), F_OK) == 0; ++i) ::usleep(10000);
}

FileMapping* createFileMapping(HANDLE file, uint64_t size, bool writable)
{
    int fd = fileDescriptor(file);
    if (fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (size == 0)
    {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return nullptr;
    }
    // A view past the end of the file would fault on access.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < size || size > SIZE_MAX)
    {
        SetLastError(S_ISREG(st.st_mode) ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return nullptr;
    }
    auto* m = new FileMapping;
    m->fd = own;
    m->size = size;
    m->writable = writable;
    return m;
}

void* mapFileView(FileMapping* mapping)
{
    if (!mapping || mapping->fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(mapping->size);
    void* p = nullptr;
    if (mapping->writable)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    else
    {
        // A file mapped in place faults (SIGBUS) where another process cuts it short, and the
        // records checked when it was opened could change under their readers: a reader gets
        // its own copy, checked whole, instead.
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
        {
            bool read = readSnapshot(mapping->fd, static_cast<unsigned char*>(p), size);
            if (read && ::mprotect(p, size, PROT_READ) != 0)
            {
                SetLastError(win32ErrorFromErrno(errno));
                read = false;
            }
            if (!read)
            {
                const DWORD code = GetLastError();
                ::munmap(p, size);
                SetLastError(code);
                return nullptr;
            }
        }
    }
    if (p == MAP_FAILED)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(viewLock);
    views()[p] = size;
    return p;
}

uint64_t fileMappingSize(const FileMapping* mapping)
{
    return mapping ? mapping->size : 0;
}

BOOL unmapFileView(void* view)
{
    std::lock_guard<std::mutex> lock(viewLock);
    auto it = views().find(view);
    if (it == views().end())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::munmap(view, it->second);
    views().erase(it);
    return TRUE;
}

void closeFileMapping(FileMapping* mapping)
{
    if (!mapping) return;
    if (mapping->fd >= 0) ::close(mapping->fd);
    delete mapping;
}
} // namespace platform
