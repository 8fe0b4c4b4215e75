// Graphics::DXFlatShadowMaterial: darkens what is drawn, once per pixel through the stencil.
#pragma once

#include "Pendrel/Include/Materials/DXMaterial.h"

namespace Graphics
{
// Argument 0 scales the density, argument 1 points to the caster's material, whose base texture
// cuts the shadow out by its alpha when the caster is blended.
class DXFlatShadowMaterial : public DXMaterial
{
public:
    // The density comes from the renderer configuration's "ShadowDensity" when present.
    DXFlatShadowMaterial();

    const std::string& GetClassName() const override;
    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int /*index*/) override { return nullptr; }

    float GetDensity() const { return density_; }

private:
    float density_ = 0.6f;
};
} // namespace Graphics
