// Scalar helpers and the degree, radian and grid constants shared by the math code.
#pragma once

#include <cmath>

// The float forms of the run-time math functions widen to double, call the double function and
// round the result once, so float results do not depend on the library's float variants.
namespace mathf
{
inline float fabs(float x) { return static_cast<float>(std::fabs(static_cast<double>(x))); }
inline float sqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline float floor(float x) { return static_cast<float>(std::floor(static_cast<double>(x))); }
inline float sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float tan(float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }
inline float atan(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }
inline float asin(float x) { return static_cast<float>(std::asin(static_cast<double>(x))); }
inline float acos(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
inline float atan2(float y, float x)
{
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
inline float exp(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
} // namespace mathf

// All angle factors derive from the float value of pi, not from the exact pi.
constexpr float piF = 3.1415927f;
constexpr float degToRad = static_cast<float>(static_cast<double>(piF) / 180.0);
constexpr float radToDeg = static_cast<float>(180.0 / static_cast<double>(piF));
constexpr double twoPiD = 2.0 * static_cast<double>(piF);
constexpr double halfPiD = static_cast<double>(piF) / 2.0;
constexpr double degToRadD = static_cast<double>(piF) / 180.0;
constexpr double radToDegD = 180.0 / static_cast<double>(piF);
constexpr float piOver16 = static_cast<float>(static_cast<double>(piF) / 16.0);

// Terrain grid: level-0 squares of 10000 units, the coarser cell of 20000 units.
constexpr float gridHalfSquare = 5000.0f;
constexpr float gridOriginX = -100000.0f;
constexpr float gridOriginZ = -160000.0f;
constexpr double gridInvBlock = 1.0 / 20000.0;
constexpr double gridHalfBlock = 10000.0;
// Taken in single precision, as the grid's float constants are.
constexpr double gridInvSquare = static_cast<double>(1.0f / 10000.0f);
constexpr double gridHalfSquareD = 5000.0;
