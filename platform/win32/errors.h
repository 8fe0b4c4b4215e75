// The system's message texts for Win32 error codes.
#pragma once

#include "platform/win32/types.h"

#include <cstdarg>

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// With FORMAT_MESSAGE_FROM_SYSTEM: copies the English system text of `messageId` (ending in
// "\r\n", as the system's texts do) into `buffer` and returns its length. 0 and the last error
// when the code has no text (ERROR_MR_MID_NOT_FOUND), the buffer is too small, or other sources or
// FORMAT_MESSAGE_ALLOCATE_BUFFER are asked for (ERROR_INVALID_PARAMETER). Thread-safe.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
