// Graphics::DXLightingMaterial: the holed material's alpha-tested, two-sided drawing through the
// h_mat vertex and pixel shaders.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

namespace Graphics
{
// Counts as loaded only with both shaders: on a device without shader version 1.0, or when a
// shader file fails, the load fails and the highest step stays 0 until the next unload.
class DXLightingMaterial : public DXDefMaterial
{
public:
    static constexpr const char* vertexShaderFile = "Vudur/Effects/HMaterial/h_mat.vs";
    static constexpr const char* pixelShaderFile = "Vudur/Effects/HMaterial/h_mat.ps";

    DXLightingMaterial() = default;
    ~DXLightingMaterial() override { releaseShaders(); }
    DXLightingMaterial(const DXLightingMaterial&) = delete;
    DXLightingMaterial& operator=(const DXLightingMaterial&) = delete;

    const std::string& GetClassName() const override;
    int GetStep() const override { return loaded_ && vertexShader_ && pixelShader_ ? 1 : 0; }
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    virtual bool IsLightingShader() { return true; }

    DWORD GetVertexShader() const { return vertexShader_; }
    DWORD GetPixelShader() const { return pixelShader_; }

private:
    void releaseShaders();

    DWORD pixelShader_ = 0;
    DWORD vertexShader_ = 0;
    bool failed_ = false;
};

Resource* createDXLightingMaterial(int type, const std::string& kind);
} // namespace Graphics
