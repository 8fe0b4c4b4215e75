// Graphics::DXSurface: bare render-target and depth-stencil surfaces.
#include "Pendrel/Include/Textures/DXSurface.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/dprintf.h"

#include <algorithm>

namespace Graphics
{
DXSurface::DXSurface()
{
    if (DXRenderer* r = *globalRendererRef) device_ = r->GetDevice();
}

DXSurface::~DXSurface()
{
    DXSurface::Unload(0);
}

Resource* DXSurface::Create(int, const std::string&)
{
    return new DXSurface;
}

Resource* DXSurface::CreateDepth(int, const std::string&)
{
    auto* surface = new DXSurface;
    DXRenderer* r = *globalRendererRef;
    // The format comes from the current display's depth-stencil setting, and the surface is not
    // lockable.
    surface->SetDesc(depthStencil, r ? r->GetDisplaySettings().depthStencilFormat : D3DFMT_UNKNOWN, FALSE);
    return surface;
}

Resource* DXSurface::CreateTarget(int, const std::string&)
{
    auto* surface = new DXSurface;
    DXRenderer* r = *globalRendererRef;
    // The format comes from the current display, and the surface is not lockable.
    surface->SetDesc(renderTarget, r ? r->GetDisplaySettings().format : D3DFMT_UNKNOWN, FALSE);
    return surface;
}

const std::string& DXSurface::GetClassName() const
{
    static const std::string name = "DXSurface";
    return name;
}

void DXSurface::LoadToStep(int)
{
    if (loaded_) return;
    DXRenderer* r = *globalRendererRef;
    device_ = r ? r->GetDevice() : nullptr;
    // The surface's own hold counts as one use; each GetSurface adds one, and each ReleaseSurface
    // takes one away.
    useCount_ = 1;
    dprintf("DXSurface(%s)::LoadToStep(...) [format = %d]\n", GetName().c_str(), static_cast<int>(format_));
    HRESULT result = D3DERR_INVALIDCALL;
    if (kind_ == renderTarget)
    {
        if (device_)
            result = device_->CreateRenderTarget(width_, height_, format_, D3DMULTISAMPLE_NONE, lockable_, &surface_);
        if (FAILED(result)) printDXError(r, result, "DXSurface: failed to create Render Target");
    }
    else
    {
        if (device_)
            result = device_->CreateDepthStencilSurface(width_, height_, format_, D3DMULTISAMPLE_NONE, &surface_);
        if (FAILED(result)) printDXError(r, result, "DXSurface: failed to create Depth Stencil Surface");
    }
    if (FAILED(result))
    {
        surface_ = nullptr;
        useCount_ = 0;
    }
    // Set even when creation failed, so no new attempt is made until Unload.
    loaded_ = true;
}

void DXSurface::Unload(int)
{
    if (!loaded_) return;
    if (surface_) surface_->Release();
    surface_ = nullptr;
    // Unload releases the surface however many holders are counted.
    useCount_ = 0;
    loaded_ = false;
}

void DXSurface::GetSize(int& width, int& height)
{
    width = static_cast<int>(width_);
    height = static_cast<int>(height_);
}

void DXSurface::SetSize(int width, int height)
{
    Unload(0);
    // A negative size becomes 0 rather than wrapping to a huge unsigned value.
    width_ = static_cast<UINT>(std::max(width, 0));
    height_ = static_cast<UINT>(std::max(height, 0));
}

// There is one surface, so the level is ignored.
IDirect3DSurface8* DXSurface::GetSurface(unsigned)
{
    if (!loaded_ || !surface_) return nullptr;
    ++useCount_;
    return surface_;
}

int DXSurface::ReleaseSurface(IDirect3DSurface8*)
{
    // E.g. after a load (1) and two GetSurface calls (3), the third ReleaseSurface brings the
    // count to 0 and releases the surface; the result is the count left.
    if (useCount_ > 0 && --useCount_ == 0 && surface_)
    {
        surface_->Release();
        surface_ = nullptr;
    }
    return useCount_;
}

void DXSurface::SetDesc(UINT kind, D3DFORMAT format, BOOL lockable)
{
    // The kind and format take effect only when the surface is made again on the next load.
    Unload(0);
    kind_ = kind;
    format_ = format;
    lockable_ = lockable;
}
} // namespace Graphics
