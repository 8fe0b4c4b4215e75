// Graphics::CanopyGlass: transparent glass with a per-pixel sun highlight and an environment
// reflection, drawn far side first; with flag 256 the same glass answers as a helmet visor.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

namespace Graphics
{
class DXCubeTexture;
class PhongLookup;

// Without vertex and pixel shaders 1.1, without its shaders, without the cube "EnvCube" or for a
// geometry without positions and normals it draws as the default material.
class CanopyGlass : public DXDefMaterial
{
public:
    static constexpr uint32_t helmetFlag = 256;
    static constexpr const char* pixelShaderFile = "Vudur\\Effects\\Canopy\\specshad_pGlass.dat";
    static constexpr const char* vertexShaderFile = "Vudur\\Effects\\Canopy\\specshad_v7.dat";

    CanopyGlass() { flags_ = materialBlended | materialTransparent | materialLit; }
    ~CanopyGlass() override;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 2.0f; }
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;

    bool ShadersUsable() const { return shadersUsable_; }
    DWORD GetPixelShader() const { return pixelShader_; }
    DWORD GetVertexShader() const { return vertexShader_; }

private:
    // The default material's drawing, for every case the shaders cannot take.
    void renderPlain(const RenderItem& item) { DXDefMaterial::Render(item); }

    bool shadersUsable_ = false;
    IDirect3DDevice8* device_ = nullptr;
    DWORD pixelShader_ = 0;
    DWORD vertexShader_ = 0;
    DXCubeTexture* environment_ = nullptr;
    PhongLookup* gloss_ = nullptr;
};

// Creators of the kinds "CanopyGlass" and "HelmetGlass" (the same class with the helmet flag).
Resource* createCanopyGlass(int type, const std::string& kind);
Resource* createHelmetGlass(int type, const std::string& kind);
} // namespace Graphics
