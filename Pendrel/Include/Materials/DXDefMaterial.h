// Graphics::DXDefMaterial: the default fixed-pipeline material, built from its description.
#pragma once

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXBrushedMaterial.h"

#include <string>

namespace Graphics
{
// Loaded once the fog maps "FogMap" and "FogMap2" exist; a change of colour, opacity, power or
// texture through the description unloads it, so the next load rebuilds records and flags.
class DXDefMaterial : public DXBrushedMaterial, public virtual CustomMaterial
{
public:
    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void LoadTo(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override;
    int GetTextureCount() override { return 1; }
    Texture* GetMaterialTexture(int index) override;
    CustomMaterial* GetCustomMaterial() override { return this; }
    bool AcceptsProjectedLights() override { return (flags_ & materialLit) != 0; }
    Texture* GetBaseTexture() override { return baseTexture_; }
    const float* GetColor() override { return &GetDiffuse()->x; }
    virtual D3DMATERIAL8* BuildD3DMaterial();
    virtual void UpdateBlendFlags();

    uint64_t GetParameterMask() override { return 183; }
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    void SetOpacity(float opacity) override;
    void SetSpecularPower(float power) override;
    void SetTexture(unsigned index, Texture* texture) override;
    void Serialize(Brastel::Common::Serializer& serializer) override;

    void AddFlags(uint32_t bits) { flags_ |= bits; }
    const D3DMATERIAL8& GetTexturedMaterial() const { return texturedMaterial_; }
    const D3DMATERIAL8& GetPlainMaterial() const { return plainMaterial_; }

    // Whether the texture's name is one of the decal textures (case ignored); false for null.
    static bool IsDecalTexture(Texture* texture);

protected:
    // Two-sided, alpha-tested fixed-function states for a draw whose opacity is scaled by `factor`;
    // true when the opaque textured record was set.
    bool SetAlphaTestedStates(float factor);
    // Depth bias, depth writes, blending and culling of a pass over a colour shadow map; blended
    // materials draw behind the plain pass, others blend only when `factor` fades them.
    void SetShadowPassStates(float factor);

    D3DMATERIAL8 texturedMaterial_{};
    D3DMATERIAL8 plainMaterial_{};
    Texture* baseTexture_ = nullptr;
    Texture* fogMap_ = nullptr;
    Texture* fogMapBelow_ = nullptr;
};
} // namespace Graphics
