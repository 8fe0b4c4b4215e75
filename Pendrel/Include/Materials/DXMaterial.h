// Graphics::DXMaterial: what the Direct3D renderer and the projected-light passes ask of a material.
#pragma once

#include "Pendrel/Include/Materials/Material.h"

namespace Graphics
{
class DXMaterial : public Material
{
public:
    virtual bool AcceptsProjectedLights() { return true; }
    virtual Texture* GetBaseTexture() { return nullptr; }
    // Three floats (red, green, blue), null when the material has no colour.
    virtual const float* GetColor() { return nullptr; }
};
} // namespace Graphics
