// Ground placement: levelling to the heading, tilting, shearing and projecting onto the slope.
#include "world/Source/GroundPlacement.h"

#include <cmath>

// Seats a placement on sloped ground. applyPositioning reduces the placement to a level frame that
// keeps only the heading of Z and the origin's x and z. Then, by mode, it sets the height and
// bends the axes toward the terrain normal. tiltToNormal turns all three axes with
// rotateAboutAxis, a Rodrigues rotation worked in double; fitByXZ pushes X and Z straight down
// onto the slope plane through projectAlong. fitToSlope rebuilds Y from the normal around one kept
// horizontal axis. Each of the three helpers writes the height into origin.y before touching the
// axes.
Vector3 rotateAboutAxis(const Vector3& v, const Vector3& axis, float angle)
{
    const double len = std::sqrt(static_cast<double>(axis.x) * axis.x + static_cast<double>(axis.y) * axis.y +
                                 static_cast<double>(axis.z) * axis.z);
    const double kx = axis.x / len, ky = axis.y / len, kz = axis.z / len;
    const double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle)), g = 1.0 - c;
    const double x = v.x, y = v.y, z = v.z;
    return Vector3(static_cast<float>(x * (c + g * kx * kx) + y * (g * kx * ky - kz * s) + z * (g * kx * kz + ky * s)),
                   static_cast<float>(x * (g * kx * ky + kz * s) + y * (c + g * ky * ky) + z * (g * ky * kz - kx * s)),
                   static_cast<float>(x * (g * kx * kz - ky * s) + y * (g * ky * kz + kx * s) + z * (c + g * kz * kz)));
}

void tiltToNormal(Position& position, const Vector3& normal, float height, const Box3&)
{
    position.origin.y = height;
    const Vector3 up(0.0f, 1.0f, 0.0f);
    const Vector3 axis = up.cross(normal);
    // For a unit normal this is the angle from up to the normal: normal (1, 0, 0) gives axis (0,
    // 0, -1) and pi/2, which turns Y onto (1, 0, 0).
    const float angle = std::acos(up.dot(normal));
    if (axis.lengthSquared() < 1e-6f) return;
    position.X = rotateAboutAxis(position.X, axis, angle);
    position.Y = rotateAboutAxis(position.Y, axis, angle);
    position.Z = rotateAboutAxis(position.Z, axis, angle);
}

Vector3 projectAlong(const Vector3& v, const Vector3& normal, const Vector3& dir)
{
    const Vector3 out = v.cross(dir);
    const double a = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                               static_cast<double>(v.z) * v.z);
    if (std::fabs(a) < 1e-9 || out.length() / a < 1e-9) return Vector3(0.0f, 0.0f, 0.0f);
    const double b = static_cast<double>(normal.x) * dir.x + static_cast<double>(normal.y) * dir.y +
                     static_cast<double>(normal.z) * dir.z;
    if (std::fabs(b) < 1e-9) return Vector3(0.0f, 0.0f, 0.0f);
    const double nv = static_cast<double>(normal.x) * v.x + static_cast<double>(normal.y) * v.y +
                      static_cast<double>(normal.z) * v.z;
    // k = (n . v) / (n . dir) makes n . (v - k dir) zero: v (1, 0, 0), normal (1, 1, 0) and dir
    // (0, -1, 0) give k = -1 and the result (1, -1, 0).
    const float k = static_cast<float>(nv / b);
    return v - dir * k;
}

void fitByXZ(Position& position, const Vector3& normal, float height)
{
    position.origin.y = height;
    const Vector3 down(0.0f, -1.0f, 0.0f);
    position.X = projectAlong(position.X, normal, down);
    position.Z = projectAlong(position.Z, normal, down);
}

void fitToSlope(Position& position, const Vector3& normal, float height, const Box3& box)
{
    position.origin.y = height;
    // A box 4 wide in x and 2 in z keeps Z, while equal extents keep X. Y becomes the normal less
    // its part along the kept axis, normalized, and a cross product gives the third axis.
    if (box.max.x - box.min.x > box.max.z - box.min.z)
    {
        const Vector3& z = position.Z;
        position.Y = (normal - z * z.dot(normal)).normalized();
        position.X = position.Y.cross(z);
    }
    else
    {
        const Vector3& x = position.X;
        position.Y = (normal - x * x.dot(normal)).normalized();
        position.Z = x.cross(position.Y);
    }
}

void applyPositioning(int mode, Position& position, const Vector3& normal, float height, const Box3& box)
{
    Position r = position;
    // s starts from a default Position and is turned by that heading. So for the first three modes
    // any earlier tilt and height are dropped, and only this heading and the origin's x and z
    // carry over.
    const float h = static_cast<float>(r.Z.heading());
    Position s;
    s.rotateY(h);
    s.origin = Vector3(r.origin.x, 0.0f, r.origin.z);
    switch (mode)
    {
    case positioningByNormal:
        r = s;
        tiltToNormal(r, normal, height, box);
        break;
    case positioningOnlyHeight:
        r = s;
        r.origin.y = height;
        break;
    case positioningByXZ:
        r = s;
        fitByXZ(r, normal, height);
        break;
    case positioningAddHeight:
        r.origin.y = r.origin.y + height;
        break;
    default:
        break;
    }
    position = r;
}
