// Message texts of the Win32 error codes that this platform layer reports.
#include "platform/win32/errors.h"

#include "platform/win32/files.h"

#include <cstring>

namespace
{
// One code and its text; codes missing from kTexts report ERROR_MR_MID_NOT_FOUND.
struct MessageText
{
    DWORD code;
    const char* text;
};

// The documented English texts of the codes that win32ErrorFromErrno and the layer produce.
constexpr MessageText kTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {18, "There are no more files."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {233, "No process is on the other end of the pipe."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {1921, "The name of the file cannot be resolved by the system."},
};
} // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    // Only the system table copied into the caller's buffer is supported. The source, language and
    // arguments are ignored, so inserts such as "%1" are copied as they stand.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
        !buffer)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const MessageText& m : kTexts)
    {
        if (m.code != messageId) continue;
        // For example, code 5 has the 17-character text "Access is denied.", so `length` is 19 and
        // `size` must be at least 20 to hold the terminating null as well.
        size_t length = std::strlen(m.text) + 2;   // with "\r\n"
        if (length + 1 > size)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, m.text, length - 2);
        // Copies three bytes: the carriage return, the line feed and the terminating null.
        std::memcpy(buffer + length - 2, "\r\n", 3);
        // The returned count leaves out the null, which matches what the system function returns.
        return static_cast<DWORD>(length);
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}
