// Graphics::DXFlatMaterial: unlit, two-sided, clamped texture with an optional constant colour.
#pragma once

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXMaterial.h"

namespace Graphics
{
// The description carries the texture and the colour; the colour sits in the emissive of the
// colour material, so without a texture it shows through the lighting.
class DXFlatMaterial : public DXMaterial, public CustomMaterial
{
public:
    const std::string& GetClassName() const override;
    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 1; }
    // Texture 0 of the description, whatever the index.
    Texture* GetMaterialTexture(int index) override;
    CustomMaterial* GetCustomMaterial() override { return this; }
    virtual bool HasAlphaTexture();

    uint64_t GetParameterMask() override { return 128; }
    void SetDiffuse(const Vector3& color) override;
    Vector3* GetDiffuse() override { return &color_; }
    bool IsTwoSided() override { return true; }
    void Serialize(Brastel::Common::Serializer& /*serializer*/) override {}

    bool HasColor() const { return hasColor_; }
    const D3DMATERIAL8& GetColorMaterial() const { return colorMaterial_; }

private:
    D3DMATERIAL8 colorMaterial_{};
    bool hasColor_ = false;
    Vector3 color_{0.0f, 0.0f, 0.0f};
};
} // namespace Graphics
