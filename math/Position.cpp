// Position products, inverses, turns and re-orthonormalisation.
#include "math/Position.h"

#include "math/MathConstants.h"

#include <cmath>

void Position::toMatrix4d(Matrix4d& m) const
{
    // Axes and origin become the four rows, with 0 0 0 1 in the last column.
    const Vector3* rows[4] = {&X, &Y, &Z, &origin};
    for (int i = 0; i < 4; ++i)
    {
        m.m[i][0] = rows[i]->x;
        m.m[i][1] = rows[i]->y;
        m.m[i][2] = rows[i]->z;
        m.m[i][3] = i == 3 ? 1.0 : 0.0;
    }
}

Position& Position::fromMatrix4d(const Matrix4d& m)
{
    Vector3* rows[4] = {&X, &Y, &Z, &origin};
    // The fourth column is ignored, and each entry is rounded to float.
    for (int i = 0; i < 4; ++i)
        rows[i]->set(static_cast<float>(m.m[i][0]), static_cast<float>(m.m[i][1]), static_cast<float>(m.m[i][2]));
    return *this;
}

Position Position::multiply(const Position& other) const
{
    // Local matrices instead of shared scratch ones keep this reentrant.
    Matrix4d a, b, r;
    toMatrix4d(a);
    other.toMatrix4d(b);
    Matrix4d::multiply(a, b, r);
    return Position(r);
}

Position Position::inverse() const
{
    Matrix4d a, r;
    toMatrix4d(a);
    a.inverse(r);
    return Position(r);
}

bool Position::isOrthonormal() const
{
    // An axis of length 1.0001 has a squared length of about 1.0002, which is outside the
    // tolerance, so it fails.
    const float tol = 1e-4f;
    if (mathf::fabs(X.lengthSquared() - 1.0f) > tol) return false;
    if (mathf::fabs(Y.lengthSquared() - 1.0f) > tol) return false;
    if (mathf::fabs(Z.lengthSquared() - 1.0f) > tol) return false;
    if (mathf::fabs(X.dot(Y)) > tol) return false;
    if (mathf::fabs(Y.dot(Z)) > tol) return false;
    if (mathf::fabs(Z.dot(X)) > tol) return false;
    return true;
}

namespace
{
// (c*a + s*b) per component in double, rounded once.
Vector3 combine(double c, const Vector3& a, double s, const Vector3& b)
{
    return Vector3(static_cast<float>(c * a.x + s * b.x), static_cast<float>(c * a.y + s * b.y),
                   static_cast<float>(c * a.z + s * b.z));
}
} // namespace

Position& Position::rotateX(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // Both new axes are built from the old ones before either is stored, since storing Y first
    // would corrupt Z. At pi/2, Y becomes Z and Z becomes -Y, while X and origin stay.
    const Vector3 y = combine(c, Y, s, Z);
    const Vector3 z = combine(c, Z, -s, Y);
    Y = y;
    Z = z;
    return *this;
}

Position& Position::rotateY(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // At pi/2, X becomes -Z and Z becomes X.
    const Vector3 x = combine(c, X, -s, Z);
    const Vector3 z = combine(c, Z, s, X);
    X = x;
    Z = z;
    return *this;
}

Position& Position::rotateZ(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const Vector3 x = combine(c, X, s, Y);
    const Vector3 y = combine(c, Y, -s, X);
    X = x;
    Y = y;
    return *this;
}

Position& Position::rotateYDegrees(double degrees)
{
    return rotateY(degrees * degToRadD);
}

Position& Position::scaleAxes(float f)
{
    // Only the axes are scaled; the origin is kept.
    X *= f;
    Y *= f;
    Z *= f;
    return *this;
}

namespace
{
// b made perpendicular to a (a unit), normalized; out = a x b.
void straighten(Vector3& a, Vector3& b, Vector3& out)
{
    // a must already be unit. b loses its component along a and is normalized, and the cyclic
    // cross product keeps the axes right-handed.
    b = (b - a * b.dot(a)).normalized();
    out = a.cross(b);
}
} // namespace

Position& Position::orthonormalizeXY()
{
    X = X.normalized();
    Y = Y.normalized();
    straighten(X, Y, Z);
    return *this;
}

Position& Position::orthonormalizeYZ()
{
    Y = Y.normalized();
    Z = Z.normalized();
    straighten(Y, Z, X);
    return *this;
}

Position& Position::orthonormalizeZX()
{
    Z = Z.normalized();
    X = X.normalized();
    straighten(Z, X, Y);
    return *this;
}

Position& Position::straightenXY()
{
    // X is used as it stands here, so it must already be unit.
    straighten(X, Y, Z);
    return *this;
}

Position& Position::straightenYZ()
{
    straighten(Y, Z, X);
    return *this;
}

Position& Position::straightenZX()
{
    straighten(Z, X, Y);
    return *this;
}

Position& Position::balanceXY()
{
    // The lengths are pushed toward 1 and the skew is split between the axes. a = 1.02 gives a
    // squared length of about 1.0001, and a = b = 1 with c = 0.02 gives k = 0.01 and X.Y of about
    // 2e-6. Zero axes divide by zero.
    const float a = X.dot(X), b = Y.dot(Y), c = X.dot(Y);
    const float k = c / (a + b);
    const Vector3 x = X * ((1.0f + a) / (2.0f * a)) - Y * k;
    const Vector3 y = Y * ((1.0f + b) / (2.0f * b)) - X * k;
    X = x;
    Y = y;
    Z = X.cross(Y);
    return *this;
}
