// Test helpers of the renderer and texture tests: configurations in code and texel read-back.
#pragma once

#include "ResourceTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/win32/windows_ui.h"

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

// The start-up order of the tool: the renderer module registers its kinds and type managers, the
// resource manager initialises them, and start() creates the device on a hidden window.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::d3d8::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        ASSERT_TRUE(resources.manager.initialize());
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ModuleTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "ModuleTestWindow", "M", 0, 100, 100, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        platform::d3d8::resetAll();
    }
    bool start(const std::string& extra = "")
    {
        config = parseConfig("DisplayMode { frequency = 0; }\n" + extra);
        return renderer->initialize(config.get(), window);
    }

    restest::ManagerScope resources{false};
    restest::PrintCapture print;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};
} // namespace textest
