// Vector3: the three-float value type of every point, direction and normal (y is height).
#pragma once

#include <cstddef>

struct Matrix3x4;

struct Vector3
{
    float x;
    float y;
    float z;

    constexpr Vector3() : x(0.0f), y(0.0f), z(0.0f) {}
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    Vector3& set(float x_, float y_, float z_)
    {
        x = x_;
        y = y_;
        z = z_;
        return *this;
    }
    Vector3& setZero() { return set(0.0f, 0.0f, 0.0f); }
    float* data() { return &x; }
    const float* data() const { return &x; }

    Vector3 operator+(const Vector3& o) const { return Vector3(x + o.x, y + o.y, z + o.z); }
    Vector3 operator-(const Vector3& o) const { return Vector3(x - o.x, y - o.y, z - o.z); }
    Vector3 operator-() const { return Vector3(-x, -y, -z); }
    Vector3& operator+=(const Vector3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vector3& operator-=(const Vector3& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vector3 operator*(float f) const { return Vector3(x * f, y * f, z * f); }
    Vector3& operator*=(float f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // Multiplies by the reciprocal rounded to float; no guard for f = 0.
    Vector3 operator/(float f) const
    {
        const float r = 1.0f / f;
        return Vector3(x * r, y * r, z * r);
    }
    // The exact form of the division: each component divided by f; no guard.
    Vector3 divided(float f) const { return Vector3(x / f, y / f, z / f); }
    Vector3& operator/=(float f)
    {
        const float r = 1.0f / f;
        return *this *= r;
    }

    float dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3 cross(const Vector3& o) const
    {
        return Vector3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    float lengthSquared() const { return x * x + y * y + z * z; }
    float length() const;

    // Scales to the wanted length; a vector of length 1e-5 or less is left unchanged.
    Vector3& setLength(float wanted);
    Vector3& normalize() { return setLength(1.0f); }
    Vector3& normalizeUnguarded();
    Vector3 normalized() const;
    Vector3 normalizedSafe() const;

    // Exact equality through the length of the difference.
    bool isSame(const Vector3& o) const { return (*this - o).length() <= 0.0f; }
    bool anyLess(const Vector3& o) const { return x < o.x || y < o.y || z < o.z; }
    bool anyGreater(const Vector3& o) const { return x > o.x || y > o.y || z > o.z; }

    Vector3 rotateY(double angle) const;
    // Heading about y in [0, 2pi), 0 along +z.
    double heading() const;
    // Replaces the vector by its image under the rotation rows of m (row vector times matrix).
    Vector3& rotateBy(const Matrix3x4& m);
};
static_assert(sizeof(Vector3) == 12);
static_assert(offsetof(Vector3, x) == 0 && offsetof(Vector3, y) == 4 && offsetof(Vector3, z) == 8);

inline Vector3 operator*(float f, const Vector3& v) { return v * f; }

float distance(const Vector3& a, const Vector3& b);
float distanceSquared(const Vector3& a, const Vector3& b);
float distanceXZ(const Vector3& a, const Vector3& b);
float distanceXZSquared(const Vector3& a, const Vector3& b);
// Unit direction from a to b; (1, 0, 0) when the points are the same.
Vector3 directionTo(const Vector3& a, const Vector3& b);
// Every component within tol (inclusive).
bool nearlyEqual(const Vector3& a, const Vector3& b, float tol);
inline Vector3 zeroVector() { return Vector3(); }
