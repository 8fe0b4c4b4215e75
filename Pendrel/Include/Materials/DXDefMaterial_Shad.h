// Graphics::DXDefMaterial_Shad: the default material, with a shadow map projected onto the item
// when the item carries a shadow-projection record.
#pragma once

#include "Pendrel/Include/Materials/DXDefMaterial.h"

#include <cstdint>

namespace Graphics
{
// Filled by the code that builds the render items; argument 3 of an item points to it.
struct ShadowProjection
{
    // World space to shadow-map texture space, row-vector layout.
    D3DMATRIX first{};
    // Base matrix of the four colour-map taps.
    D3DMATRIX second{};
    uint8_t colour = 0;
    uint8_t depthMap = 0;
    uint32_t size = 0;
};

// The depth map "ZTexShadowMap" goes through the fixed pipeline (optionally with two pixel
// shaders); the colour map "clrTexShadowMap" needs the four radiance shaders (pixel shader 1.4).
// Each path keeps its own shadow-map reference. Without a sun both use white light and an
// ambient of 0.2.
class DXDefMaterial_Shad : public DXDefMaterial
{
public:
    static constexpr const char* depthShaderFile = "Vudur\\Effects\\Shad\\shad_p.dat";
    static constexpr const char* depthShaderPlainFile = "Vudur\\Effects\\Shad\\shad_pnt.dat";
    static constexpr const char* radianceVertexFile = "Vudur\\Effects\\Shad\\radshad_v.dat";
    static constexpr const char* radiancePixelFile = "Vudur\\Effects\\Shad\\radshad_p.dat";
    static constexpr const char* radianceVertexPlainFile = "Vudur\\Effects\\Shad\\radshad_vnt.dat";
    static constexpr const char* radiancePixelPlainFile = "Vudur\\Effects\\Shad\\radshad_pnt.dat";

    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    void LoadToStep(int step) override;
    void Unload(int step) override;
    void Render(const RenderItem& item) override;
    virtual void RenderExtraPass(const RenderItem& item);

    // These rebuild the records and flags at once instead of unloading.
    void SetAmbient(const Vector3& color) override;
    void SetDiffuse(const Vector3& color) override;
    void SetSpecular(const Vector3& color) override;
    void SetOpacity(float opacity) override;
    void SetSpecularPower(float power) override;
    void SetTexture(unsigned index, Texture* texture) override;

    bool HasRadiance() const { return radiance_; }
    DWORD GetDepthShader() const { return depthShader_; }
    DWORD GetDepthShaderPlain() const { return depthShaderPlain_; }

private:
    void rebuild();
    // The named shadow map, looked up once into `slot`; null unless loaded.
    Texture* shadowMap(Texture*& slot, const char* name);

    Texture* depthMap_ = nullptr;
    Texture* colourMap_ = nullptr;
    DWORD depthShader_ = 0;
    DWORD depthShaderPlain_ = 0;
    Texture* fogTexture_ = nullptr;
    DWORD radianceVertex_ = 0;
    DWORD radiancePixel_ = 0;
    DWORD radianceVertexPlain_ = 0;
    DWORD radiancePixelPlain_ = 0;
    bool radiance_ = false;
};
} // namespace Graphics
