// Message boxes of a headless tool: one line on standard error, answered at once.
#include "platform/win32/user.h"

#include <cstdio>
#include <string>

namespace
{
platform::MessageBoxHook messageBoxHook = nullptr;
}

namespace platform
{
MessageBoxHook setMessageBoxHook(MessageBoxHook hook)
{
    MessageBoxHook old = messageBoxHook;
    messageBoxHook = hook;
    return old;
}
} // namespace platform

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    const char* t = text ? text : "";
    const char* c = caption ? caption : "Error";
    if (messageBoxHook)
        messageBoxHook(t, c, type);
    else
    {
        std::string line = std::string(c) + ": " + t + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    switch (type & 0xF)
    {
    case MB_YESNO: return IDYES;
    default: return IDOK;
    }
}
