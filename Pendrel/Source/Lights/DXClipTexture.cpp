// The two-texel clip texture, filled through a system-memory copy.
#include "Pendrel/Include/Lights/DXClipTexture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "platform/win32/debug.h"

#include <cstring>

namespace Graphics
{
DXClipTexture::DXClipTexture()
{
    usage_ = 0;
    width_ = 2;
    height_ = 1;
}

const std::string& DXClipTexture::GetClassName() const
{
    static const std::string name = "DXClipTexture";
    return name;
}

void DXClipTexture::LoadToStep(int step)
{
    DXProceduralTexture::LoadToStep(step);
    if (!texture_ || Fill()) return;
    // A texture left unfilled would clip with whatever the memory held.
    Unload(0);
    failed_ = true;
}

bool DXClipTexture::Fill()
{
    DEBUG_CHECK(height_ == 1 && levels_ == 1);
    if (!device_) return false;
    IDirect3DTexture8* staging = nullptr;
    HRESULT hr = device_->CreateTexture(width_, height_, levels_, usage_, format_, D3DPOOL_SYSTEMMEM, &staging);
    if (!DEBUG_CHECK(!FAILED(hr))) return false;
    D3DLOCKED_RECT locked{};
    hr = staging->LockRect(0, &locked, nullptr, 0);
    if (!DEBUG_CHECK(!FAILED(hr)))
    {
        staging->Release();
        return false;
    }
    const uint32_t texels[2] = {0x00000000u, 0xFFFFFFFFu};
    // A resized texture keeps the two texels within its width.
    std::memcpy(locked.pBits, texels, (width_ < 2 ? width_ : 2) * sizeof texels[0]);
    staging->UnlockRect(0);
    hr = texture_->AddDirtyRect(nullptr);
    if (!FAILED(hr)) hr = device_->UpdateTexture(staging, texture_);
    staging->Release();
    return DEBUG_CHECK(!FAILED(hr));
}

Resource* createDXClipTexture(int, const std::string&) { return new DXClipTexture; }
} // namespace Graphics
