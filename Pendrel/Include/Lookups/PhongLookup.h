// Graphics::PhongLookup: a cube whose alpha holds the specular power of each direction's
// downward component, pow(-n.y, exponent).
#pragma once

#include "Pendrel/Include/Lookups/DXLookupCube.h"

namespace Graphics
{
class PhongLookup : public DXLookupCube
{
public:
    PhongLookup();

    const std::string& GetClassName() const override;
    void FillTexel(unsigned x, unsigned y, unsigned z, BYTE* texel) override;
    // Takes effect at the next load.
    void SetExponent(float exponent) { exponent_ = exponent; }
    float GetExponent() const { return exponent_; }

protected:
    const char* CreateFailureText() const override { return "PhongLookup: failed to create Cube Texture"; }

private:
    float exponent_ = 128.0f;
};

Resource* createPhongLookup();
} // namespace Graphics
