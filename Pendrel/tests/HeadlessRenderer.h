// A test fixture with the renderer started on the headless device and a hidden window.
#pragma once

#include "ResourceTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rendertest
{
// The graphics module attached and a hidden window; start() initializes the renderer on it.
class RendererWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::d3d8::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "RendererTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "RendererTestWindow", "D", 0, 100, 100, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        platform::d3d8::resetAll();
    }
    bool start(const std::string& text = "DisplayMode { frequency = 0; }\n")
    {
        config = textest::parseConfig(text);
        return renderer->initialize(config.get(), window);
    }

    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};

class HeadlessRenderer : public RendererWindow
{
protected:
    void SetUp() override
    {
        RendererWindow::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(start());
    }

    IDirect3DDevice8* device() const { return renderer->GetDevice(); }

    // The journal's entries of one call name, arguments only.
    static std::vector<std::string> calls(const std::string& name)
    {
        std::vector<std::string> out;
        for (const auto& e : platform::d3d8::journal())
            if (e.name == name) out.push_back(e.arguments);
        return out;
    }

    restest::ManagerScope resources;
    restest::PrintCapture print;
};

// `bytes` bytes of a buffer from `offset`, read back through a read-only lock.
template <class Buffer>
std::vector<unsigned char> readBack(Buffer* buffer, UINT offset, UINT bytes)
{
    std::vector<unsigned char> out(bytes);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(offset, bytes, &data, D3DLOCK_READONLY), D3D_OK);
    if (data) std::memcpy(out.data(), data, bytes);
    buffer->Unlock();
    return out;
}

template <class T>
std::vector<T> readAs(const std::vector<unsigned char>& bytes)
{
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}
} // namespace rendertest
