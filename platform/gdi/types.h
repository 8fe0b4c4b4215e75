// Handles, colours and sizes of the GDI interfaces.
#pragma once

#include "platform/win32/types.h"

// Every GDI handle is an opaque tag into one table; a deleted handle is never handed out again.
typedef void* HGDIOBJ;
typedef void* HDC;
typedef void* HFONT;
typedef void* HBITMAP;

// 0x00bbggrr.
typedef DWORD COLORREF;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
constexpr UINT GDI_ERROR = 0xFFFFFFFFu;

struct SIZE
{
    LONG cx;
    LONG cy;
};
static_assert(sizeof(SIZE) == 8);
typedef SIZE* LPSIZE;
