// Quaternion algorithms: products, matrices, Euler angles, direction pairs and slerp.
#include "math/Quaternion.h"

#include "math/DirectionTurn.h"
#include "math/MathConstants.h"
#include "math/Matrix.h"

#include <cmath>

Quaternion& Quaternion::setAxisAngle(const Vector3& axis, float angle)
{
    // A unit axis (0, 0, 1) and angle pi give w = 0 and v = (0, 0, 1).
    w = mathf::cos(angle * 0.5f);
    v = axis.normalizedSafe() * mathf::sin(angle * 0.5f);
    return *this;
}

Quaternion Quaternion::operator*(const Quaternion& q) const
{
    // The cross term v x q.v makes the product depend on operand order.
    return make(w * q.w - v.dot(q.v), q.v * w + v * q.w + v.cross(q.v));
}

Quaternion Quaternion::multiplyConjugate(const Quaternion& q) const
{
    return make(w * q.w + v.dot(q.v), v * q.w - q.v * w - v.cross(q.v));
}

Quaternion& Quaternion::normalize()
{
    const float n = mathf::sqrt(v.dot(v) + w * w);
    // Near-zero norms are returned untouched rather than divided by.
    if (n < 1e-5f) return *this;
    w /= n;
    v *= 1.0f / n;
    return *this;
}

Quaternion Quaternion::normalized() const
{
    const float n = mathf::sqrt(v.dot(v) + w * w);
    if (n > 1e-5f) return make(w / n, v * (1.0f / n));
    return *this;
}

float Quaternion::angle() const
{
    // Within 1e-6 of ±1 the angle is taken as 0, so a full turn (w near -1) gives 0. Otherwise w =
    // -0.5 gives 4.19, which is folded to -2.09.
    if (w < -0.999999f || w > 0.999999f) return 0.0f;
    float theta = 2.0f * mathf::acos(w);
    if (theta > piF) theta -= 2.0f * piF;
    return theta;
}

Vector3 Quaternion::axis() const
{
    return v.normalizedSafe();
}

Quaternion& Quaternion::setAngle(float a)
{
    w = mathf::cos(a * 0.5f);
    // v keeps its direction at length sqrt(1 - w^2), so the norm stays 1, and v must be nonzero.
    // For example, pi/2 gives w and |v| both about 0.7071.
    v *= mathf::sqrt((1.0f - w * w) / v.dot(v));
    return *this;
}

Quaternion& Quaternion::setAxis(const Vector3& a)
{
    // Only the direction of a is used, and w is kept. w = 0.6 gives |v| = 0.8.
    v = a * mathf::sqrt((1.0f - w * w) / a.dot(a));
    return *this;
}

void quaternionToMatrix(float (*m)[4], const Vector3& v, float w)
{
    const float x = v.x, y = v.y, z = v.z;
    // Every term is quadratic, so q and -q give the same matrix.
    m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
    m[0][1] = 2.0f * x * y - 2.0f * w * z;
    m[0][2] = 2.0f * x * z + 2.0f * w * y;
    m[1][0] = 2.0f * x * y + 2.0f * w * z;
    m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
    m[1][2] = 2.0f * y * z - 2.0f * w * x;
    m[2][0] = 2.0f * x * z - 2.0f * w * y;
    m[2][1] = 2.0f * y * z + 2.0f * w * x;
    m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

void Quaternion::toMatrix(Matrix3x4& m) const
{
    // The scratch rows are zeroed, so the unwritten fourth column is defined.
    float rows[3][4] = {};
    quaternionToMatrix(rows, v, w);
    for (int i = 0; i < 3; ++i) m.rows[i] = {Vector3(rows[i][0], rows[i][1], rows[i][2]), 0.0f};
}

Quaternion& Quaternion::fromMatrix(const Matrix3x4& mat)
{
    const float m[3][3] = {{mat[0].x, mat[0].y, mat[0].z}, {mat[1].x, mat[1].y, mat[1].z}, {mat[2].x, mat[2].y, mat[2].z}};
    v.setZero();
    const float t = m[0][0] + m[1][1] + m[2][2];
    // The identity gives t = 3, e = 2, w = 1 and v = 0. This branch gives w of at least 0.5, so a
    // matrix built from -q returns q.
    if (t >= 0.0f)
    {
        const float e = mathf::sqrt(t + 1.0f);
        w = 0.5f * e;
        const float k = 0.5f / e;
        v.set((m[2][1] - m[1][2]) * k, (m[0][2] - m[2][0]) * k, (m[1][0] - m[0][1]) * k);
        return *this;
    }
    // The largest diagonal entry chooses the component taken from the square root, which keeps its
    // argument large. Ties go to the lower index.
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[1][1] && m[2][2] > m[0][0]) i = 2;
    if (i == 0)
    {
        const float f = mathf::sqrt(m[0][0] - (m[1][1] + m[2][2]) + 1.0f);
        const float k = 0.5f / f;
        v.set(0.5f * f, (m[0][1] + m[1][0]) * k, (m[2][0] + m[0][2]) * k);
        w = (m[2][1] - m[1][2]) * k;
    }
    else if (i == 1)
    {
        const float f = mathf::sqrt(m[1][1] - (m[0][0] + m[2][2]) + 1.0f);
        const float k = 0.5f / f;
        v.set((m[0][1] + m[1][0]) * k, 0.5f * f, (m[1][2] + m[2][1]) * k);
        w = (m[0][2] - m[2][0]) * k;
    }
    else
    {
        const float f = mathf::sqrt(m[2][2] - (m[0][0] + m[1][1]) + 1.0f);
        const float k = 0.5f / f;
        v.set((m[2][0] + m[0][2]) * k, (m[1][2] + m[2][1]) * k, 0.5f * f);
        w = (m[1][0] - m[0][1]) * k;
    }
    return *this;
}

