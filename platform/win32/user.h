// Win32 user services of a console tool: message boxes shown as a line on standard error.
#pragma once

#include "platform/win32/types.h"

constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_ICONERROR = 0x00000010u;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Writes "<caption>: <text>" as one line on standard error and returns at once (never blocks):
// IDOK for MB_OK and MB_OKCANCEL boxes, IDYES for MB_YESNO. The bytes of both texts pass
// unchanged. Thread-safe (one write per box).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform
{
// Receives every message box in place of standard error (tests capture them); null restores the
// default. Returns the previous hook. Not thread-safe.
using MessageBoxHook = void (*)(const char* text, const char* caption, UINT type);
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);
} // namespace platform
