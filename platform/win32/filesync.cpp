// Flushing and truncating open files.
#include "platform/win32/filesync.h"

#include "platform/win32/files.h"

#include <cerrno>
#include <unistd.h>

BOOL FlushFileBuffers(HANDLE file)
{
    int fd = platform::fileDescriptor(file);
    if (fd < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A device such as /dev/null takes its bytes as they are written and has nothing to flush
    // (EINVAL, EROFS: it cannot be synchronised).
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
    {
        SetLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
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
