// Win32 file services over POSIX.
#include "platform/win32/files.h"

#include "platform/win32/codepage.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Thread-local, so each thread reads back only the errors of its own calls.
thread_local DWORD lastError = 0;

constexpr uint32_t kFileMagic = 0x46494c45;   // 'FILE'
constexpr uint32_t kFindMagic = 0x46494e44;   // 'FIND'

// Owns one descriptor. CreateFileA allocates it, and CloseHandle closes the descriptor and frees
// it.
struct FileHandle
{
    uint32_t magic = kFileMagic;
    int fd = -1;
};

// Holds the names matched by FindFirstFileA and the index of the next one to hand out. `folder` is
// empty when the pattern had no slash, so names are looked up relative to the current folder.
struct FindHandle
{
    uint32_t magic = kFindMagic;
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

FileHandle* asFile(HANDLE h)
{
    // Null and INVALID_HANDLE_VALUE are rejected before the magic field is read. A handle of the
    // other kind fails the magic check and yields null.
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* f = static_cast<FileHandle*>(h);
    return f->magic == kFileMagic ? f : nullptr;
}

FindHandle* asFind(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* f = static_cast<FindHandle*>(h);
    return f->magic == kFindMagic ? f : nullptr;
}

BOOL fail(int err)
{
    // Maps errno to a Win32 code, stores it and returns FALSE, so callers can write `return
    // fail(errno);`.
    lastError = win32ErrorFromErrno(err);
    return FALSE;
}

// Bytes of the character at s: one UTF-8 sequence in a name that is UTF-8, else one byte.
size_t charLength(const char* s, bool utf8)
{
    const unsigned char c = static_cast<unsigned char>(*s);
    // Bytes below 0xC0 (ASCII and continuation bytes) count as one. Lead bytes 0xC0–0xDF give 2,
    // 0xE0–0xEF give 3, and 0xF0 and above give 4.
    if (!utf8 || c < 0xC0) return 1;
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
}

// '*' any run of characters, '?' one character (of a UTF-8 name: one letter, not one byte).
bool matchNoCase(const char* pat, const char* s, bool utf8)
{
    // Example: "*.TXT" against "a.txt". The star tries ".TXT" at "a.txt", which fails, then at
    // ".txt", which matches after case folding.
    for (;; ++pat)
    {
        if (*pat == '*')
        {
            while (*pat == '*') ++pat;
            // A trailing star matches any rest of the name, including an empty one.
            if (!*pat) return true;
            // The rest of the pattern is tried at the start of each character, backtracking by
            // recursion.
            for (; *s; s += charLength(s, utf8))
                if (matchNoCase(pat, s, utf8)) return true;
            return false;
        }
        // When the name is used up, it matches only if the pattern is used up too.
        if (!*s) return !*pat;
        if (!*pat) return false;
        unsigned char a = static_cast<unsigned char>(*pat), b = static_cast<unsigned char>(*s);
        if (a == '?')
        {
            s += charLength(s, utf8);
            continue;
        }
        // Only ASCII letters are folded; bytes above 127 must be equal exactly.
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
        ++s;
    }
}

bool fillFind(const std::string& folder, const std::string& name, WIN32_FIND_DATAA* data)
{
    // Zeroing the record leaves unused fields at 0 and keeps cFileName null-terminated, since
    // strncpy writes at most MAX_PATH-1 bytes.
    std::memset(data, 0, sizeof *data);
    struct stat st;
    std::string full = folder.empty() ? name : folder + "/" + name;
    // stat follows links. An entry that has vanished or cannot be read returns false, and
    // nextMatch skips it.
    if (::stat(full.c_str(), &st) != 0) return false;
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // The change time is reported as the creation time.
    data->ftCreationTime = platform::fileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    data->ftLastAccessTime = platform::fileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    data->ftLastWriteTime = platform::fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
    return true;
}

bool nextMatch(FindHandle* f, WIN32_FIND_DATAA* data)
{
    // `next` advances even for a name whose stat fails, so that name is never retried.
    while (f->next < f->names.size())
        if (fillFind(f->folder, f->names[f->next++], data)) return true;
    return false;
}
} // namespace

DWORD win32ErrorFromErrno(int err)
{
    switch (err)
    {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    // ENXIO, which a write open of a pipe without a reader gives, maps to
    // ERROR_PIPE_NOT_CONNECTED.
    case ENXIO: return ERROR_PIPE_NOT_CONNECTED;
    // Every errno not listed above becomes ERROR_INVALID_PARAMETER.
    default: return ERROR_INVALID_PARAMETER;
    }
}

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD code)
{
    lastError = code;
}

