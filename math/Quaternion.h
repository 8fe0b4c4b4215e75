// Quaternion: w followed by the vector part; rotations, Euler angles and interpolation.
#pragma once

#include "math/Vector3.h"

#include <cstddef>

struct Matrix3x4;

struct Quaternion
{
    float w;
    Vector3 v;

    constexpr Quaternion() : w(1.0f), v() {}

    Quaternion& set(float w_, const Vector3& v_)
    {
        w = w_;
        v = v_;
        return *this;
    }
    Quaternion& set(float w_, float x, float y, float z)
    {
        w = w_;
        v.set(x, y, z);
        return *this;
    }
    Quaternion& setIdentity() { return set(1.0f, 0.0f, 0.0f, 0.0f); }
    // Rotation by angle (radians) about axis; the axis is made unit when longer than 1e-5.
    Quaternion& setAxisAngle(const Vector3& axis, float angle);

    Quaternion operator+(const Quaternion& q) const { return make(w + q.w, v + q.v); }
    Quaternion operator-(const Quaternion& q) const { return make(w - q.w, v - q.v); }
    Quaternion& operator+=(const Quaternion& q)
    {
        w += q.w;
        v += q.v;
        return *this;
    }
    Quaternion& operator-=(const Quaternion& q)
    {
        w -= q.w;
        v -= q.v;
        return *this;
    }
    Quaternion operator*(float f) const { return make(w * f, v * f); }
    Quaternion& operator*=(float f)
    {
        w *= f;
        v *= f;
        return *this;
    }
    Quaternion operator/(float f) const { return make(w / f, v * (1.0f / f)); }
    Quaternion& operator/=(float f)
    {
        w /= f;
        v *= 1.0f / f;
        return *this;
    }

    // Hamilton product.
    Quaternion operator*(const Quaternion& q) const;
    Quaternion& operator*=(const Quaternion& q) { return *this = *this * q; }
    // this * conjugate(q).
    Quaternion multiplyConjugate(const Quaternion& q) const;
    Quaternion& operator/=(const Quaternion& q) { return *this = multiplyConjugate(q); }
    Quaternion& conjugate()
    {
        v = -v;
        return *this;
    }
    Quaternion conjugated() const { return make(w, -v); }

    // Norms below 1e-5 are left as they are.
    Quaternion& normalize();
    Quaternion normalized() const;

    // Rotation angle in (-pi, pi]; 0 when |w| > 0.999999.
    float angle() const;
    Vector3 axis() const;
    Quaternion& setAngle(float angle);
    Quaternion& setAxis(const Vector3& axis);

    // Rotation rows; a row vector transformed by them turns by the conjugate of this quaternion.
    void toMatrix(Matrix3x4& m) const;
    Quaternion& fromMatrix(const Matrix3x4& m);
    // The product qz * qy * qx of the turns about z, y and x.
    Quaternion& fromEuler(float az, float ay, float ax);
    void toEuler(float& az, float& ay, float& ax) const;
    // The unit rotation whose matrix turns the row vector a onto b; directions opposite up to
    // rounding give an exact half turn (w 0) about an axis perpendicular to them.
    Quaternion& fromTo(const Vector3& a, const Vector3& b, bool normalizeFirst);

private:
    static Quaternion make(float w_, const Vector3& v_)
    {
        Quaternion q;
        q.w = w_;
        q.v = v_;
        return q;
    }
};
static_assert(sizeof(Quaternion) == 16);
static_assert(offsetof(Quaternion, w) == 0 && offsetof(Quaternion, v) == 4);

inline Quaternion operator*(float f, const Quaternion& q) { return q * f; }

// The rotation rows of the quaternion (w, v) written to the 3x3 part of rows of four floats.
void quaternionToMatrix(float (*rows)[4], const Vector3& v, float w);

// Spherical interpolation along the shorter arc; the result is not renormalised.
Quaternion slerp(const Quaternion& q0, const Quaternion& q1, float t);

inline constexpr Quaternion identityQuaternion{};
