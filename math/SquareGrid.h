// Terrain grid: square keys, square size, centre and box per level, and index triangles.
#pragma once

#include "math/Box3.h"
#include "math/MathConstants.h"
#include "math/Vector3.h"

#include <cstddef>
#include <cstdint>

// The key of a terrain square: the x index in the low half, the z index in the high half.
struct SquareKey
{
    int16_t x;
    int16_t z;

    constexpr SquareKey() : x(0), z(0) {}
    constexpr SquareKey(int16_t x_, int16_t z_) : x(x_), z(z_) {}
    void clear() { x = z = 0; }
    bool operator==(const SquareKey& o) const { return x == o.x && z == o.z; }
};
static_assert(sizeof(SquareKey) == 4);
static_assert(offsetof(SquareKey, x) == 0 && offsetof(SquareKey, z) == 2);

// Edge of a square at a level (0 to 30): 10000 * 2^level.
float squareSize(uint32_t level);
// Centre of the square at height 0; written to out and returned.
Vector3& squareCenter(SquareKey key, Vector3& out, uint32_t level);
// The cube of edge squareSize around squareCenter.
Box3& squareBox(SquareKey key, Box3& out, uint32_t level);

// Three vertex indices of a mesh triangle, as the terrain part images store them.
struct IndexTriangle
{
    int16_t a;
    int16_t b;
    int16_t c;

    constexpr IndexTriangle() : a(0), b(0), c(0) {}
    constexpr IndexTriangle(int16_t a_, int16_t b_, int16_t c_) : a(a_), b(b_), c(c_) {}
    // Each index plus base, truncated to 16 bits.
    IndexTriangle offset(int base) const;
};
static_assert(sizeof(IndexTriangle) == 6);
static_assert(offsetof(IndexTriangle, a) == 0 && offsetof(IndexTriangle, b) == 2 && offsetof(IndexTriangle, c) == 4);
