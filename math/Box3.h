// Box3: the axis-aligned box of objects, squares and volumes; the empty box is inverted.
#pragma once

#include "math/Vector3.h"

#include <cstddef>

struct Box3
{
    Vector3 min;
    Vector3 max;

    // The empty box: min +1e20, max -1e20 on every axis.
    constexpr Box3() : min(1e20f, 1e20f, 1e20f), max(-1e20f, -1e20f, -1e20f) {}
    constexpr Box3(const Vector3& mn, const Vector3& mx) : min(mn), max(mx) {}

    // min and max from two consecutive vectors.
    Box3& assign(const Vector3* minMax)
    {
        min = minMax[0];
        max = minMax[1];
        return *this;
    }
    Box3& setEmpty() { return *this = Box3(); }

    Vector3 cornerMinXMinZ() const { return Vector3(min.x, min.y, min.z); }
    Vector3 cornerMinXMaxZ() const { return Vector3(min.x, min.y, max.z); }
    Vector3 cornerMaxXMinZ() const { return Vector3(max.x, min.y, min.z); }
    Vector3 cornerMaxXMaxZ() const { return Vector3(max.x, min.y, max.z); }
    Vector3 maxCorner() const { return max; }
    // Bit 4 selects max.x, bit 2 max.y, bit 1 max.z.
    Vector3 corner(int index) const
    {
        return Vector3(index & 4 ? max.x : min.x, index & 2 ? max.y : min.y, index & 1 ? max.z : min.z);
    }
    // Kept finite for a finite box near the float range.
    Vector3 center() const;
    float diagonal() const { return (max - min).length(); }
    float sizeX() const { return max.x - min.x; }
    float sizeY() const { return max.y - min.y; }
    float sizeZ() const { return max.z - min.z; }
    // The larger of |min| and |max|; for a finite box at most the largest float.
    float radius() const;
    // A cube of edge |size| around the centre.
    Box3& fromCenter(const Vector3& centre, float size);
    // Grows to take the point; with reset the box becomes the point.
    Box3& extend(const Vector3& p, bool reset = false);
    Box3& merge(const Box3& b);
    bool contains(const Vector3& p) const;
    bool containsXZ(const Vector3& p) const;
    // Overlap in x and z written to out (its y untouched); touching boxes do not intersect.
    bool intersection(const Box3& other, Box3& out) const;
    // Whether the segment p0-p1 meets the box; t receives the parameter of the face crossing.
    bool intersectsSegment(const Vector3& p0, const Vector3& p1, float* t = nullptr) const;
    // Distance from the box to p; 0 inside.
    float distance(const Vector3& p) const;
};
static_assert(sizeof(Box3) == 24);
static_assert(offsetof(Box3, min) == 0 && offsetof(Box3, max) == 12);
