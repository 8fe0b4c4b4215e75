// Atmosphere models, direction angles and Akima interpolation.
#include "math/Physics.h"

#include "math/MathConstants.h"
#include "platform/win32/debug.h"

#include <cmath>
#include <vector>

float speedOfSound(float altitude)
{
    // Altitude becomes kilometres, and negative altitudes count as 0. Speed then falls by 4 per
    // kilometre, so 5000 m gives 340.4 - 20 = 320.4. Above 11.3 km it stays at 295.2, the value
    // the line reaches there, so the curve has no step.
    float k = altitude * 0.001f;
    if (k < 0.0f) k = 0.0f;
    if (k > 11.3f) return 295.2f;
    return 340.4f - 4.0f * k;
}

float airDensity(float altitude)
{
    // Density decays with a 10000 m scale and is held at 1.23 below sea level, so 10000 m gives
    // 1.23 * e^-1, about 0.4525.
    float e = altitude * 0.0001f;
    if (e < 0.0f) e = 0.0f;
    return 1.23f * mathf::exp(-e);
}

void standardAtmosphere(float altitude, float& speed, float& density, float* temperature)
{
    static const float knots[7] = {-2.0f, 10.5f, 11.2f, 11.5f, 24.5f, 25.16f, 25.5f};
    static const float jumps[7] = {0.00025f, -0.386248f, 1.2661f, -0.88011f, -0.170736f, 0.506547f, -0.33585f};
    const float a0 = 0.0033222269f, a1 = 7.08257e-5f, a2 = 3.04223e-6f;
    const float k = altitude * 0.001f;
    // u is measured from the first knot at -2 km. A is a quadratic in u, and B is 1000 times its
    // integral over u.
    const float u = k + 2.0f;
    float A = a0 + a1 * u + (a2 / 2.0f) * u * u;
    float B = 1000.0f * u * (a0 + a1 * u / 2.0f + a2 * u * u / 6.0f);
    // Each knot below k adds the cubic jumps[i] * v^3 to A and its matching integral term to B.
    // The knots ascend, so the first knot at or above k ends the loop.
    for (int i = 0; i < 7; ++i)
    {
        const float v = k - knots[i];
        if (v <= 0.0f) break;
        const float e = jumps[i] * v * v * v;
        A += 0.001f * e / 6.0f;
        B += e * v / 24.0f;
    }
    // r falls from 1 at k = 0 as altitude grows. T = r^2 / A is what the optional temperature
    // receives, unclamped.
    const float r = 6371.21f / (6371.21f + k);
    const float T = r * r / A;
    const float p = mathf::exp(-0.0341649f * B);
    float d = 301.19f / T * 0.15072f * p;
    // fabs keeps sqrt defined for any sign of T. Speed is held in [295, 340.4] and d in [0,
    // 0.12551] before the final scaling.
    float s = mathf::sqrt(mathf::fabs(T)) * 20.0463f;
    if (s < 295.0f) s = 295.0f;
    if (s > 340.4f) s = 340.4f;
    if (d < 0.0f) d = 0.0f;
    if (d > 0.12551f) d = 0.12551f;
    speed = s;
    density = d * 9.80665f;
    if (temperature) *temperature = T;
}

float azimuth(const Vector3& a, const Vector3& b)
{
    // Points on one vertical line have no horizontal direction, so 0 is returned. Only the x and z
    // offsets count.
    if (a.x == b.x && a.z == b.z) return 0.0f;
    Vector3 v(b.x - a.x, 0.0f, b.z - a.z);
    v = v.normalized();
    // An offset along +z gives atan2(-1, 0) = -pi/2, which is wrapped to 3pi/2.
    const float r = mathf::atan2(-v.z, v.x);
    if (r < 0.0f) return static_cast<float>(r + twoPiD);
    return r;
}

float elevation(const Vector3& a, const Vector3& b)
{
    const Vector3 d = directionTo(a, b);
    // The rise is measured against the horizontal length, so an angle of -0.1 below the horizon
    // comes back as 2pi - 0.1.
    const float r = mathf::atan2(d.y, mathf::sqrt(d.x * d.x + d.z * d.z));
    if (r < 0.0f) return static_cast<float>(r + twoPiD);
    return r;
}

