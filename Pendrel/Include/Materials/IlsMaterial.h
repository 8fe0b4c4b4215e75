// Graphics::IlsMaterial: flat, unlit, alpha-blended instrument symbols tinted by a constant colour.
#pragma once

#include "Pendrel/Include/Materials/CustomMaterial.h"
#include "Pendrel/Include/Materials/DXMaterial.h"

#include <string>

namespace Graphics
{
// One row of a stencil-mode table: the mode and the states it sets.
struct StencilMode
{
    int mode;
    DWORD function;
    DWORD pass;
    DWORD writeMask;
};

// Instrument stencil: with stencil bits and `enabled` and a mode other than 0, the stencil is
// switched on with the mode's row (a mode missing from the table gives ALWAYS, KEEP, mask 0);
// otherwise it is switched off. The table ends with a row of mode 0.
void setInstrumentStencil(bool enabled, int mode, int reference, const StencilMode* table);

// Per-item switches come from the item's arguments when it has at least 11 of them: colour from
// the arguments (0, then red, green, blue in 7 to 9), depth test (1), stencil mode and reference
// (2, 3), colour writes off (4), mip filter (5), additive blending (10). The fixed states are set
// only when the renderer drew another material last.
class IlsMaterial : public DXMaterial, public CustomMaterial
{
public:
    static constexpr int instrumentArguments = 11;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    void LoadTo(int step) override;
    void serialize(Brastel::Common::Serializer& serializer) override;

    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 1; }
    Texture* GetMaterialTexture(int index) override { return index == 0 ? texture_ : nullptr; }
    CustomMaterial* GetCustomMaterial() override { return this; }
    bool AcceptsProjectedLights() override { return false; }
    Texture* GetBaseTexture() override { return texture_; }
    const float* GetColor() override { return &GetDiffuse()->x; }

    uint64_t GetParameterMask() override { return 146; }
    // The description keeps every texture (so that it is stored); index 0 is the one drawn.
    void SetTexture(unsigned index, Texture* texture) override;
    void Serialize(Brastel::Common::Serializer& serializer) override { serialize(serializer); }

private:
    Texture* texture_ = nullptr;
};

// Creator of the kind "IlsMaterial".
Resource* createIlsMaterial(int type, const std::string& kind);
} // namespace Graphics
