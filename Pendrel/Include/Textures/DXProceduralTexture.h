// Graphics::DXProceduralTexture: a default-pool texture the renderer draws into (a colour render
// target, or a depth-stencil texture for shadow maps).
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

#include <array>
#include <string>

namespace Graphics
{
class DXProceduralTexture : public DXTexture
{
public:
    static constexpr unsigned cachedLevels = 12;

    DXProceduralTexture();
    ~DXProceduralTexture() override;

    // The creators of the kinds "Procedural" (a 256 by 256 A8R8G8B8 render target) and "ZTexture"
    // (a depth texture in the renderer's depth-stencil format).
    static Resource* Create(int type, const std::string& kind);
    static Resource* CreateDepth(int type, const std::string& kind);

    bool Init(const std::string&) override { return true; }
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 3.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    // 0 while a failed creation stands; an unload allows another try.
    int GetMaxStep() const override { return failed_ ? 0 : 1; }
    void LoadToStep(int step) override;
    // Releases the texture and its cached surfaces, and forgets a failure.
    void Unload(int step) override;

    void GetSize(int& width, int& height) override;
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return hasAlpha_; }
    IDirect3DBaseTexture8* GetD3DTexture() override;
    // The surface of a level, kept until the unload; null when not loaded or outside the levels.
    IDirect3DSurface8* GetSurface(unsigned level) override;
    // Only counts down; the unload releases. Returns 0.
    int ReleaseSurface(IDirect3DSurface8* surface) override;

    // Unloads, then keeps the description for the next load (levels 0 becomes 1).
    void SetDesc(UINT levels, DWORD usage, D3DFORMAT format);
    D3DFORMAT GetFormat() const { return format_; }
    DWORD GetUsage() const { return usage_; }
    UINT GetLevels() const { return levels_; }

protected:
    bool loaded_ = false;
    IDirect3DDevice8* device_ = nullptr;
    IDirect3DTexture8* texture_ = nullptr;
    bool hasAlpha_ = false;
    UINT levels_ = 1;
    DWORD usage_ = D3DUSAGE_RENDERTARGET;
    D3DFORMAT format_ = D3DFMT_A8R8G8B8;
    UINT width_ = 256;
    UINT height_ = 256;
    bool failed_ = false;

private:
    struct CachedSurface
    {
        IDirect3DSurface8* surface = nullptr;
        int count = 1;
    };
    std::array<CachedSurface, cachedLevels> cache_{};
};
} // namespace Graphics