// The share mode, security, attributes and template arguments are ignored.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE)
{
    if (!name)
    {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    // An access of 0, with neither flag set, opens the file read-only.
    flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disposition)
    {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: lastError = ERROR_INVALID_PARAMETER; return INVALID_HANDLE_VALUE;
    }
    // Creating or truncating is opened read-write even when only reading was asked for. For
    // example, GENERIC_READ with CREATE_ALWAYS gives O_RDWR|O_CREAT|O_TRUNC.
    if ((flags & (O_CREAT | O_TRUNC)) && !wr) flags = (flags & ~O_ACCMODE) | O_RDWR;
    // setUpProcess runs before any open that can create or change a file.
    if (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) platform::setUpProcess();
    std::string path = platform::resolvePath(name);
    // Existence is checked before the open so that ERROR_ALREADY_EXISTS can be reported
    // afterwards. The check and the open are two separate steps.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    // A pipe opened for reading would wait for a writer that may never come, and one opened for
    // writing for a reader (without one it fails at once).
    int fd = platform::openWithoutWaiting(path, flags, 0666);
    if (fd < 0)
    {
        fail(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // A directory opens under POSIX, but with any access requested it is refused as
    // ERROR_ACCESS_DENIED. Only access 0 yields a directory handle.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && access != 0)
    {
        ::close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS met an
    // existing file, and 0 otherwise.
    lastError = (existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS : 0;
    auto* h = new FileHandle;
    h->fd = fd;
    return h;
}

BOOL CloseHandle(HANDLE h)
{
    if (FileHandle* f = asFile(h))
    {
        // The handle is freed even when close fails; the error is reported afterwards.
        int r = ::close(f->fd);
        f->magic = 0;
        delete f;
        return r == 0 ? TRUE : fail(errno);
    }
    // Handles that are not files go to closeKernelObject; anything that function does not accept
    // gets ERROR_INVALID_HANDLE.
    if (platform::closeKernelObject(h)) return TRUE;
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void*)
{
    if (read) *read = 0;
    FileHandle* f = asFile(h);
    if (!f) return fail(EBADF);
    DWORD total = 0;
    auto* p = static_cast<char*>(buffer);
    // Short reads, as from pipes, are joined until `toRead` bytes arrive or the input ends. On an
    // error, *read holds the bytes that came before it.
    while (total < toRead)
    {
        ssize_t n = ::read(f->fd, p + total, toRead - total);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            if (read) *read = total;
            return fail(errno);
        }
        // End of input still returns TRUE, with fewer bytes or none at all.
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void*)
{
    if (written) *written = 0;
    FileHandle* f = asFile(h);
    if (!f) return fail(EBADF);
    DWORD total = 0;
    auto* p = static_cast<const char*>(buffer);
    while (total < toWrite)
    {
        ssize_t n = ::write(f->fd, p + total, toWrite - total);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            if (written) *written = total;
            return fail(errno);
        }
        total += static_cast<DWORD>(n);
    }
    if (written) *written = total;
    return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* high)
{
    FileHandle* f = asFile(h);
    struct stat st;
    if (!f || ::fstat(f->fd, &st) != 0)
    {
        fail(f ? errno : EBADF);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Without `high`, a file of 4 GiB or more reports only its low 32 bits.
    if (high) *high = static_cast<DWORD>(size >> 32);
    // The last error is cleared so a caller can tell a size whose low word equals
    // INVALID_FILE_SIZE apart from a failure.
    lastError = 0;
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* high, DWORD method)
{
    FileHandle* f = asFile(h);
    if (!f)
    {
        fail(EBADF);
        return INVALID_SET_FILE_POINTER;
    }
    // With `high`, `distance` supplies the unsigned low 32 bits and *high the signed upper bits.
    // For example, high -1 and distance -16 give -16. Without `high`, `distance` is sign-extended.
    int64_t dist = high ? (static_cast<int64_t>(*high) << 32) | static_cast<uint32_t>(distance) : distance;
    // Any method other than FILE_CURRENT or FILE_END seeks from the start.
    int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(f->fd, dist, whence);
    if (r < 0)
    {
        fail(errno);
        return INVALID_SET_FILE_POINTER;
    }
    // The new position is split into a high and a low word, and the last error is cleared to tell
    // it apart from INVALID_SET_FILE_POINTER.
    if (high) *high = static_cast<LONG>(static_cast<uint64_t>(r) >> 32);
    lastError = 0;
    return static_cast<DWORD>(r);
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    FileHandle* f = asFile(h);
    struct stat st;
    if (!f || ::fstat(f->fd, &st) != 0) return fail(f ? errno : EBADF);
    if (creation) *creation = platform::fileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    if (access) *access = platform::fileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    if (write) *write = platform::fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return TRUE;
}

DWORD GetFileType(HANDLE h)
{
    FileHandle* f = asFile(h);
    struct stat st;
    if (!f || ::fstat(f->fd, &st) != 0)
    {
        fail(f ? errno : EBADF);
        return FILE_TYPE_UNKNOWN;
    }
    // Character devices such as terminals give FILE_TYPE_CHAR, FIFOs and sockets give
    // FILE_TYPE_PIPE, and everything else, directories included, gives FILE_TYPE_DISK.
    lastError = ERROR_SUCCESS;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

DWORD GetFileAttributesA(LPCSTR name)
{
    struct stat st;
    if (!name || ::stat(platform::resolvePath(name).c_str(), &st) != 0)
    {
        fail(name ? errno : EINVAL);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Read-only is judged from the owner's write bit alone.
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    return a;
}

BOOL DeleteFileA(LPCSTR name)
{
    if (!name) return fail(EINVAL);
    // unlink does not remove directories, so deleting one fails with the mapped errno.
    return ::unlink(platform::resolvePath(name).c_str()) == 0 ? TRUE : fail(errno);
}

BOOL CreateDirectoryA(LPCSTR name, void*)
{
    if (!name) return fail(EINVAL);
    if (::mkdir(platform::resolvePath(name).c_str(), 0777) == 0) return TRUE;
    // An existing path reports ERROR_ALREADY_EXISTS rather than the mapped ERROR_FILE_EXISTS.
    if (errno == EEXIST)
    {
        lastError = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    return fail(errno);
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data)
{
    if (!pattern || !data)
    {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::string p = platform::normalizeSlashes(pattern);
    std::string folder, mask = p;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos)
    {
        folder = platform::resolvePath(p.substr(0, slash == 0 ? 1 : slash));
        mask = p.substr(slash + 1);
    }
    // A mask in code page 1251 matches the UTF-8 names, as the resolver reads such names.
    mask = platform::ansiToFileName(mask);
    auto* f = new FindHandle;
    f->folder = folder;
    // Every match is collected now, so later changes to the directory are not seen by
    // FindNextFileA. For '?', a name counts as UTF-8 when ansiToUtf8 returns it unchanged.
    for (const std::string& n : platform::listDirectory(folder.empty() ? "." : folder))
        if (matchNoCase(mask.c_str(), n.c_str(), platform::ansiToUtf8(n) == n)) f->names.push_back(n);
    // When no matched name can be read, the handle is freed and ERROR_FILE_NOT_FOUND is reported.
    if (!nextMatch(f, data))
    {
        f->magic = 0;
        delete f;
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    lastError = 0;
    return f;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data)
{
    FindHandle* f = asFind(find);
    // An unknown handle or null `data` both report ERROR_INVALID_HANDLE.
    if (!f || !data) return fail(EBADF);
    if (nextMatch(f, data)) return TRUE;
    lastError = ERROR_NO_MORE_FILES;
    return FALSE;
}

BOOL FindClose(HANDLE find)
{
    FindHandle* f = asFind(find);
    if (!f) return fail(EBADF);
    f->magic = 0;
    delete f;
    return TRUE;
}

namespace platform
{
int fileDescriptor(HANDLE h)
{
    FileHandle* f = asFile(h);
    // Returns -1 for anything that is not a file handle, search handles included.
    return f ? f->fd : -1;
}

FILETIME fileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // 100 ns ticks from 1601-01-01 to 1970-01-01.
    constexpr uint64_t kEpochDelta = 116444736000000000ull;
    // Seconds count 10,000,000 ticks each and nanoseconds are cut to whole 100 ns ticks. For
    // example, 1 s and 550 ns give kEpochDelta + 10000005.
    uint64_t t = kEpochDelta + static_cast<uint64_t>(seconds) * 10000000ull + static_cast<uint64_t>(nanoseconds / 100);
    // FILETIME takes the low word first, then the high word.
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
} // namespace platform
