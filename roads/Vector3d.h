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
};
