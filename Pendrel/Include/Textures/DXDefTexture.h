// Graphics::DXDefTexture: the ordinary texture, loaded from an image file through D3DX.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

#include <string>

namespace Graphics
{
class DXDefTexture : public DXTexture
{
public:
    DXDefTexture() = default;
    ~DXDefTexture() override;

    // The creator of the kinds "Standart" and "DXDefTexture".
    static Resource* Create(int type, const std::string& kind);

    // Takes the file path; a ".bmp" file has no alpha, any other is taken to have it until loaded.
    bool Init(const std::string& name) override;
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    // 0 once a load failed: the resource manager stops asking.
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    // Loads the file with a full mip chain; a failure is reported once and never retried.
    void LoadToStep(int step) override;
    // Releases the Direct3D texture; the size and the failure stay.
    void Unload(int step) override;

    void GetSize(int& width, int& height) override;
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return hasAlpha_; }
    IDirect3DBaseTexture8* GetD3DTexture() override;
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    int ReleaseSurface(IDirect3DSurface8*) override { return 0; }

    const std::string& GetPath() const { return path_; }

private:
    // 0 lets the file choose; after a load, the file's size.
    int width_ = 0;
    int height_ = 0;
    bool loaded_ = false;
    bool failed_ = false;
    std::string path_;
    IDirect3DTexture8* texture_ = nullptr;
    bool hasAlpha_ = false;
};
} // namespace Graphics
