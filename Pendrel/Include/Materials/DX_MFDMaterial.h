// Graphics::DX_MFDMaterial: a multi-function display picture from two textures, monochrome green,
// through a pixel shader or through a fixed-pipeline fallback.
#pragma once

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXBrushedMaterial.h"

#include <string>

namespace Graphics
{
// Arguments: 0 monochrome when above 0; with at least 6, depth test (1), stencil mode and
// reference (2, 3) and colour writes off (4); 6 inverted picture; 7 the tint's alpha (and, with
// at least 10 arguments, the level of constant c2); 8 the level of c3. A shader that cannot be
// made leaves the material loaded on the fixed path.
class DX_MFDMaterial : public DXBrushedMaterial, public virtual CustomMaterial
{
public:
    static constexpr const char* shaderFile = "Vudur\\Graphics\\mfd.ps";

    ~DX_MFDMaterial() override;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 3.0f; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void LoadTo(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override;
    int GetTextureCount() override { return 2; }
    Texture* GetMaterialTexture(int index) override;
    CustomMaterial* GetCustomMaterial() override { return this; }
    Texture* GetBaseTexture() override { return map0_; }

    uint64_t GetParameterMask() override { return 128; }
    void SetTexture(unsigned index, Texture* texture) override;
    void Serialize(Brastel::Common::Serializer& serializer) override { serialize(serializer); }

    bool HasShader() const { return shaderAvailable_; }
    DWORD GetShader() const { return shader_; }

private:
    Texture* map0_ = nullptr;
    Texture* map1_ = nullptr;
    bool shaderAvailable_ = false;
    DWORD shader_ = 0;
};

// An object seen on a display: a faint lit grey. Arguments: 0 opacity, 1 brightness, 2 a
// material whose base texture lends its alpha when that material is blended.
class MfdObjectMaterial : public DXMaterial
{
public:
    MfdObjectMaterial() { flags_ = materialLit; }

    bool Init(const std::string& /*name*/) override { return true; }
    const std::string& GetClassName() const override;
    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int /*index*/) override { return nullptr; }
};

// Creators of the kinds "MFD" and "MfdObject".
Resource* createDX_MFDMaterial(int type, const std::string& kind);
Resource* createMfdObjectMaterial(int type, const std::string& kind);
} // namespace Graphics
