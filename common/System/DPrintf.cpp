// dprintf and its default sink.
#include "common/include/dprintf.h"

#include "platform/win32/codepage.h"
#include "platform/win32/debug.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

DPrintOutputProc pDPrintOutputProc = dprintfDefaultSink;

namespace
{
char formatBuffer[4096];

// Opened at first use (never before main: it is written, which must wait for the process's
// set-up); never closed, so messages printed during static destruction still reach it. Said here,
// not through dprintf, which would open it again.
std::FILE* openErrorLog()
{
    std::FILE* log = platform::openLogFile("Temp\\Error.log");
    if (!log && errno == ESPIPE)
    {
        std::fputs("Temp\\Error.log is a pipe, not a file: messages are not written to it\n", stdout);
        std::fflush(stdout);
    }
    return log;
}
} // namespace

std::FILE* errorLogFile()
{
    static std::FILE* log = openErrorLog();
    return log;
}

void dprintf(const char* format, ...)
{
    DPrintOutputProc hook = pDPrintOutputProc;
    if (!hook) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    va_end(args);
    if (length >= static_cast<int>(sizeof formatBuffer))
    {
        // Too long for the buffer (a long file name): formatted again whole, so that the reason
        // and the line end after the name are not lost.
        std::string whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        va_end(again);
        hook(whole.c_str());
        return;
    }
    va_end(again);
    formatBuffer[sizeof formatBuffer - 1] = '\0';
    hook(formatBuffer);
}

void dprintfCaught(const char* what)
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        dprintf("%s: %s\n", what, e.what());
    }
    catch (const char* text)
    {
        dprintf("%s: %s\n", what, text ? text : "");
    }
    catch (const std::string& text)
    {
        dprintf("%s: %s\n", what, text.c_str());
    }
    catch (...)
    {
        dprintf("%s\n", what);
    }
}

void dprintfDefaultSink(const char* message)
{
    // Messages stored in code page 1251 (shape tables, terrain meshes) leave as UTF-8, the page
    // of the Linux console; UTF-8 and ASCII text passes unchanged, also a UTF-8 name in a line
    // that holds code page 1251 text.
    const std::string utf8 = platform::messageToUtf8(message);
    const char* text = utf8.c_str();
    OutputDebugStringA(text);
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (std::FILE* log = errorLogFile())
    {
        std::fputs(text, log);
        std::fflush(log);
    }
}
