// Plane constructions and the plane-box test.
#include "math/Plane.h"

#include "math/Matrix.h"

Plane& Plane::set(float a, float b, float c, float d_)
{
    normal.set(a, b, c);
    d = d_;
    return normalize();
}

Plane Plane::throughPoint(const Vector3& point, const Vector3& direction)
{
    // d = -direction.point puts the point at distance 0, and normalization keeps it there.
    return Plane(direction.x, direction.y, direction.z, -direction.dot(point));
}

Plane Plane::fromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    // Collinear points give a zero cross product and hence a zero normal.
    const Vector3 n = (p1 - p0).cross(p2 - p0);
    return Plane(n.x, n.y, n.z, -n.dot(p0));
}

Plane& Plane::normalize()
{
    // d is scaled with the normal, so distance() keeps its sign and becomes a true distance.
    const float r = 1.0f / normal.length();
    normal *= r;
    d *= r;
    return *this;
}

Plane Plane::toLocal(const Matrix4& m) const
{
    Plane p;
    p.normal.set(normal.dot(m.rot[0]), normal.dot(m.rot[1]), normal.dot(m.rot[2]));
    p.d = d + normal.dot(m.translation);
    return p;
}

ClipResult Plane::testBox(float x0, float y0, float z0, float x1, float y1, float z1) const
{
    const float nx = normal.x, ny = normal.y, nz = normal.z;
    // For normal (1,0,0), d = -5 and x in [0, 3], nearD is -5 and farD is -2, so the box is
    // inside.
    const float nearD = d + nx * (nx > 0.0f ? x0 : x1) + ny * (ny > 0.0f ? y0 : y1) + nz * (nz > 0.0f ? z0 : z1);
    if (nearD > 0.0f) return clipOutside;
    const float farD = d + nx * (nx > 0.0f ? x1 : x0) + ny * (ny > 0.0f ? y1 : y0) + nz * (nz > 0.0f ? z1 : z0);
    if (farD < 0.0f) return clipInside;
    return clipIntersect;
}
