// Turn between two directions.
#include "math/DirectionTurn.h"

#include <cmath>
#include <numbers>

namespace
{
// Float directions carry a relative rounding of about 2^-24 per component; closer to opposite
// than this their difference from a half turn is not resolved.
constexpr double oppositeBand = 0x1p-23;

// A unit vector perpendicular to a (not zero): a crossed with the world axis least along it.
void perpendicularTo(const Vector3& a, double out[3])
{
    const double x = a.x, y = a.y, z = a.z;
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    double e[3] = {0.0, 0.0, 1.0};
    if (ax <= ay && ax <= az)
        e[0] = 1.0, e[2] = 0.0;
    else if (ay <= az)
        e[1] = 1.0, e[2] = 0.0;
    const double c[3] = {y * e[2] - z * e[1], z * e[0] - x * e[2], x * e[1] - y * e[0]};
    const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int i = 0; i < 3; ++i) out[i] = c[i] / l;
}
} // namespace

DirectionTurn turnBetween(const Vector3& a, const Vector3& b)
{
    const double ax = a.x, ay = a.y, az = a.z;
    const double bx = b.x, by = b.y, bz = b.z;
    const double c[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    const double dot = ax * bx + ay * by + az * bz;
    const double s = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);

    // A zero direction meets a negative zero in the dot product (a with -0 * b): atan2(0, -0) is pi,
    // and it must be no turn.
    DirectionTurn t{{1.0, 0.0, 0.0}, std::atan2(s, dot == 0.0 ? 0.0 : dot), false};
    if (s > 0.0)
    {
        for (int i = 0; i < 3; ++i) t.axis[i] = c[i] / s;
    }
    else if (dot < 0.0)
    {
        perpendicularTo(a, t.axis);
    }
    if (dot < 0.0 && std::atan2(s, -dot) <= oppositeBand)
    {
        t.angle = std::numbers::pi;
        t.halfTurn = true;
    }
    return t;
}
