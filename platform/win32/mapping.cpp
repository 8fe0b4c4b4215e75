// Whole-file views: read-only views are copies read whole, writable ones map the file.
#include "platform/win32/mapping.h"

#include "platform/win32/fileread.h"
#include "platform/win32/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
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

// Reads the `size` bytes of the file `fd` into `to` as one state of the file; false and
// SetLastError otherwise: ERROR_FILE_INVALID for a file that another process changed meanwhile,
// ERROR_HANDLE_EOF for a kernel's file that holds fewer bytes than its size shows.
bool readWhole(int fd, void* to, size_t size)
{
    if (!isMadeUpFile(fd))
    {
        if (readFileSnapshot(fd, to, size)) return true;
        SetLastError(errno == ESTALE ? ERROR_FILE_INVALID : win32ErrorFromErrno(errno));
        return false;
    }
    struct stat st;
    std::string bytes;
    try
    {
        if (::fstat(fd, &st) != 0 || !readUnsizedFile(fd, st, bytes, size))
        {
            SetLastError(errno == ESTALE ? ERROR_FILE_INVALID : win32ErrorFromErrno(errno));
            return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (bytes.size() != size)
    {
        SetLastError(bytes.size() < size ? ERROR_HANDLE_EOF : ERROR_FILE_INVALID);
        return false;
    }
    std::memcpy(to, bytes.data(), size);
    return true;
}
} // namespace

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
            const bool read = readWhole(mapping->fd, p, size);
            const bool kept = read && ::mprotect(p, size, PROT_READ) == 0;
            if (read && !kept) SetLastError(win32ErrorFromErrno(errno));
            if (!kept)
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
