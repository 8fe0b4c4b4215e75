// Graphics::DXSurface: a bare render-target or depth-stencil surface, without a texture.
#pragma once

#include "Pendrel/Include/Textures/Texture.h"

#include <string>

namespace Graphics
{
class DXSurface : public DXTexture
{
public:
    enum Kind : UINT
    {
        renderTarget = 0,
        depthStencil = 1,
    };

    DXSurface();
    ~DXSurface() override;

    // "ZBuffer": a depth-stencil surface in the renderer's depth-stencil format.
    static Resource* CreateDepth(int type, const std::string& kind);
    // Unnamed kinds: a surface as constructed, and a render target in the renderer's display format.
    static Resource* Create(int type, const std::string& kind);
    static Resource* CreateTarget(int type, const std::string& kind);

    bool Init(const std::string&) override { return true; }
    const std::string& GetClassName() const override;
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return loaded_ ? 1 : 0; }
    int GetMaxStep() const override { return 1; }
    // A failed creation is reported and counts as loaded, with no surface, until the unload.
    void LoadToStep(int step) override;
    void Unload(int step) override;

    void GetSize(int& width, int& height) override;
    void SetSize(int width, int height) override;
    bool HasAlpha() override { return hasAlpha_; }
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    // The surface (any level) with its use count raised; null when not loaded or missing.
    IDirect3DSurface8* GetSurface(unsigned level) override;
    // Lowers the use count; at 0 the surface is released. Returns the use count.
    int ReleaseSurface(IDirect3DSurface8* surface) override;

    // Unloads, then keeps the description; `lockable` matters for render targets only.
    void SetDesc(UINT kind, D3DFORMAT format, BOOL lockable);
    D3DFORMAT GetFormat() const { return format_; }

private:
    bool loaded_ = false;
    IDirect3DDevice8* device_ = nullptr;
    IDirect3DSurface8* surface_ = nullptr;
    bool hasAlpha_ = false;
    D3DFORMAT format_ = D3DFMT_A8R8G8B8;
    UINT width_ = 256;
    UINT height_ = 256;
    BOOL lockable_ = FALSE;
    UINT kind_ = renderTarget;
    int useCount_ = 0;
};
} // namespace Graphics
