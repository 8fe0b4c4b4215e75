// Vector3 operations that need the scalar functions.
#include "math/Vector3.h"

#include "math/MathConstants.h"
#include "math/Matrix.h"

#include <cmath>

float Vector3::length() const
{
    return mathf::sqrt(lengthSquared());
}

Vector3& Vector3::setLength(float wanted)
{
    const float l = length();
    // Without this guard a zero vector would give wanted / 0 = infinity, and then 0 * infinity =
    // NaN. With it the vector stays zero, so normalize() on a zero vector returns zero.
    if (l > 1e-5f) *this *= wanted / l;
    return *this;
}

Vector3& Vector3::normalizeUnguarded()
{
    const float l = length();
    // There is no guard here: a zero vector gives 0 / 0, so every component becomes NaN.
    x /= l;
    y /= l;
    z /= l;
    return *this;
}

Vector3 Vector3::normalized() const
{
    const float l = length();
    return Vector3(x / l, y / l, z / l);
}

Vector3 Vector3::normalizedSafe() const
{
    const float l = length();
    // This multiplies by the reciprocal where normalized() divides, so the two results can differ
    // in the last bit.
    if (l > 1e-5f) return *this * (1.0f / l);
    return *this;
}

Vector3 Vector3::rotateY(double angle) const
{
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    // A positive angle turns +z towards +x: (0, 0, 1) rotated by pi/2 gives (1, 0, 0), which
    // raises heading() by pi/2.
    return Vector3(x * c + z * s, y, z * c - x * s);
}

double Vector3::heading() const
{
    double h = std::atan2(static_cast<double>(x), static_cast<double>(z));
    // atan2 returns values in (-pi, pi], and a negative result is moved up by 2pi. For example,
    // (-1, 0, 0) gives -pi/2 + 2pi = 3pi/2.
    if (h < 0.0) h += 6.2831853072;
    return h;
}

Vector3& Vector3::rotateBy(const Matrix3x4& m)
{
    *this = m.transform(*this);
    return *this;
}

float distance(const Vector3& a, const Vector3& b)
{
    return (b - a).length();
}

float distanceSquared(const Vector3& a, const Vector3& b)
{
    return (b - a).lengthSquared();
}

float distanceXZ(const Vector3& a, const Vector3& b)
{
    return mathf::sqrt(distanceXZSquared(a, b));
}

float distanceXZSquared(const Vector3& a, const Vector3& b)
{
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    return dx * dx + dz * dz;
}

Vector3 directionTo(const Vector3& a, const Vector3& b)
{
    if (a.isSame(b)) return Vector3(1.0f, 0.0f, 0.0f);
    return (b - a).normalized();
}

bool nearlyEqual(const Vector3& a, const Vector3& b, float tol)
{
    // A NaN in either vector makes its comparison false, so the result is false.
    return mathf::fabs(a.x - b.x) <= tol && mathf::fabs(a.y - b.y) <= tol && mathf::fabs(a.z - b.z) <= tol;
}
