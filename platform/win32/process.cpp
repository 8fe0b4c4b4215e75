// The process's set-up, executable path and current directory.
#include "platform/win32/process.h"

#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace platform
{
// The initialiser of a function-local static runs once, even when threads call this together, so
// the signal check below happens once per process and later calls only read `done`.
void setUpProcess()
{
    // A signal ignored already, or handled by the program, stays so.
    static const bool done = [] {
        struct sigaction current = {};
        // SIGXFSZ is set to ignored only when its action can be read, is not a three-argument
        // handler (SA_SIGINFO, whose handler shares storage with sa_handler), and is the default;
        // an ignore or handler already set is left in place.
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL)
            ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::string executablePath()
{
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so its count is used as the length; a failure (-1) or
    // an empty result gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string executableDirectory()
{
    std::string p = executablePath();
    // The folder is everything before the last '/': "/opt/app/run" gives "/opt/app", "/run" gives
    // "/" rather than an empty text, and a path without '/' gives empty.
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string currentDirectory()
{
    char buf[PATH_MAX];
    // getcwd returns null when the folder does not fit the buffer or cannot be read; that is
    // reported as an empty text.
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}
} // namespace platform

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
    // Only a null module, the executable itself, is served; a non-null handle is refused.
    if (module || !buffer || size == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string p = platform::executablePath();
    if (p.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // The cut copy matches the header's rule: "/opt/a/app" (10 bytes) with size 8 copies "/opt/a/"
    // plus a zero and returns 8.
    if (p.size() >= size)
    {
        std::memcpy(buffer, p.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return static_cast<DWORD>(p.size());
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer)
{
    std::string p = platform::currentDirectory();
    if (p.empty()) return 0;
    // An empty directory means getcwd failed, so 0. For "/home" (6 bytes with its zero), a null
    // buffer or size 5 returns 6, and size 6 copies it and returns 5.
    if (!buffer || p.size() + 1 > size) return static_cast<DWORD>(p.size() + 1);
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return static_cast<DWORD>(p.size());
}

BOOL SetCurrentDirectoryA(const char* path)
{
    if (!path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The path goes through resolvePath, so backslashes and names in another case reach the same
    // folder as every other open; errno becomes a Win32 code.
    if (::chdir(platform::resolvePath(path).c_str()) == 0) return TRUE;
    SetLastError(win32ErrorFromErrno(errno));
    return FALSE;
}
