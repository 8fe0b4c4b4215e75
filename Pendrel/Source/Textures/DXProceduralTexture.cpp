// Graphics::DXProceduralTexture: render-target and depth textures in the default pool.
#include "Pendrel/Include/Textures/DXProceduralTexture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"

#include <algorithm>

namespace Graphics
{
DXProceduralTexture::DXProceduralTexture()
{
    if (DXRenderer* r = *globalRendererRef) device_ = r->GetDevice();
}

DXProceduralTexture::~DXProceduralTexture()
{
    DXProceduralTexture::Unload(0);
}

Resource* DXProceduralTexture::Create(int, const std::string&)
{
    return new DXProceduralTexture;
}

Resource* DXProceduralTexture::CreateDepth(int, const std::string&)
{
    auto* texture = new DXProceduralTexture;
    DXRenderer* r = *globalRendererRef;
    // One level with depth-stencil usage, in the depth format of the current display; with no
    // renderer the format is unknown.
    texture->SetDesc(1, D3DUSAGE_DEPTHSTENCIL, r ? r->GetDisplaySettings().depthStencilFormat : D3DFMT_UNKNOWN);
    return texture;
}

const std::string& DXProceduralTexture::GetClassName() const
{
    static const std::string name = "DXProceduralTexture";
    return name;
}

void DXProceduralTexture::LoadToStep(int)
{
    // failed_ stops creation from being tried on every call, and Unload clears it for a new
    // attempt.
    if (loaded_ || failed_) return;
    DXRenderer* r = *globalRendererRef;
    device_ = r ? r->GetDevice() : nullptr;
    HRESULT result = D3DERR_INVALIDCALL;
    // Default-pool textures use the size, levels, usage and format from SetSize and SetDesc.
    if (device_) result = device_->CreateTexture(width_, height_, levels_, usage_, format_, D3DPOOL_DEFAULT, &texture_);
    if (FAILED(result))
    {
        texture_ = nullptr;
        printDXError(r, result, "DXProceduralTexture: failed to create");
        failed_ = true;
        return;
    }
    loaded_ = true;
}

void DXProceduralTexture::Unload(int)
{
    if (loaded_)
    {
        // Each cached surface holds a reference from GetSurfaceLevel, given back here before the
        // texture is released.
        for (CachedSurface& entry : cache_)
        {
            if (entry.surface) entry.surface->Release();
            entry = CachedSurface{};
        }
        texture_->Release();
        texture_ = nullptr;
    }
    loaded_ = false;
    failed_ = false;
}

void DXProceduralTexture::GetSize(int& width, int& height)
{
    width = static_cast<int>(width_);
    height = static_cast<int>(height_);
}

void DXProceduralTexture::SetSize(int width, int height)
{
    // The size is fixed at creation, so the texture is dropped and made again at the new size on
    // the next load.
    Unload(0);
    // A negative size makes no texture at all, rather than one of four thousand million texels.
    width_ = static_cast<UINT>(std::max(width, 0));
    height_ = static_cast<UINT>(std::max(height, 0));
}

IDirect3DBaseTexture8* DXProceduralTexture::GetD3DTexture()
{
    return loaded_ ? texture_ : nullptr;
}

IDirect3DSurface8* DXProceduralTexture::GetSurface(unsigned level)
{
    // Levels past cachedLevels have no cache slot, so they are refused.
    if (!loaded_ || !texture_ || level >= levels_ || level >= cachedLevels) return nullptr;
    CachedSurface& entry = cache_[level];
    if (!entry.surface)
    {
        IDirect3DSurface8* surface = nullptr;
        const HRESULT result = texture_->GetSurfaceLevel(level, &surface);
        if (FAILED(result))
        {
            printDXError(*globalRendererRef, result, "DXProceduralTexture: failed to Get Surface");
            return nullptr;
        }
        entry.surface = surface;
    }
    ++entry.count;
    return entry.surface;
}

int DXProceduralTexture::ReleaseSurface(IDirect3DSurface8* surface)
{
    if (!surface) return 0;
    for (CachedSurface& entry : cache_)
        if (entry.surface == surface)
        {
            // Only the count drops here; the cache keeps its reference until Unload.
            --entry.count;
            break;
        }
    return 0;
}

void DXProceduralTexture::SetDesc(UINT levels, DWORD usage, D3DFORMAT format)
{
    Unload(0);
    // 0 becomes 1 so the texture always has exactly the single level asked for, not a full chain.
    levels_ = levels == 0 ? 1 : levels;
    usage_ = usage;
    format_ = format;
}
} // namespace Graphics
