// Graphics::SpeedForestMat: whole tree-kit forest patches through the forest shaders, faded in
// over a distance band the item gives.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "platform/d3dx/d3dx8math.h"

namespace Graphics
{
// Registers itself while loaded. Draws as the default material while its shaders, the base
// texture, a geometry or three item arguments are missing.
class SpeedForestMat : public DXDefMaterial
{
public:
    // Gives its shared shaders back and leaves the manager.
    ~SpeedForestMat() override { Unload(0); }
    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    virtual bool IsForest() const { return true; }

    DWORD GetPixelShader() const { return pixelShader_; }
    DWORD GetVertexShader() const { return vertexShader_; }
    // From element 2 of the last item whose first array had three elements; 1 before any.
    int32_t GetForestFlag() const { return forestFlag_; }

protected:
    bool DrawForest(const RenderItem& item);

    DWORD pixelShader_ = 0;
    DWORD vertexShader_ = 0;
    D3DXMATRIX world_{};
    D3DXMATRIX view_{};
    D3DXMATRIX projection_{};
    D3DXMATRIX product_{};
    // Nonzero keeps the fade band of the items.
    int32_t forestFlag_ = 1;
};

// Kind "SpeedForest".
Resource* createSpeedForestMat(int type, const std::string& kind);
} // namespace Graphics
