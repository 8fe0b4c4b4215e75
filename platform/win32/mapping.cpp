// Whole-file views over mmap.
#include "platform/win32/mapping.h"

#include "platform/win32/files.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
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
    int prot = mapping->writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, static_cast<size_t>(mapping->size), prot, MAP_SHARED, mapping->fd, 0);
    if (p == MAP_FAILED)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return nullptr;
    }
    // Image lookups jump through the file.
    ::madvise(p, static_cast<size_t>(mapping->size), MADV_RANDOM);
    std::lock_guard<std::mutex> lock(viewLock);
    views()[p] = static_cast<size_t>(mapping->size);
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
