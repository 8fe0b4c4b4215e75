// Graphics::DXMaterial: what the Direct3D renderer and the projected-light passes ask of a material.
#pragma once

#include "Pendrel/Include/Materials/Material.h"

namespace Graphics
{
class DXMaterial : public Material
{
public:
    // Answered by GetMaterialTexture: a material that also carries a description keeps the
    // description's own GetTexture (its texture list) apart from this one.
    Texture* GetTexture(int index) final { return GetMaterialTexture(index); }
    virtual Texture* GetMaterialTexture(int index) = 0;
    virtual bool AcceptsProjectedLights() { return true; }
    virtual Texture* GetBaseTexture() { return nullptr; }
    // Three floats (red, green, blue), null when the material has no colour.
    virtual const float* GetColor() { return nullptr; }
};
} // namespace Graphics
