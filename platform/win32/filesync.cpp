// Flushing and truncating open files.
#include "platform/win32/filesync.h"

#include "platform/win32/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

BOOL FlushFileBuffers(HANDLE file)
{
    int fd = platform::fileDescriptor(file);
    if (fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (::fdatasync(fd) == 0) return TRUE;
    // A device such as /dev/null takes its bytes as they are written and has nothing to flush
    // (EINVAL, EROFS: it cannot be synchronised). A file that cannot be is not on the disk: a file
    // system that gave up after an error says EROFS.
    const int err = errno;
    struct stat st;
    if ((err == EINVAL || err == EROFS) && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) return TRUE;
    SetLastError(win32ErrorFromErrno(err));
    return FALSE;
}

BOOL SetEndOfFile(HANDLE file)
{
    int fd = platform::fileDescriptor(file);
    if (fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd, position) != 0)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
