// Graphics::PixelSpecularMaterial: lit geometry with a per-pixel specular highlight from a gloss
// cube, optionally shadowed by a depth or colour shadow map.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

#include <limits>

namespace Graphics
{
class PhongLookup;
struct ShadowProjection;

// Draws as the default material without lighting, without the shader path (a device below
// shader version 1.1, or a shader file that failed) or with a vertex format the shaders cannot
// read. Items whose shadow record asks for the colour map go through RenderExtraPass.
class PixelSpecularMaterial : public DXDefMaterial
{
public:
    static constexpr const char* shadowPixelFile = "Vudur\\Effects\\PhongSpec\\specshad_p8.dat";
    static constexpr const char* plainPixelFile = "Vudur\\Effects\\PhongSpec\\specshad_p9.dat";
    static constexpr const char* vertexFile = "Vudur\\Effects\\PhongSpec\\specshad_v8.dat";
    static constexpr const char* radiancePixelFile = "Vudur\\Effects\\PhongSpec\\radshad_p.dat";
    static constexpr const char* radianceVertexFile = "Vudur\\Effects\\PhongSpec\\radshad_v.dat";

    PixelSpecularMaterial() { flags_ = materialOpaqueNoDecal | materialOpaque; }
    ~PixelSpecularMaterial() override;
    PixelSpecularMaterial(const PixelSpecularMaterial&) = delete;
    PixelSpecularMaterial& operator=(const PixelSpecularMaterial&) = delete;

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    // Opacity and texture alpha leave the flag word alone.
    void UpdateBlendFlags() override {}
    virtual void RenderExtraPass(const RenderItem& item);

    bool HasShaderPath() const { return shaderPath_; }
    bool HasRadiance() const { return radiance_; }
    PhongLookup* GetGlossLookup() const { return gloss_; }
    DWORD GetVertexShader() const { return vertexShader_; }
    DWORD GetRadianceVertexShader() const { return radianceVertex_; }

private:
    void releaseShaders();
    // The gloss cube of the specular power, described and loaded on first use; null past the
    // renderer's table.
    PhongLookup* glossLookup();
    // The named shadow map looked up once into `slot` and loaded; null when missing.
    Texture* shadowMap(Texture*& slot, const char* name);
    Texture* fogTexture();

    bool shaderPath_ = false;
    IDirect3DDevice8* device_ = nullptr;
    int frameCounter_ = 0;
    // No frame seen yet: the first item counts as a new frame.
    int lastFrame_ = std::numeric_limits<int>::min();
    DWORD shadowPixel_ = 0;
    DWORD plainPixel_ = 0;
    DWORD vertexShader_ = 0;
    PhongLookup* gloss_ = nullptr;
    Texture* depthMap_ = nullptr;
    Texture* colourMap_ = nullptr;
    Texture* fog_ = nullptr;
    bool radiance_ = false;
    DWORD radianceVertex_ = 0;
    DWORD radiancePixel_ = 0;
};

Resource* createPixelSpecularMaterial(int type, const std::string& kind);
} // namespace Graphics
