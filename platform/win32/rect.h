// Rectangles and points of the Win32 interfaces.
#pragma once

#include "platform/win32/types.h"

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct POINT
{
    LONG x;
    LONG y;
};
static_assert(sizeof(POINT) == 8);