Quaternion& Quaternion::fromEuler(float az, float ay, float ax)
{
    Quaternion qz, qy, qx;
    qz.set(mathf::cos(az * 0.5f), 0.0f, 0.0f, mathf::sin(az * 0.5f));
    qy.set(mathf::cos(ay * 0.5f), 0.0f, mathf::sin(ay * 0.5f), 0.0f);
    qx.set(mathf::cos(ax * 0.5f), mathf::sin(ax * 0.5f), 0.0f, 0.0f);
    // The turns do not commute, so the product order z, y, x matters.
    return *this = qz * qy * qx;
}

void Quaternion::toEuler(float& az, float& ay, float& ax) const
{
    const float x = v.x, y = v.y, z = v.z;
    // Because atan is used rather than atan2, az and ax come back within (-pi/2, pi/2), and ay
    // comes back within [-pi/2, pi/2].
    az = mathf::atan(2.0f * (x * y + z * w) / (x * x - y * y - z * z + w * w));
    ax = mathf::atan(2.0f * (y * z + x * w) / (-x * x - y * y + z * z + w * w));
    ay = mathf::asin(-2.0f * (x * z - y * w));
}

Quaternion& Quaternion::fromTo(const Vector3& from, const Vector3& to, bool normalizeFirst)
{
    Vector3 a = from, b = to;
    if (normalizeFirst)
    {
        a.normalize();
        b.normalize();
    }
    // Half-angle terms from the angle itself: derived from the cosine, as sqrt(1 - c^2), they
    // lose every digit near opposite directions and leave the quaternion far from unit.
    const DirectionTurn t = turnBetween(a, b);
    const double sinHalf = t.halfTurn ? 1.0 : std::sin(t.angle / 2.0);
    const double cosHalf = t.halfTurn ? 0.0 : std::cos(t.angle / 2.0);
    // The conjugate of (cos, axis sin): its matrix turns the row vector a onto b.
    w = static_cast<float>(cosHalf);
    v.set(static_cast<float>(-t.axis[0] * sinHalf), static_cast<float>(-t.axis[1] * sinHalf),
          static_cast<float>(-t.axis[2] * sinHalf));
    return *this;
}

Quaternion slerp(const Quaternion& q0, const Quaternion& q1, float t)
{
    double a[4] = {q0.w, q0.v.x, q0.v.y, q0.v.z};
    double b[4] = {q1.w, q1.v.x, q1.v.y, q1.v.z};
    double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // q and -q are the same rotation, so flipping b takes the shorter arc.
    if (d < 0.0)
    {
        for (double& x : b) x = -x;
        d = -d;
    }
    double k0, k1;
    // Near-parallel inputs, including a dot above 1 from rounding, use linear weights and avoid
    // acos and division by sin(theta). With d = 0 and t = 0.5, k0 = k1 = 0.7071.
    if (1.0 - d > 0.0001)
    {
        const double theta = std::acos(d);
        const double s = std::sin(theta);
        k0 = std::sin((1.0 - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    }
    else
    {
        k0 = 1.0 - t;
        k1 = t;
    }
    Quaternion r;
    r.set(static_cast<float>(k0 * a[0] + k1 * b[0]), static_cast<float>(k0 * a[1] + k1 * b[1]),
          static_cast<float>(k0 * a[2] + k1 * b[2]), static_cast<float>(k0 * a[3] + k1 * b[3]));
    return r;
}
