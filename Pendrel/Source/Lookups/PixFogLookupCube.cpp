// Graphics::PixFogLookupCube: the per-pixel fog texel function.
#include "Pendrel/Include/Lookups/PixFogLookupCube.h"

#include <cmath>

namespace Graphics
{
PixFogLookupCube::PixFogLookupCube() = default;

const std::string& PixFogLookupCube::GetClassName() const
{
    static const std::string name = "PixFogLookupCube";
    return name;
}

void PixFogLookupCube::FillTexel(unsigned x, unsigned y, unsigned z, BYTE* texel)
{
    // The centre stays at 64 whatever the edge: the shaders expect the 128 cube.
    constexpr int centre = 64;
    const float dx = static_cast<float>(static_cast<int>(x) - centre);
    const float dy = static_cast<float>(static_cast<int>(y) - centre);
    const float dz = static_cast<float>(static_cast<int>(z) - centre);
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    float v = length > 0.0f ? std::fabs(dy / length) : 0.0f;
    if (v < 0.1f) v = 0.1f;
    texel[0] = 255;
    texel[1] = static_cast<BYTE>(v * 255.0f);
    texel[2] = 0;
    texel[3] = 255;
}

Resource* createPixFogLookupCube()
{
    return new PixFogLookupCube;
}
} // namespace Graphics
