// Applying the wanted stage textures, and render-target textures.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Textures/Texture.h"

namespace Graphics
{
namespace
{
// Level 0 of a texture; the texture keeps the surface, so it is given back at once.
IDirect3DSurface8* levelZero(Texture* texture)
{
    auto* dx = dynamic_cast<DXTexture*>(texture);
    if (!dx) return nullptr;
    IDirect3DSurface8* surface = dx->GetSurface(0);
    if (surface) dx->ReleaseSurface(surface);
    return surface;
}

IDirect3DBaseTexture8* deviceTexture(Texture* texture)
{
    auto* dx = dynamic_cast<DXTexture*>(texture);
    return dx ? dx->GetD3DTexture() : nullptr;
}
} // namespace

void DXRenderer::ApplyTextures()
{
    for (size_t stage = 0; stage < stages_.size(); ++stage)
    {
        Stage& s = stages_[stage];
        if (s.wanted == s.applied) continue;
        if (device_) device_->SetTexture(static_cast<DWORD>(stage), deviceTexture(s.wanted));
        s.applied = s.wanted;
    }
}

void DXRenderer::SetRenderTarget(Texture* color, Texture* depth)
{
    colorTarget_ = color;
    depthTarget_ = depth;
    if (device_)
    {
        HRESULT result;
        if (!color && !depth)
        {
            result = device_->SetRenderTarget(backBuffer_, depthSurface_);
            targetWidth_ = backBufferDesc_.Width;
            targetHeight_ = backBufferDesc_.Height;
        }
        else
        {
            IDirect3DSurface8* colorSurface = levelZero(color);
            result = device_->SetRenderTarget(colorSurface, levelZero(depth));
            D3DSURFACE_DESC desc{};
            if (colorSurface && SUCCEEDED(result) && SUCCEEDED(colorSurface->GetDesc(&desc)))
            {
                targetWidth_ = desc.Width;
                targetHeight_ = desc.Height;
            }
        }
        if (FAILED(result))
            printDXError(this, result, "DXRenderer::SetRenderTarget(%s, %s)", targetName(color), targetName(depth));
    }
    raise(eventSetRenderTarget, [&](RendererCallback* c) { c->OnSetRenderTarget(color, depth); });
}
} // namespace Graphics
