// Text colours, alignment, measuring and drawing of code page 1251 text in a context's font.
#pragma once

#include "platform/gdi/types.h"
#include "platform/win32/rect.h"

constexpr UINT TA_NOUPDATECP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_LEFT = 0;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Text colour (default black) and background colour (default white) of the context: return the
// previous colour, CLR_INVALID for a bad context. Only the low 24 bits draw.
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
// One of TA_LEFT/TA_CENTER/TA_RIGHT with one of TA_TOP/TA_BASELINE/TA_BOTTOM: returns the previous
// alignment; GDI_ERROR for a bad context, TA_UPDATECP or any other bit.
UINT SetTextAlign(HDC dc, UINT align);

// The cell of `count` bytes: the sum of their advances by the height of the font (count 0: width
// 0), no kerning. Drawing the same bytes with ExtTextOutA fills exactly this box and draws nothing
// outside it: a glyph whose ink reaches left of its origin or past its advance has a cell widened to
// hold it. FALSE for a bad context, a negative count, a null text with a count, or a null `size`.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
// Draws `count` bytes at (x, y) by the alignment: the text cell is filled with the background
// colour, then the glyphs blended in the text colour (with `dx`: the distances from each cell to the
// next). ETO_OPAQUE fills `rect` with the background colour first, ETO_CLIPPED keeps everything
// inside `rect`; drawing is always clipped to the bitmap. FALSE for a bad context, other option bits,
// a null text with a count, or a context without a usable font.
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx);
