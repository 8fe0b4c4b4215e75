// Graphics::PixFogLookupCube: a cube whose green holds |n.y| of each direction, never below 0.1,
// for per-pixel fog.
#pragma once

#include "Pendrel/Include/Lookups/DXLookupCube.h"

namespace Graphics
{
class PixFogLookupCube : public DXLookupCube
{
public:
    PixFogLookupCube();

    const std::string& GetClassName() const override;
    void FillTexel(unsigned x, unsigned y, unsigned z, BYTE* texel) override;

protected:
    const char* CreateFailureText() const override { return "PixFogLookupCube: failed to create Cube Texture"; }
};

Resource* createPixFogLookupCube();
} // namespace Graphics
