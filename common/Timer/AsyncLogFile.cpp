// The asynchronous log file.
#include "common/include/AsyncLogFile.h"

#include "platform/win32/debug.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/filesync.h"
#include "platform/win32/process.h"

#include <cstdarg>
#include <cstdio>

namespace Brastel::Common
{
namespace
{
// Formatted text longer than 1023 characters is dropped by write and compose, not cut.
constexpr size_t kFormatBuffer = 1024;

// False when the text does not fit the buffer with its terminator.
bool formatInto(char (&buffer)[kFormatBuffer], const char* format, va_list args)
{
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    return n >= 0 && static_cast<size_t>(n) < sizeof buffer;
}
} // namespace

AsyncLogFile::AsyncLogFile(const std::string& name, bool startNow) : isEnabled(false), file(nullptr)
{
    char directory[256];
    DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    // When the directory does not fit, the call returns the size it needs, so the path stays
    // relative to the current directory.
    if (length > 0 && length < sizeof directory) path = std::string(directory, length) + "\\";
    // An empty name falls back to Temp\errors.log.
    path += name.empty() ? std::string("Temp\\errors.log") : name;
    if (startNow) start();
}

AsyncLogFile::~AsyncLogFile()
{
    finish();
}

bool AsyncLogFile::start()
{
    if (isEnabled) return false;
    {
        ObjectLock guard(fileLock);
        if (file) CloseHandle(file);   // left open by a start whose timer failed
        file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        // A pipe is no log: writes would wait on a reader that stops reading, and end the process
        // when it leaves.
        if (file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_PIPE)
        {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            SetLastError(ERROR_NOT_SUPPORTED);
        }
        if (file == INVALID_HANDLE_VALUE)
        {
            file = nullptr;
            error("AsyncLogFile", 0);
            return false;
        }
    }
    // Through the keeper, onTime then runs every 500 ms with a 10 ms resolution; on failure the
    // file stays open until the next start closes it.
    if (!keeper.set(this, true, 500, 10))
    {
        error("TimeKeeper", 0);
        return false;
    }
    isEnabled = true;
    return true;
}

bool AsyncLogFile::finish()
{
    if (!isEnabled) return false;
    keeper.kill(this);
    // The timer is killed first so its callback cannot write at the same time; isEnabled is still
    // true, so this last drain writes what is queued before the file closes.
    onTime();
    {
        ObjectLock guard(fileLock);
        if (file) CloseHandle(file);
        file = nullptr;
    }
    isEnabled = false;
    return true;
}

bool AsyncLogFile::clear()
{
    if (!isEnabled) return false;
    // Truncates the log to empty under the file lock, so no onTime write lands between the seek
    // and the cut.
    ObjectLock guard(fileLock);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    {
        error("AsyncLogFile", 0);
        return false;
    }
    if (!SetEndOfFile(file))
    {
        error("AsyncLogFile", 0);
        return false;
    }
    return true;
}

void AsyncLogFile::queue(std::string text)
{
    // Producers only take queueLock, so they never wait for a disk write that holds fileLock.
    ObjectLock guard(queueLock);
    lines.push_back(std::move(text));
}

void AsyncLogFile::write(const std::string& text)
{
    if (text.empty()) return;
    // A line ending is added only when the text has no newline anywhere, so multi-line text is
    // written as given.
    if (text.find('\n') == std::string::npos)
        queue(text + "\r\n");
    else
        queue(text);
}

void AsyncLogFile::write(const char* format, ...)
{
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    bool fits = formatInto(buffer, format, args);
    va_end(args);
    if (fits) write(std::string(buffer));
}

void AsyncLogFile::compose(const char* format, ...)
{
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    bool fits = formatInto(buffer, format, args);
    va_end(args);
    // Unlike write, compose queues the text without adding a line ending.
    if (fits) queue(buffer);
}

void AsyncLogFile::error(const char* context, DWORD code)
{
    if (code == 0) code = GetLastError();
    std::string message = context ? context : "";
    if (!message.empty()) message += " ";
    message += "Detected Error - ";
    char number[32];
    // Code 5 formats as 0x00000005 : , the precision padding to eight digits.
    std::snprintf(number, sizeof number, "%#.08lx : ", static_cast<unsigned long>(code));
    message += number;
    char text[512];
    if (code != 0 && FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                    sizeof text, nullptr) > 0)
        message += text;
    else
        message += "Unknown";
    OutputDebugStringA((message + "\r\n").c_str());
    // When the system text carries its own line break, write adds none.
    write(message);
}

void AsyncLogFile::onTime()
{
    if (!isEnabled) return;
    bool wrote = false;
    for (;;)
    {
        std::string text;
        {
            // Each line is taken under queueLock, which is let go before the write, so other
            // threads can queue during disk output.
            ObjectLock guard(queueLock);
            if (lines.empty()) break;
            text = std::move(lines.front());
            lines.pop_front();
        }
        ObjectLock guard(fileLock);
        DWORD done = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done != text.size())
        {
            // error only takes queueLock, so calling it with fileLock held does not block; the
            // failed line is lost and the error message waits for the next tick.
            error("AsyncLogFile", 0);
            break;
        }
        wrote = true;
    }
    if (wrote)
    {
        ObjectLock guard(fileLock);
        if (!FlushFileBuffers(file)) error("AsyncLogFile", 0);
    }
}
} // namespace Brastel::Common
