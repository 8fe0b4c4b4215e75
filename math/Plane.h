// Plane: unit normal and d; the positive side of normal.p + d is outside. ClipResult codes.
#pragma once

#include "math/Vector3.h"

#include <cstddef>

struct Matrix4;

// Result of every box and rectangle test against a volume or a plane.
enum ClipResult : int
{
    clipVolumeInside = 0, // the volume lies within the tested box (judged on x and z)
    clipIntersect = 1,
    clipInside = 2, // the tested box lies within the volume
    clipOutside = 3,
};

struct Plane
{
    Vector3 normal;
    float d;

    constexpr Plane() : normal(), d(0.0f) {}
    // Normal (a, b, c) and d, then normalized (a zero normal gives NaN).
    Plane(float a, float b, float c, float d_) { set(a, b, c, d_); }
    Plane& set(float a, float b, float c, float d_);
    // Through the point with the given normal direction.
    static Plane throughPoint(const Vector3& point, const Vector3& direction);
    // Normal (p1 - p0) x (p2 - p0): the side from which the points run counter-clockwise.
    static Plane fromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2);
    Plane& normalize();
    float distance(const Vector3& p) const { return normal.dot(p) + d; }
    Plane flipped() const { return Plane(-normal.x, -normal.y, -normal.z, -d); }
    Vector3 project(const Vector3& p) const { return p - normal * (normal.dot(p) + d); }
    // The plane in the local frame of the placement m.
    Plane toLocal(const Matrix4& m) const;
    ClipResult testBox(float x0, float y0, float z0, float x1, float y1, float z1) const;
};
static_assert(sizeof(Plane) == 16);
static_assert(offsetof(Plane, normal) == 0 && offsetof(Plane, d) == 12);
