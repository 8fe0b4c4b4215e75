// Device contexts: memory contexts over DIB sections, window and screen contexts, object selection.
// All GDI calls share one lock: thread-safe, but a context's settings are shared by its callers.
#pragma once

#include "platform/gdi/types.h"

// GetDeviceCaps indexes.
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

constexpr int MM_TEXT = 1;

// A memory context compatible with `dc` (null: the screen), with the default font and the stock
// 1 by 1 bitmap selected; null when `dc` is not a context.
HDC CreateCompatibleDC(HDC dc);
// Frees a memory context; the objects selected into it stay and may then be deleted. FALSE for a
// context of GetDC (those go through ReleaseDC) or a handle that is not a context.
BOOL DeleteDC(HDC dc);

// A context of a window of the window table, or of the screen for null; null for an unknown window.
// The window and the screen have no pixels here: text measures, and drawing changes nothing.
// Must be called on the thread that owns the window table.
HDC GetDC(HWND window);
// Frees a context of GetDC for the same window: 1, else 0 (memory contexts are not released).
int ReleaseDC(HWND window, HDC dc);

// BITSPIXEL 32 and LOGPIXELSX/LOGPIXELSY 96 for every context; 0 for other indexes or a bad context.
int GetDeviceCaps(HDC dc, int index);

// Selects a font or bitmap and returns the one it replaces; null for a bad context or object, a
// bitmap into a context that is not a memory one, or a bitmap already selected into another.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a font or bitmap: FALSE for a bad handle or one still selected into a context; stock
// objects are kept and answer TRUE.
BOOL DeleteObject(HGDIOBJ object);

// Only MM_TEXT (logical units are pixels, y down): returns the previous mode, 0 for any other mode
// or a bad context.
int SetMapMode(HDC dc, int mode);
