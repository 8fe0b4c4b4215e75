// The Direct3D light record shared by the lights: its initial values and the setters' limits.
#pragma once

#include "math/Vector3.h"
#include "platform/d3d8/d3d8.h"

namespace Graphics::lightrecord
{
// Directional, white diffuse and specular, black ambient, at (0, -100, 0) looking up; range 1000;
// attenuation (a0, 0, 0).
D3DLIGHT8 initial(float attenuation0);
// Each component kept below 1, else 1 (NaN too); no lower bound; alpha 1.
D3DCOLORVALUE color(const Vector3& c);
inline Vector3 rgb(const D3DCOLORVALUE& c) { return Vector3(c.r, c.g, c.b); }
// A factor above 0, else 0 (NaN too).
inline float factor(float a) { return a > 0.0f ? a : 0.0f; }
void setAttenuation(D3DLIGHT8& light, float a0, float a1, float a2, float range);
} // namespace Graphics::lightrecord
