// Device-independent bitmap sections that memory contexts draw into.
#pragma once

#include "platform/gdi/types.h"
#include "platform/win32/bitmap.h"

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

// A 32-bit BI_RGB bitmap (negative height: top-down, else bottom-up rows) of zeroed pixels, each a
// DWORD 0x00rrggbb, whose memory goes to *bits (when given) and lives until DeleteObject. Null
// (and *bits null) for other depths or compressions, an empty or over 2^26-pixel size, a file
// mapping section, or a bad usage. `dc` is not used. Thread-safe.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
