// Physical functions for flight and sensor code: sound speed, air density, direction angles,
// and Akima interpolation in a table. Altitudes in metres.
#pragma once

#include "math/Vector3.h"

float speedOfSound(float altitude);
float airDensity(float altitude);
// Speed of sound (m/s) and density of the standard atmosphere; temperature (K) when not null.
void standardAtmosphere(float altitude, float& speed, float& density, float* temperature = nullptr);
// Horizontal direction angle from a to b in [0, 2pi): 0 along +x, pi/2 along -z.
float azimuth(const Vector3& a, const Vector3& b);
// Vertical direction angle from a to b; below the horizon it lies between 3pi/2 and 2pi.
float elevation(const Vector3& a, const Vector3& b);

// Returned by akimaInterpolate outside the table in mode 0.
constexpr float akimaOutOfRange = 123456.0f;
// Akima interpolation over n ascending abscissas. Outside the table mode 0 gives
// akimaOutOfRange, mode 1 the end value, mode 2 the end line, other modes extrapolate.
float akimaInterpolate(int n, const float* xs, const float* ys, float x, int mode);
