// Terrain grid functions.
#include "math/SquareGrid.h"

#include "platform/win32/debug.h"

namespace
{
// 2^level as a 32-bit integer; levels beyond 30 are clamped so the shift stays defined.
int32_t levelFactor(uint32_t level)
{
    if (!DEBUG_CHECK(level <= 30)) level = 30;
    return static_cast<int32_t>(1u << level);
}
} // namespace

float squareSize(uint32_t level)
{
    return static_cast<float>(levelFactor(level)) * 10000.0f;
}

Vector3& squareCenter(SquareKey key, Vector3& out, uint32_t level)
{
    const double m = levelFactor(level);
    out.x = static_cast<float>((key.x * 10000.0 + gridHalfSquare) * m + gridOriginX);
    out.z = static_cast<float>((key.z * 10000.0 + gridHalfSquare) * m + gridOriginZ);
    out.y = 0.0f;
    return out;
}

Box3& squareBox(SquareKey key, Box3& out, uint32_t level)
{
    Vector3 c;
    return out.fromCenter(squareCenter(key, c, level), squareSize(level));
}

IndexTriangle IndexTriangle::offset(int base) const
{
    // Unsigned sums wrap instead of overflowing; the low 16 bits are the result.
    const uint32_t k = static_cast<uint32_t>(base);
    return IndexTriangle(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) + k)),
                         static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(b) + k)),
                         static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c) + k)));
}
