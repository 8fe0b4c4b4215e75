// Position: a placement stored as three axes and an origin, as scene and road files keep it.
#pragma once

#include "math/Matrix.h"
#include "math/Vector3.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>

struct Position
{
    Vector3 X;
    Vector3 Y;
    Vector3 Z;
    Vector3 origin;

    // The identity placement.
    constexpr Position() : X(1.0f, 0.0f, 0.0f), Y(0.0f, 1.0f, 0.0f), Z(0.0f, 0.0f, 1.0f), origin() {}
    constexpr Position(const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& o)
        : X(x), Y(y), Z(z), origin(o)
    {
    }
    Position(const Vector3 axes[3], const Vector3& o) : X(axes[0]), Y(axes[1]), Z(axes[2]), origin(o) {}
    explicit Position(const Matrix4d& m) { fromMatrix4d(m); }

    Position& setIdentity() { return *this = Position(); }
    void toMatrix4d(Matrix4d& m) const;
    Position& fromMatrix4d(const Matrix4d& m);
    Matrix4 toMatrix4() const { return Matrix4(X, Y, Z, origin); }

    // Local point to world: x*X + y*Y + z*Z + origin.
    Vector3 transform(const Vector3& p) const { return X * p.x + Y * p.y + Z * p.z + origin; }
    // The placement mapping p to this->transform(other.transform(p)), computed in double.
    Position multiply(const Position& other) const;
    // The inverse placement, computed in double; degenerate axes give the identity.
    Position inverse() const;
    bool isOrthonormal() const;

    // Turns about the placement's own axes, right-hand rule, radians.
    Position& rotateX(double angle);
    Position& rotateY(double angle);
    Position& rotateZ(double angle);
    Position& rotateYDegrees(double degrees);
    Position& scaleAxes(float f);
    Position& translate(const Vector3& v)
    {
        origin += v;
        return *this;
    }

    Position& orthonormalizeXY();
    Position& orthonormalizeYZ();
    Position& orthonormalizeZX();
    Position& straightenXY();
    Position& straightenYZ();
    Position& straightenZX();
    Position& balanceXY();
};
static_assert(sizeof(Position) == 48);
static_assert(offsetof(Position, X) == 0 && offsetof(Position, Y) == 12 && offsetof(Position, Z) == 24 &&
              offsetof(Position, origin) == 36);

inline constexpr Position identityPosition{};

// True when all twelve values (axes and origin) are finite: an infinite or NaN placement has no
// place in the world and no box that a search could meet.
inline bool isFinitePlacement(const Position& p)
{
    for (const Vector3* v : {&p.X, &p.Y, &p.Z, &p.origin})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return false;
    return true;
}
