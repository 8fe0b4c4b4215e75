// Applying the wanted stage textures, render-target textures and the direction cube map.
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "platform/win32/debug.h"

#include <cmath>
#include <cstdio>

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

// Returns null for a null or non-DX texture, which unbinds the stage it is set on.
IDirect3DBaseTexture8* deviceTexture(Texture* texture)
{
    auto* dx = dynamic_cast<DXTexture*>(texture);
    return dx ? dx->GetD3DTexture() : nullptr;
}
} // namespace

void DXRenderer::ApplyTextures()
{
    // Only stages whose wanted texture changed are sent to the device. The applied value is
    // updated even without a device, so a later device does not receive it.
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
    // The targets are recorded before the device call and stay recorded even if that call fails.
    colorTarget_ = color;
    depthTarget_ = depth;
    if (device_)
    {
        HRESULT result;
        // With both null, the back buffer and its depth surface are bound, and the target size
        // comes from the back buffer description.
        if (!color && !depth)
        {
            result = device_->SetRenderTarget(backBuffer_, depthSurface_);
            targetWidth_ = backBufferDesc_.Width;
            targetHeight_ = backBufferDesc_.Height;
        }
        else
        {
            IDirect3DSurface8* colorSurface = levelZero(color);
            // A null texture on either side gives a null surface for that slot.
            result = device_->SetRenderTarget(colorSurface, levelZero(depth));
            D3DSURFACE_DESC desc{};
            // The size changes only when a colour surface was bound successfully; a depth-only
            // target keeps the previous width and height.
            if (colorSurface && SUCCEEDED(result) && SUCCEEDED(colorSurface->GetDesc(&desc)))
            {
                targetWidth_ = desc.Width;
                targetHeight_ = desc.Height;
            }
        }
        if (FAILED(result))
            printDXError(this, result, "DXRenderer::SetRenderTarget(%s, %s)", targetName(color), targetName(depth));
    }
    // Callbacks run whether or not the device accepted the targets.
    raise(eventSetRenderTarget, [&](RendererCallback* c) { c->OnSetRenderTarget(color, depth); });
}

namespace
{
// Normalizes the direction, then maps each component from -1..1 to 0..255 by truncation, with
// alpha 0xFF. For example, 1 gives 255, 0 gives 127 (127.5 cut down) and -1 gives 0. A zero vector
// packs as 127 in each channel.
DWORD packDirectionTexel(float x, float y, float z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length > 0.0f)
    {
        x /= length;
        y /= length;
        z /= length;
    }
    auto channel = [](float v) { return static_cast<DWORD>((v + 1.0f) * 0.5f * 255.0f); };
    return 0xFF000000u | channel(x) << 16 | channel(y) << 8 | channel(z);
}
} // namespace

// Writes each face into a system-memory scratch texture the size of one face, then copies it into
// that face's level 0. The loop stops at the first face that fails, and the scratch texture is
// released either way.
bool DXRenderer::FillVectorCubeMap(DXCubeTexture* cube)
{
    auto* texVVCubeMap = cube ? static_cast<IDirect3DCubeTexture8*>(cube->GetD3DTexture()) : nullptr;
    if (!DEBUG_CHECK(texVVCubeMap) || !DEBUG_CHECK(device_)) return false;
    const UINT size = cube->GetEdgeLength();
    IDirect3DTexture8* scratch = nullptr;
    if (!DEBUG_CHECK(SUCCEEDED(device_->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &scratch))))
        return false;
    const int s = static_cast<int>(size);
    // FaceCorner's integer coordinates are shifted by half the edge so that they centre on the
    // cube; with an edge of 128, h is 64.
    const int h = s / 2;
    bool ok = true;
    for (int face = 0; ok && face < DXCubeTexture::faceCount; ++face)
    {
        D3DLOCKED_RECT locked{};
        ok = DEBUG_CHECK(SUCCEEDED(scratch->LockRect(0, &locked, nullptr, 0)));
        if (!ok) break;
        for (int i = 0; i < s; ++i)
        {
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + i * locked.Pitch);
            for (int j = 0; j < s; ++j)
            {
                int a, b, c;
                DXCubeTexture::FaceCorner(face, s, i, j, a, b, c);
                row[j] = packDirectionTexel(static_cast<float>(a - h), static_cast<float>(b - h),
                                            static_cast<float>(c - h));
            }
        }
        scratch->UnlockRect(0);
        IDirect3DSurface8* source = nullptr;
        IDirect3DSurface8* target = nullptr;
        ok = DEBUG_CHECK(SUCCEEDED(scratch->GetSurfaceLevel(0, &source))) &&
             DEBUG_CHECK(SUCCEEDED(texVVCubeMap->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &target))) &&
             DEBUG_CHECK(SUCCEEDED(device_->CopyRects(source, nullptr, 0, target, nullptr)));
        if (source) source->Release();
        if (target) target->Release();
    }
    scratch->Release();
    return ok;
}

// Creates each lookup on first request, registers it and keeps it for later calls; an index out of
// range gives null.
PhongLookup* DXRenderer::GetGlossLookup(int index)
{
    if (index < 0 || index >= static_cast<int>(glossLookups_.size())) return nullptr;
    PhongLookup*& kept = glossLookups_[static_cast<size_t>(index)];
    if (!kept)
    {
        char name[16];
        // Index 7 gets the name "Gloss07".
        std::snprintf(name, sizeof name, "Gloss%02d", index);
        kept = new PhongLookup;
        kept->SetName(name);
        kept->Register();
        kept->SetDesc(128, 1, 0, D3DFMT_A8R8G8B8);
        // The exponent is (index * 0.95 + 0.05) * 100, so index 0 gives 5, index 1 gives 100 and
        // index 2 gives 195.
        kept->SetExponent(static_cast<float>((index * 0.95 + 0.05) * 100.0));
    }
    return kept;
}
} // namespace Graphics
