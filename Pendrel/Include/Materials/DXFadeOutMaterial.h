// Graphics::DXFadeOutMaterial: thin geometry (cables) in one flat colour, fading out with the
// distance from the eye.
#pragma once

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXBrushedMaterial.h"

#include <string>

namespace Graphics
{
// The colour is the sun's diffuse light (white without a sun) times the diffuse colour. A vertex
// shader kept in the program makes the alpha clamp(near / distance, 0, 1); without it the fixed
// pipeline blends with argument 0 as a constant alpha.
class DXFadeOutMaterial : public DXBrushedMaterial, public virtual CustomMaterial
{
public:
    // The name the shader is shared under.
    static constexpr const char* shaderName = "fadeout_v.dat";

    DXFadeOutMaterial() { flags_ = materialBlended | materialTransparent; }
    ~DXFadeOutMaterial() override;
    DXFadeOutMaterial(const DXFadeOutMaterial&) = delete;
    DXFadeOutMaterial& operator=(const DXFadeOutMaterial&) = delete;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 2.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return loading_ ? 0 : 1; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void LoadTo(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override;
    int GetTextureCount() override { return 1; }
    Texture* GetMaterialTexture(int index) override { return index == 0 ? baseTexture_ : nullptr; }
    CustomMaterial* GetCustomMaterial() override { return this; }
    Texture* GetBaseTexture() override { return baseTexture_; }
    const float* GetColor() override { return &GetDiffuse()->x; }

    uint64_t GetParameterMask() override { return 183; }
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    void SetOpacity(float opacity) override;
    void SetSpecularPower(float power) override;
    void SetTexture(unsigned index, Texture* texture) override;
    void Serialize(Brastel::Common::Serializer& serializer) override { serialize(serializer); }

    DWORD GetShader() const { return shader_; }
    const D3DMATERIAL8& GetD3DMaterial() const { return material_; }

private:
    bool loading_ = false;
    D3DMATERIAL8 material_{};
    Texture* baseTexture_ = nullptr;
    DWORD shader_ = 0;
};

Resource* createDXFadeOutMaterial(int type, const std::string& kind);
} // namespace Graphics
