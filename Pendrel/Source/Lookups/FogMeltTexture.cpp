// Graphics::FogMeltTexture and FogMeltTexture2: the fog ramps, computed from the renderer's fog and
// configuration into a staging texture and copied to the default pool.
#include "Pendrel/Include/Lookups/FogMeltTexture.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "common/include/ConfigParser.h"
#include "common/include/dprintf.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Graphics
{
namespace
{
// A key present with a number, else the default; a number past the float range is held at its end.
float configured(ConfigParser* configuration, const char* key, float fallback)
{
    if (!configuration) return fallback;
    ConfigParser::iterator it = configuration->find(key);
    double value = 0;
    if (it.isEnd() || !it.getDouble(value) || std::isnan(value)) return fallback;
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// Zero times anything is zero here: no distance, or a zero factor, adds no fog even where the other
// factor overflowed.
float product(float a, float b)
{
    return a == 0.0f || b == 0.0f ? 0.0f : a * b;
}
} // namespace

FogMeltTexture::~FogMeltTexture()
{
    if (loaded_) FogMeltTexture::Unload(0);
}

const std::string& FogMeltTexture::GetClassName() const
{
    static const std::string name = "FogMeltTexture";
    return name;
}

const std::string& FogMeltTexture2::GetClassName() const
{
    static const std::string name = "FogMeltTexture2";
    return name;
}

float FogMeltTexture::MeltDistance(float d, float t) const
{
    return (1.0f - 1.0f / (4.0f * t + 1.0f)) * d;
}

float FogMeltTexture2::MeltDistance(float d, float t) const
{
    return d / (4.0f * t + 1.0f);
}

BYTE FogMeltTexture::Texel(int i, int j, float end, float q, float param1, float param2) const
{
    const float d = static_cast<float>(j) / static_cast<float>(width_) * 10000.0f;
    const float t = static_cast<float>(i) / static_cast<float>(height_);
    float f = 1.01f - product(1.0f - std::exp(-product(d / end, param1)), param2);
    // A height value that is not a number shapes nothing.
    if (q != 0.0f && !std::isnan(q)) f -= (1.0f - std::exp(-MeltDistance(d, t) / q)) * 1.01f;
    // Opposite infinite terms leave no number: no light then, and no undefined conversion below.
    if (!(f > 0.0f)) f = 0.0f;
    const float g = d < 8000.0f ? 1.0f : 1.0f - (d - 8000.0f) / (10000.0f - 8000.0f);
    return static_cast<BYTE>(std::min(f, g) * 255.0f);
}

void FogMeltTexture::LoadToStep(int step)
{
    if (loaded_ || failed_ || step < 1) return;
    DXRenderer* r = *globalRendererRef;
    IDirect3DDevice8* device = r ? r->GetDevice() : nullptr;
    if (!device)
    {
        failed_ = true;
        return;
    }
    if (width_ <= 0 || height_ <= 0)
    {
        dprintf("%s: cannot build %s of size %dx%d\n", GetClassName().c_str(), GetName().c_str(), width_, height_);
        failed_ = true;
        return;
    }
    ConfigParser* configuration = nullptr;
    r->GetParams(&configuration);
    const float param1 = configured(configuration, "FogParam1", defaultParam1);
    const float param2 = configured(configuration, "FogParam2", defaultParam2);
    // Without a fog, or with one that ends at once, the values of a new fog.
    DXFog fallback(0.0f, 80000.0f, 0);
    const Fog* fog = r->GetFog();
    if (!fog || !(fog->GetEnd() > 0.0f)) fog = &fallback;
    const float end = fog->GetEnd();
    float p0 = 0, p1 = 0, q = 0;
    fog->GetParams(p0, p1, q);

    const UINT width = static_cast<UINT>(width_);
    const UINT height = static_cast<UINT>(height_);
    IDirect3DTexture8* staging = nullptr;
    HRESULT result = device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging);
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(result)) result = staging->LockRect(0, &locked, nullptr, 0);
    if (SUCCEEDED(result))
    {
        for (int i = 0; i < height_; ++i)
        {
            BYTE* row = static_cast<BYTE*>(locked.pBits) + i * locked.Pitch;
            for (int j = 0; j < width_; ++j) std::fill_n(row + j * 4, 4, Texel(i, j, end, q, param1, param2));
        }
        staging->UnlockRect(0);
        result = device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture_);
    }
    if (SUCCEEDED(result)) result = texture_->AddDirtyRect(nullptr);
    if (SUCCEEDED(result)) result = device->UpdateTexture(staging, texture_);
    if (staging) staging->Release();
    if (FAILED(result))
    {
        printDXError(r, result, "%s: failed to build %s", GetClassName().c_str(), GetName().c_str());
        if (texture_) texture_->Release();
        texture_ = nullptr;
        failed_ = true;
        return;
    }
    loaded_ = true;
}

void FogMeltTexture::Unload(int step)
{
    if (step != 0) return;
    if (texture_) texture_->Release();
    texture_ = nullptr;
    loaded_ = false;
    failed_ = false;
}

void FogMeltTexture::SetSize(int width, int height)
{
    width_ = width;
    height_ = height;
    Unload(0);
    LoadToStep(1);
}

Resource* createFogMeltTexture()
{
    return new FogMeltTexture;
}

Resource* createFogMeltTexture2()
{
    return new FogMeltTexture2;
}
} // namespace Graphics
