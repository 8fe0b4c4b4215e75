// Test helpers of the renderer and texture tests: configurations in code and texel read-back.
#pragma once

#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8tex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace textest
{
// Configuration files end their lines with CR LF.
inline std::unique_ptr<ConfigParser> parseConfig(std::string text)
{
    if (text.empty() || text.back() != '\n') text += '\n';
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    auto config = std::make_unique<ConfigParser>();
    EXPECT_TRUE(config->parse(text.c_str(), static_cast<int32_t>(text.size()))) << text;
    return config;
}

// A surface's texels as A8R8G8B8, row after row.
inline std::vector<DWORD> texels(IDirect3DSurface8* surface)
{
    D3DSURFACE_DESC d{};
    surface->GetDesc(&d);
    IDirect3DDevice8* device = nullptr;
    surface->GetDevice(&device);
    IDirect3DSurface8* image = nullptr;
    EXPECT_EQ(device->CreateImageSurface(d.Width, d.Height, D3DFMT_A8R8G8B8, &image), D3D_OK);
    device->Release();
    std::vector<DWORD> out;
    if (!image) return out;
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(image, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    image->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    for (UINT y = 0; y < d.Height; ++y)
    {
        const auto* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
        out.insert(out.end(), row, row + d.Width);
    }
    image->UnlockRect();
    image->Release();
    return out;
}
} // namespace textest