namespace
{
// Slopes m_j for j = -1 .. n+1, with the missing ones extrapolated linearly.
class AkimaSlopes
{
public:
    // at(j) for j in 1..n-1 is the slope from xs[j-1] to xs[j]. The two slopes beyond each end
    // continue those slopes linearly, which needs n >= 3.
    AkimaSlopes(int n, const float* xs, const float* ys) : values(static_cast<size_t>(n) + 3)
    {
        for (int j = 1; j <= n - 1; ++j)
            at(j) = (static_cast<double>(ys[j]) - ys[j - 1]) / (static_cast<double>(xs[j]) - xs[j - 1]);
        at(0) = 2.0 * at(1) - at(2);
        at(-1) = 2.0 * at(0) - at(1);
        at(n) = 2.0 * at(n - 1) - at(n - 2);
        at(n + 1) = 2.0 * at(n) - at(n - 1);
    }
    double& at(int j) { return values[static_cast<size_t>(j + 1)]; }

    // Tangent at the point between intervals j and j+1.
    double tangent(int j)
    {
        // With slopes 0, 0, 1, 2 at j-1..j+2, wr = 1 and wl = 0, so the tangent is 0 and a flat
        // run stays flat.
        const double wr = std::fabs(at(j + 2) - at(j + 1));
        const double wl = std::fabs(at(j) - at(j - 1));
        if (wr + wl == 0.0) return (at(j) + at(j + 1)) / 2.0;
        return (at(j) * wr + at(j + 1) * wl) / (wr + wl);
    }

private:
    std::vector<double> values;
};

// The cubic has slope b at start and slope a at start + length. At s = length it reaches
// startValue + slope * length.
double hermite(double x, double start, double startValue, double length, double slope, double b, double a)
{
    const double s = x - start;
    return startValue + b * s + ((3.0 * slope - 2.0 * b - a) / length) * s * s +
           ((a + b - 2.0 * slope) / (length * length)) * s * s * s;
}
} // namespace

float akimaInterpolate(int n, const float* xs, const float* ys, float x, int mode)
{
    // On the failing branch, a one-point table gives ys[0] for any x, and anything else gives
    // akimaOutOfRange.
    if (!DEBUG_CHECK(n >= 2 && xs != nullptr && ys != nullptr))
    {
        if (n == 1 && xs && ys) return ys[0];
        return akimaOutOfRange;
    }
    if ((x < xs[0] || x > xs[n - 1]) && mode == 0) return akimaOutOfRange;
    const auto line = [&](int i) {
        return static_cast<float>(ys[i] + (static_cast<double>(ys[i + 1]) - ys[i]) * (static_cast<double>(x) - xs[i]) /
                                              (static_cast<double>(xs[i + 1]) - xs[i]));
    };
    if (n == 2) return line(0);

    // i becomes the first knot with xs[i] >= x: 0 left of the table, n right of it. x equal to
    // xs[0] uses the first interval, where s = 0 gives ys[0].
    int i = 0;
    while (i < n && !(xs[i] >= x)) ++i;
    if (x == xs[0]) i = 1;
    // An exact hit on a knot is its ordinate.
    if (i < n && x == xs[i]) return ys[i];

    AkimaSlopes m(n, xs, ys);
    if (i == 0)
    {
        if (mode == 1) return ys[0];
        if (mode == 2) return line(0);
        // The curve runs over a virtual interval of width F ending at xs[0] with value ys[0] and
        // slope tangent(0), so both value and slope join the first interval.
        const double A = static_cast<double>(xs[1]) - xs[0];
        const double F = static_cast<double>(xs[2]) - xs[1];
        const double startTangent = (m.at(0) + m.at(-1) - F * (A - F) * (m.at(1) - m.at(2)) / ((A + F) * (A + F))) / 2.0;
        return static_cast<float>(
            hermite(x, xs[0] - F, ys[0] - F * m.at(0), F, m.at(0), startTangent, m.tangent(0)));
    }
    if (i == n)
    {
        if (mode == 1) return ys[n - 1];
        if (mode == 2) return line(n - 2);
        // The curve starts at xs[n-1] with value ys[n-1] and tangent(n-1), matching the last
        // interval's end, and then runs over width F.
        const double A = static_cast<double>(xs[n - 1]) - xs[n - 2];
        const double F = static_cast<double>(xs[n - 2]) - xs[n - 3];
        const double endTangent =
            (m.at(n) + m.at(n + 1) - F * (F - A) * (m.at(n - 2) - m.at(n - 1)) / ((A + F) * (A + F))) / 2.0;
        return static_cast<float>(hermite(x, xs[n - 1], ys[n - 1], F, m.at(n), m.tangent(n - 1), endTangent));
    }
    // For xs = {0, 1, 2, 3} and x = 1.5, c = 2 and the cubic spans [1, 2] with the tangents at
    // knots 1 and 2.
    const int c = i;
    return static_cast<float>(hermite(x, xs[c - 1], ys[c - 1], static_cast<double>(xs[c]) - xs[c - 1], m.at(c),
                                      m.tangent(c - 1), m.tangent(c)));
}
