// Three doubles: a point in world coordinates kept at double precision.
#pragma once

#include "math/Vector3.h"

struct Vector3d
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3d() = default;
    Vector3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    explicit Vector3d(const Vector3& v) : x(v.x), y(v.y), z(v.z) {}

    Vector3d operator+(const Vector3d& o) const { return Vector3d(x + o.x, y + o.y, z + o.z); }
    Vector3d operator-(const Vector3d& o) const { return Vector3d(x - o.x, y - o.y, z - o.z); }
    Vector3d operator*(double f) const { return Vector3d(x * f, y * f, z * f); }
    // Rounded to floats.
    Vector3 toVector3() const
    {
        return Vector3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
};
