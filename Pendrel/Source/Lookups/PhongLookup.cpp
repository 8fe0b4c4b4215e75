// Graphics::PhongLookup: the specular-power texel function.
#include "Pendrel/Include/Lookups/PhongLookup.h"

#include <algorithm>
#include <cmath>

namespace Graphics
{
PhongLookup::PhongLookup()
{
    // The alpha channel carries the specular power.
    hasAlpha_ = true;
}

const std::string& PhongLookup::GetClassName() const
{
    static const std::string name = "PhongLookup";
    return name;
}

// g is the y component of the unit vector from the cube's centre, and only the lower half (g < 0)
// gets a power. Straight down (g = -1) gives 256, which is capped to 255. With g = -0.5 and
// exponent 2, the value is 64. The centre itself gets 0. In A8R8G8B8 byte order (blue, green, red,
// alpha), each texel is full red with the power in alpha.
void PhongLookup::FillTexel(unsigned x, unsigned y, unsigned z, BYTE* texel)
{
    // Signed: the points below the centre give negative components.
    const int h = static_cast<int>(edgeLength_ >> 1);
    const float dx = static_cast<float>(static_cast<int>(x) - h);
    const float dy = static_cast<float>(static_cast<int>(y) - h);
    const float dz = static_cast<float>(static_cast<int>(z) - h);
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float g = length > 0.0f ? dy / length : 0.0f;
    BYTE value = 0;
    if (g < 0.0f) value = static_cast<BYTE>(std::min(255.0f, std::pow(-g, exponent_) * 256.0f));
    texel[0] = 0;
    texel[1] = 0;
    texel[2] = 255;
    texel[3] = value;
}

Resource* createPhongLookup()
{
    return new PhongLookup;
}
} // namespace Graphics
