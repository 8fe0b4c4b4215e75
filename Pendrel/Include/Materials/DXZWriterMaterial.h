// Graphics::DXZWriterMaterial: the built-in "zwriter", which writes depth only.
#pragma once

#include "Pendrel/Include/Materials/DXMaterial.h"

namespace Graphics
{
class DXZWriterMaterial : public DXMaterial
{
public:
    DXZWriterMaterial() { flags_ = materialBlended; }

    const std::string& GetClassName() const override;
    // The description record the other materials store, read into a description that is dropped.
    void serialize(Brastel::Common::Serializer& serializer) override;
    void Render(const RenderItem& item) override;
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int /*index*/) override { return nullptr; }
};
} // namespace Graphics
