// The sun's astronomy (direction from date, time and place) and the clear-sky colour model.
#include "Pendrel/Include/Lights/Sun.h"

#include "math/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace Graphics
{
namespace
{
constexpr float pi = 3.14159274f;
constexpr float twoPi = 2.0f * pi;
const float degree = pi / 180.0f;
// The turbidity is fixed, so every sky coefficient below depends only on the sun and view angles
// and on the altitude.
constexpr float turbidity = 2.0f;

// Into [0, 2pi] by one turn at most.
float wrapOnce(float angle)
{
    // Only one turn is added or removed, so 13 becomes about 6.72, which is still above 2pi.
    if (angle > twoPi) return angle - twoPi;
    if (angle < 0.0f) return angle + twoPi;
    return angle;
}

float cutToFiveDecimals(float v)
{
    // Truncates toward zero at five decimals. For example, 1.234567 gives 1.23456, and -1.234567
    // gives -1.23456.
    const double scaled = static_cast<double>(v) * 100000.0;
    // Values past the integer range stay as they are rather than overflow the conversion.
    if (!(std::fabs(scaled) < 2147483647.0)) return v;
    return static_cast<float>(static_cast<int32_t>(scaled)) / 100000.0f;
}

// exp2(ln 2 * x) is e^x, truncated. Results below 0.00001 become exactly 0; for example, e^-12 is
// about 6.1e-6, which truncates to 0.
float quantisedExp(float exponent) { return cutToFiveDecimals(static_cast<float>(std::exp2(0.6931472f * exponent))); }

struct Coefficients
{
    float a, b, c, d, e;
};
} // namespace

// Argument 0 is the time of day in seconds and argument 1 is the day, truncated toward zero; a
// non-finite or out-of-range day becomes 0. Arguments 2 and 3 are latitude and longitude,
// converted from degrees to radians.
void Sun::ReadArguments()
{
    timeOfDay_ = arguments_.at(0);
    const float day = arguments_.at(1);
    dayOfYear_ = std::isfinite(day) && std::fabs(day) < 2147483647.0f ? static_cast<int32_t>(day) : 0;
    latitude_ = arguments_.at(2) * degree;
    longitude_ = arguments_.at(3) * degree;
}

// yearAngle counts days from day 81, wrapped to within one year. Day 81 gives 0, and day 0 gives
// 284 days, which is 284 * 2pi / 365.
void Sun::GetDeclination(float& declination, float& yearAngle) const
{
    const float day = static_cast<float>(dayOfYear_);
    declination = 0.4089888f * mathf::sin(day * twoPi / 365.2564f - 1.37616977f);
    float sinceEquinox = static_cast<float>(dayOfYear_ - 81);
    if (sinceEquinox < 0.0f) sinceEquinox += 365.0f;
    yearAngle = sinceEquinox * twoPi / 365.0f;
}

// This converts timeOfDay_ from seconds to radians in place, so it must follow a fresh
// ReadArguments each time; a second call would convert again. For example, 43200 s becomes pi.
float Sun::GetTimeAngle()
{
    float t = static_cast<float>(dayOfYear_ + 101);
    if (t > 365.0f) t -= 365.0f;
    timeOfDay_ = timeOfDay_ * twoPi / 86400.0f;
    return wrapOnce(t * twoPi / 365.0f + timeOfDay_ + longitude_);
}

// Call this after ReadArguments, GetDeclination and GetTimeAngle. cosTheta is the cosine of the
// zenith angle and becomes y. Within 0.001 rad of the zenith, sin(theta) is too small to divide
// by, so the azimuth stays 0. The result is always unit length because x and z share the factor s
// = sin(theta).
Vector3 Sun::GetDirection(float timeAngle, float declination, float yearAngle) const
{
    const float h = wrapOnce(timeAngle - yearAngle);
    const float cosH = mathf::cos(h), sinH = mathf::sin(h);
    const float cosD = mathf::cos(declination), sinD = mathf::sin(declination);
    const float cosL = mathf::cos(latitude_), sinL = mathf::sin(latitude_);
    // Rounding may carry the cosine just past 1 at the zenith.
    const float cosTheta = std::clamp(cosH * cosD * cosL + sinD * sinL, -1.0f, 1.0f);
    const float theta = mathf::acos(cosTheta);
    const float s = mathf::sin(theta);
    float azimuth = 0.0f;
    if (!(theta < 0.001f))
    {
        const float p = std::clamp(sinH * cosD / s, -1.0f, 1.0f);
        const float q = std::clamp((cosH * sinL * cosD - cosL * sinD) / s, -1.0f, 1.0f);
        azimuth = mathf::atan2(p, q);
    }
    const float v = wrapOnce(pi - azimuth);
    return Vector3(mathf::cos(v) * s, cosTheta, -mathf::sin(v) * s);
}

// The Perez distribution (1 + a e^(b/f)) (1 + c e^(d gamma) + e cos^2 gamma).
float perezExp(float a, float b, float c, float d, float e, float f, float gamma)
{
    const float cg = mathf::cos(gamma);
    return (1.0f + a * mathf::exp(b / f)) * (1.0f + c * mathf::exp(d * gamma) + e * cg * cg);
}

// The same distribution, but built from the five-decimal exponentials.
float perezQuantised(float a, float b, float c, float d, float e, float f, float gamma)
{
    const float cg = mathf::cos(gamma);
    return (1.0f + a * quantisedExp(b / f)) * (1.0f + c * quantisedExp(d * gamma) + e * cg * cg);
}

// The result is written into color and also returned. A view below the horizon is flattened onto
// it. For a sun below the horizon, thetaS stays at pi/2 and k fades the zenith luminance to 0 at
// s.y = -0.25; for example, s.y = -0.1 gives k = 0.6.
Vector3 skyColor(Vector3& color, const Vector3& view, const Vector3& sun, float altitude)
{
    const float T = turbidity;
    const Vector3 s = sun.normalizedSafe();
    Vector3 v = view;
    if (v.y < 0.0f) v.y = 0.0f;
    v = v.normalizedSafe();

    const float g = mathf::sqrt(s.x * s.x + s.z * s.z);
    float thetaS = 1.5707964f;
    float k = 1.0f;
    if (s.y < 0.0f)
        k = std::max(4.0f * s.y + 1.0f, 0.0f);
    else
        thetaS = mathf::acos(std::min(s.y, 1.0f));

    const float chi = (4.0f / 9.0f - T / 120.0f) * (pi - 2.0f * thetaS);
    const float yz = (4.0453f * T - 4.9710f) * mathf::tan(chi) - 0.2155f * T + 2.4192f;

    // The altitude is capped at 35000, so r is at most 0.7. At 25000, r is 0.5 and the fade is
    // 0.125.
    const float h = std::min(altitude, 35000.0f);
    const float r = h / 50000.0f;
    const float yc = std::min(yz * k * 0.095f, 0.49f);
    const float fade = (1.0f - r) * (1.0f - r) * (1.0f - r);
    const float zenith = yc * fade > 0.0f ? yc * fade : 0.0f;

    const Coefficients lum{((static_cast<float>(std::log1p(static_cast<double>(r))) * 2.51f + 1.0f) -
                            static_cast<float>(std::pow(static_cast<double>(r), 2.21))) *
                               -0.55f,
                           -0.121f / ((r + 1.0f) * (r + 1.0f)), 1.7f, -22.0f, 0.1f};
    const Coefficients cx{(-0.0193f * T - 0.2592f) * 0.82f, (-0.0665f * T + 0.0008f) * 1.5f, -0.0004f * T + 0.2125f,
                          -0.0641f * T - 0.8989f, -0.0033f * T + 0.0452f};
    const Coefficients cy{-0.0167f * (0.92f * T) - 0.2608f, (-0.0950f * T + 0.0092f) * 1.2f, -0.0079f * T + 0.2102f,
                          -0.0441f * T - 1.6537f, -0.0109f * T + 0.0529f};

    const float T2 = T * T;
    const float t1 = thetaS, t2 = thetaS * thetaS, t3 = t2 * thetaS;
    const float xz = (1.0f - 0.08f * g * g) *
                     ((0.00166f * T2 - 0.02903f * T + 0.11693f) * t3 + (-0.00375f * T2 + 0.06377f * T - 0.21196f) * t2 +
                      (0.00209f * T2 - 0.03202f * T + 0.06052f) * t1 + (0.0f * T2 + 0.00394f * T + 0.25886f));
    const float yzc = (1.0f - 0.28f * g * g) *
                      ((0.00275f * T2 - 0.04214f * T + 0.15346f) * t3 + (-0.00610f * T2 + 0.08970f * T - 0.26756f) * t2 +
                       (0.00317f * T2 - 0.04153f * T + 0.06670f) * t1 + (0.0f * T2 + 0.00516f * T + 0.26688f));

    auto perez = [](const Coefficients& c, float f, float gamma) { return perezExp(c.a, c.b, c.c, c.d, c.e, f, gamma); };
    auto quantised = [](const Coefficients& c, float f, float gamma) {
        return perezQuantised(c.a, c.b, c.c, c.d, c.e, f, gamma);
    };
    // Dividing by the distribution at the zenith view (f = cos 0 = 1, gamma = thetaS) makes a view
    // straight up reproduce the zenith values. The denominators use exact exponentials, while the
    // view terms use the truncated ones.
    const float ratioY = zenith / perez(lum, 1.0f, thetaS);
    const float ratioX = xz / perez(cx, 1.0f, thetaS);
    const float ratioYc = yzc / perez(cy, 1.0f, thetaS);

    const float cosGamma = v.dot(s);
    // gamma is the angle between the view and the sun, clamped at both ends so acos never sees a
    // value outside [-1, 1].
    const float gamma = cosGamma >= 1.0f ? 0.0f : cosGamma <= -1.0f ? pi : mathf::acos(cosGamma);

    const float Y = quantised(lum, 0.3f * v.y, 0.3f * gamma) * ratioY;
    const float x = quantised(cx, v.y, gamma) * ratioX;
    const float y = quantised(cy, v.y, gamma) * ratioYc;
    // Converts xyY to XYZ. The next step converts XYZ to linear RGB, capping each channel at 1
    // from above only.
    const float X = x / y * Y;
    const float Z = (1.0f - x - y) / y * Y;

    color.set(std::min(3.240479f * X - 1.53715f * Y - 0.498535f * Z, 1.0f),
              std::min(-0.969256f * X + 1.875992f * Y + 0.0415556f * Z, 1.0f),
              std::min(0.055648f * X - 0.204043f * Y + 1.057311f * Z, 1.0f));
    return color;
}
} // namespace Graphics
