// Graphics::SpeedTreeMat: single tree-kit trees through the tree shaders, lit by the sun.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "platform/d3dx/d3dx8math.h"

namespace Graphics
{
// Draws as the default material while its shaders, the base texture, a geometry or four item
// arguments are missing.
class SpeedTreeMat : public DXDefMaterial
{
public:
    // Gives its shared shaders back; a destroyed tree must not keep their references.
    ~SpeedTreeMat() override { Unload(0); }
    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    virtual bool IsForest() const { return false; }

    DWORD GetPixelShader() const { return pixelShader_; }
    DWORD GetVertexShader() const { return vertexShader_; }

protected:
    // False when the item cannot be drawn through the shaders.
    bool DrawTree(const RenderItem& item);

    DWORD pixelShader_ = 0;
    DWORD vertexShader_ = 0;
    D3DXMATRIX world_{};
    D3DXMATRIX view_{};
    D3DXMATRIX projection_{};
    D3DXMATRIX product_{};
};

// Kind "SpeedTree".
Resource* createSpeedTreeMat(int type, const std::string& kind);
} // namespace Graphics
