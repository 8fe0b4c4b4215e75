// Graphics::DXFontTexture: the texture of a bitmap font, from an image file or created empty.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

#include <string>

namespace Graphics
{
class DXFontTexture : public DXTexture
{
public:
    DXFontTexture();
    ~DXFontTexture() override;

    // The creator of the kinds "FontTexture" and "DXFontTexture".
    static Resource* Create(int type, const std::string& kind);

    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step_; }
    int GetMaxStep() const override { return 1; }
    // Without a file name: an empty default-pool texture of the set size and format (nothing while
    // any of them is 0); with one: the image file, whose size and format are taken. A failure
    // leaves the step at 0, so the next request tries again.
    void LoadToStep(int step) override;
    // Only Unload(0) releases; size and format go back to 0.
    void Unload(int step) override;
    void serialize(Brastel::Common::Serializer&) override {}

    void GetSize(int& width, int& height) override;
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return true; }
    IDirect3DBaseTexture8* GetD3DTexture() override { return texture_; }
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    int ReleaseSurface(IDirect3DSurface8*) override { return 0; }

    void SetFileName(const std::string& name) { fileName_ = name; }
    void SetFormat(D3DFORMAT format) { format_ = format; }
    D3DFORMAT GetFormat() const { return format_; }

private:
    IDirect3DTexture8* texture_ = nullptr;
    int32_t step_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    D3DFORMAT format_ = D3DFMT_UNKNOWN;
    std::string fileName_;
};
} // namespace Graphics
