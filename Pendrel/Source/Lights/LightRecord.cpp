// The initial light record and the limits the light setters apply.
#include "Pendrel/Include/Lights/LightRecord.h"

namespace Graphics::lightrecord
{
// Builds a white directional light aimed along +y from (0, -100, 0), with black ambient and a
// range of 1000. Only Attenuation0 comes from the caller. The spot cone values (Theta 0.5 inside
// Phi 0.6) are set in case the type is changed later.
D3DLIGHT8 initial(float attenuation0)
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Ambient = {0, 0, 0, 1};
    light.Position = {0, -100, 0};
    light.Direction = {0, 1, 0};
    light.Range = 1000;
    light.Falloff = 1;
    light.Attenuation0 = attenuation0;
    light.Attenuation1 = 0;
    light.Attenuation2 = 0;
    light.Theta = 0.5f;
    light.Phi = 0.6f;
    return light;
}

// Each channel is capped at 1 from above only, and alpha is forced to 1. For example, (1.5, 0.2,
// -0.3) gives (1, 0.2, -0.3, 1), so a negative channel passes through unchanged.
D3DCOLORVALUE color(const Vector3& c)
{
    auto limit = [](float v) { return v < 1.0f ? v : 1.0f; };
    return {limit(c.x), limit(c.y), limit(c.z), 1.0f};
}

// The three factors go through factor() one by one, while the range is stored exactly as given.
void setAttenuation(D3DLIGHT8& light, float a0, float a1, float a2, float range)
{
    light.Attenuation0 = factor(a0);
    light.Attenuation1 = factor(a1);
    light.Attenuation2 = factor(a2);
    light.Range = range;
}
} // namespace Graphics::lightrecord
