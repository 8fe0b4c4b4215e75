// A renderer on the headless device, a geometry that counts its draws, and readers of the
// journal, for the material tests.
#pragma once

#include "ResourceTestSupport.h"

#include "Pendrel/Include/Geometry/DXGeometry.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Textures/Texture.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mattest
{
namespace d3d = platform::d3d8;

// A loaded geometry with a vertex format and a box, and no buffers; what a draw does is left
// to the test's own kind.
class StillGeometry : public Graphics::DXGeometry
{
public:
    explicit StillGeometry(uint32_t fvf, const Box3& box = Box3()) : box_(box) { vertexFormat_ = fvf; }
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return 1; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    const Box3* GetBoundingBox() const override { return &box_; }
    float GetRadius() const override { return 1.0f; }
    const Vector3* GetCenter() const override { return &centre_; }
    uint32_t GetPrimitiveCount() const override { return 0; }
    bool IntersectSegment(const Vector3&, const Vector3&, float*, Vector3*) override { return false; }
    IDirect3DVertexBuffer8* GetVertexBuffer() const override { return nullptr; }
    bool SetFromImage(const void*, size_t) override { return false; }

private:
    Box3 box_;
    Vector3 centre_;
};

// Draws nothing; counts the draws and remembers the device's render state 168 (colour writes)
// seen by the last one.
class DrawCounter : public StillGeometry
{
public:
    explicit DrawCounter(uint32_t fvf = 0x112) : StillGeometry(fvf) {}
    const std::string& GetClassName() const override
    {
        static const std::string name = "DrawCounter";
        return name;
    }
    void Draw(const Graphics::RenderItem&) override
    {
        ++draws;
        drawnAt = d3d::journal().size();
    }

    int draws = 0;
    // The journal's length when the last draw happened.
    size_t drawnAt = 0;
};

// A texture with a settable alpha answer and Direct3D texture; registered by name when asked.
class FakeTexture : public Graphics::DXTexture
{
public:
    explicit FakeTexture(const std::string& name = "", bool alpha = false) : alpha(alpha)
    {
        if (!name.empty())
        {
            SetName(name);
            Register();
        }
    }
    const std::string& GetClassName() const override
    {
        static const std::string name = "FakeTexture";
        return name;
    }
    float GetLoadPriority() const override { return 1.0f; }
    int GetStep() const override { return step; }
    int GetMaxStep() const override { return 1; }
    void LoadToStep(int s) override { step = s; }
    void Unload(int s) override { step = s; }
    void GetSize(int& w, int& h) override { w = h = size; }
    void SetSize(int w, int) override { size = w; }
    bool HasAlpha() override { return alpha; }
    IDirect3DBaseTexture8* GetD3DTexture() override { return d3d; }
    IDirect3DSurface8* GetSurface(unsigned) override { return nullptr; }
    int ReleaseSurface(IDirect3DSurface8*) override { return 0; }

    bool alpha = false;
    IDirect3DBaseTexture8* d3d = nullptr;
    int step = 0;
    int size = 64;
};

// The renderer made and initialised on a hidden window; the journal records from start().
class RendererFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d3d::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MaterialTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "MaterialTestWindow", "M", 0, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        config = std::make_unique<ConfigParser>();
        const std::string text = "DisplayMode { frequency = 0; }\r\n";
        ASSERT_TRUE(config->parse(text.c_str(), static_cast<int32_t>(text.size())));
        ASSERT_TRUE(renderer->initialize(config.get(), window));
        d3d::recordJournal(true);
        d3d::clearJournal();
    }
    void TearDown() override
    {
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }
    // The journal as "Name(arguments)" lines, from entry `from` on.
    static std::vector<std::string> calls(size_t from = 0)
    {
        std::vector<std::string> out;
        const auto all = d3d::journal();
        for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].name + "(" + all[i].arguments + ")");
        return out;
    }
    DWORD renderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0;
        EXPECT_EQ(renderer->GetDevice()->GetRenderState(state, &value), D3D_OK);
        return value;
    }
    DWORD stageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD value = 0;
        EXPECT_EQ(renderer->GetDevice()->GetTextureStageState(stage, type, &value), D3D_OK);
        return value;
    }

    restest::ManagerScope resources;
    restest::PrintCapture print;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};
} // namespace mattest
