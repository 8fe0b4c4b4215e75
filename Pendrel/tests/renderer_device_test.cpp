// The renderer's device over its life: modes it cannot hold, switches between full screen and a
// window, failed and recovered resets, the state caches and pools across resets and devices, the
// view and projection of rotated frames, and render items with their argument ranges.
#include "AssertCapture.h"
#include "HeadlessRenderer.h"
#include "ResourceTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/RenderStateResource.h"
#include "Pendrel/Source/Modeler/Model.h"
#include "common/include/ConfigParser.h"
#include "math/ClipVolume.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using restest::PrintCapture;
using textest::parseConfig;

namespace
{
class DeviceTest : public rendertest::RendererWindow
{
protected:
    void setParams(const std::string& text)
    {
        configs.push_back(parseConfig(text));
        renderer->SetParams(configs.back().get());
    }
    DWORD deviceState(D3DRENDERSTATETYPE state) const
    {
        DWORD value = 0;
        renderer->GetDevice()->GetRenderState(state, &value);
        return value;
    }
    DWORD deviceStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state) const
    {
        DWORD value = 0;
        renderer->GetDevice()->GetTextureStageState(stage, state, &value);
        return value;
    }
    UINT backBufferWidth() const
    {
        IDirect3DSurface8* back = nullptr;
        if (FAILED(renderer->GetDevice()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) return 0;
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        back->Release();
        return desc.Width;
    }

    restest::ManagerScope resources;
    PrintCapture print;
    std::vector<std::unique_ptr<ConfigParser>> configs;
};

// The states of one render state resource; counts how often the renderer applies them.
class DitherStates : public RenderStateResource
{
public:
    const std::string& GetClassName() const override
    {
        static const std::string name = "DitherStates";
        return name;
    }
    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    void Apply() override
    {
        ++applied;
        globalDevice->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    }
    int applied = 0;
};

// A model with one argument range, for the argument values of render items.
class RangeModel : public Model
{
public:
    const std::string& GetClassName() const override
    {
        static const std::string name = "RangeModel";
        return name;
    }
    float GetLoadPriority() const override { return 0.0f; }
    int GetStep() const override { return 0; }
    int GetMaxStep() const override { return 0; }
    void LoadToStep(int) override {}
    void Unload(int) override {}
    const Box3& GetBoundingBox() const override { return box_; }
    float GetRadius() const override { return 0.0f; }
    void Parse(ModelInstance*, ModelParser*, const Matrix4*, ModelDrawCache*) override {}
    int GetArgumentCount() const override { return 2; }
    float GetArgumentMin(int argument) const override { return argument == 1 ? -10.0f : 0.0f; }
    float GetArgumentMax(int argument) const override { return argument == 1 ? 30.0f : 0.0f; }

private:
    Box3 box_;
};

// (x, y, z, 1) times a Direct3D matrix (row vectors).
std::array<float, 4> transform(const D3DMATRIX& m, float x, float y, float z)
{
    const float* e = &m._11;
    std::array<float, 4> out{};
    for (int j = 0; j < 4; ++j) out[static_cast<size_t>(j)] = x * e[j] + y * e[4 + j] + z * e[8 + j] + e[12 + j];
    return out;
}
} // namespace

// A mode the device cannot hold, whatever its byte count gives in 32 bits, fails to start and
// leaves no device behind; the renderer then answers like one never started.
TEST_F(DeviceTest, ModesTheDeviceCannotHoldFailToStart)
{
    const char* refused[] = {
        "DisplayMode { resolution = {32768, 32768}; }",           // 4 GiB a surface: 0 in 32 bits
        "DisplayMode { resolution = {65536, 65536}; bpp = 16; }", // 8 GiB: 0 in 32 bits
        "DisplayMode { resolution = {46341, 46341}; }",           // wraps to a small non-zero size
        "DisplayMode { resolution = {4096, 4096}; }",             // fits 32 bits, not the adapter's memory
        "DisplayMode { resolution = {2896, 2896}; }",             // no room for the front buffer
        "DisplayMode { resolution = {2147483647, 1}; frequency = 1023; }",
        "DisplayMode { resolution = {1, 2147483647}; }",
        "DisplayMode { resolution = {32768, 32768}; fullscreen = true; }",
        "DisplayMode { resolution = {1000, 700}; fullscreen = true; bpp = 24; }", // no such mode
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        restest::AssertCapture asserts;
        PrintCapture::text().clear();
        EXPECT_FALSE(start(text));
        EXPECT_FALSE(renderer->IsInitialized());
        EXPECT_EQ(renderer->GetDevice(), nullptr);
        EXPECT_EQ(globalDevice, nullptr);
        EXPECT_NE(PrintCapture::text().find("Create device failed, "), std::string::npos) << PrintCapture::text();
        renderer->Clear(true, true, true, nullptr);
        EXPECT_FALSE(renderer->Present());
    }
    const char* accepted[] = {
        "DisplayMode { resolution = {2048, 2048}; bpp = 16; frequency = 61; }",
        "DisplayMode { resolution = {1, 1}; bpp = -5; frequency = -1; }",
        "DisplayMode { resolution = {800, 600}; fullscreen = true; bpp = 16; frequency = 5000; }",
    };
    for (const char* text : accepted)
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(start(text));
        renderer->Clear(true, true, true, nullptr);
        EXPECT_TRUE(renderer->Present());
        renderer->Release();
    }
}

TEST_F(DeviceTest, FrequencyIsKeptOnlyFrom61To1023)
{
    const std::pair<int, UINT> cases[] = {{-1, 0}, {0, 0}, {60, 0}, {61, 61}, {75, 75}, {1023, 1023}, {1024, 0}};
    for (const auto& [given, kept] : cases)
    {
        SCOPED_TRACE(given);
        auto settings = parseConfig("DisplayMode { frequency = " + std::to_string(given) + "; }\n");
        DXRenderer r;
        ASSERT_EQ(r.CreateDevice(settings.get(), window), S_OK);
        EXPECT_EQ(r.GetDisplaySettings().refreshRate, kept);
        EXPECT_EQ(r.GetPresentParameters().FullScreen_RefreshRateInHz, 0u) << "the refresh rate is not passed on";
    }
}

// Full screen presents at once; a window only takes the default interval. Every change of mode
// sets the interval anew, so the device can go either way and back.
TEST_F(DeviceTest, FullScreenAndWindowSwitchBothWays)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {1024, 768}; fullscreen = true; }\n"));
    EXPECT_FALSE(renderer->GetPresentParameters().Windowed);
    EXPECT_EQ(renderer->GetPresentParameters().FullScreen_PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);

    struct Step
    {
        const char* config;
        BOOL windowed;
        UINT interval;
        UINT width;
        D3DFORMAT format;
    } steps[] = {
        {"DisplayMode { resolution = {640, 480}; fullscreen = false; }", TRUE, D3DPRESENT_INTERVAL_DEFAULT, 640,
         D3DFMT_X8R8G8B8},
        {"DisplayMode { resolution = {800, 600}; fullscreen = true; bpp = 16; }", FALSE, D3DPRESENT_INTERVAL_IMMEDIATE,
         800, D3DFMT_R5G6B5},
        {"DisplayMode { resolution = {800, 600}; fullscreen = false; }", TRUE, D3DPRESENT_INTERVAL_DEFAULT, 800,
         D3DFMT_X8R8G8B8},
    };
    UINT resets = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.config);
        setParams(s.config);
        EXPECT_EQ(PrintCapture::text().find("can't reset device"), std::string::npos) << PrintCapture::text();
        EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).resets, ++resets);
        const D3DPRESENT_PARAMETERS& p = renderer->GetPresentParameters();
        EXPECT_EQ(p.Windowed, s.windowed);
        EXPECT_EQ(p.FullScreen_PresentationInterval, s.interval);
        EXPECT_EQ(p.BackBufferFormat, s.format);
        EXPECT_EQ(renderer->GetWidth(), s.width);
        EXPECT_EQ(backBufferWidth(), s.width);
        EXPECT_TRUE(renderer->Present());
    }
}

// A reset the device refuses leaves it lost with the old parameters still in force: the next
// present brings it back with them, and the back buffer is the default target again.
TEST_F(DeviceTest, ARefusedResetKeepsTheOldParametersForTheRecovery)
{
    const char* refused[] = {
        "DisplayMode { resolution = {32768, 32768}; }",
        "DisplayMode { resolution = {1000, 700}; fullscreen = true; }",
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        restest::AssertCapture asserts;
        ASSERT_TRUE(start("DisplayMode { resolution = {800, 600}; }\n"));
        setParams(text);
        EXPECT_NE(PrintCapture::text().find("DXRenderer::SetParams - can't reset device, "), std::string::npos);
        EXPECT_EQ(renderer->GetWidth(), 800u);
        EXPECT_EQ(renderer->GetHeight(), 600u);
        EXPECT_EQ(renderer->GetPresentParameters().BackBufferWidth, 800u);
        ConfigParser* current = nullptr;
        renderer->GetParams(&current);
        EXPECT_EQ(current, config.get());

        int presented = 0;
        for (int i = 0; i < 5; ++i) presented += renderer->Present() ? 1 : 0;
        EXPECT_EQ(presented, 5);
        EXPECT_EQ(backBufferWidth(), 800u);
        renderer->SetRenderTarget(nullptr, nullptr);
        IDirect3DSurface8* target = nullptr;
        IDirect3DSurface8* back = nullptr;
        ASSERT_EQ(renderer->GetDevice()->GetRenderTarget(&target), D3D_OK);
        ASSERT_EQ(renderer->GetDevice()->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        EXPECT_EQ(target, back);
        target->Release();
        back->Release();
        EXPECT_TRUE(asserts.reports().empty()) << asserts.reports().front();
        renderer->Release();
    }
}

// Every path that gives the device back its defaults makes the caches forget, so a value set
// before reaches the device again; a call the device refused is not remembered either.
TEST_F(DeviceTest, StatesReachTheDeviceAgainAfterEveryReset)
{
    const std::pair<const char*, std::function<void()>> paths[] = {
        {"parameter change", [this] { setParams("DisplayMode { resolution = {640, 480}; }"); }},
        {"lost device recovered",
         [] {
             d3d::loseDevices(true);
             EXPECT_TRUE(renderer->Present());
         }},
        {"released and started again",
         [this] {
             renderer->Release();
             renderer->SetRenderState(D3DRS_LIGHTING, TRUE);
             EXPECT_TRUE(start());
         }},
    };
    for (const auto& [name, reset] : paths)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(start());
        renderer->SetRenderState(D3DRS_ZENABLE, FALSE);
        renderer->SetRenderState(D3DRS_LIGHTING, FALSE);
        renderer->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        reset();
        ASSERT_EQ(deviceState(D3DRS_LIGHTING), TRUE) << "the device is back at its defaults";
        renderer->SetRenderState(D3DRS_ZENABLE, FALSE);
        renderer->SetRenderState(D3DRS_LIGHTING, FALSE);
        renderer->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        EXPECT_EQ(deviceState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
        EXPECT_EQ(deviceState(D3DRS_LIGHTING), FALSE);
        EXPECT_EQ(deviceStageState(0, D3DTSS_MAGFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
        renderer->Release();
    }

    ASSERT_TRUE(start());
    d3d::failNextCall("SetRenderState");
    d3d::failNextCall("SetTextureStageState");
    EXPECT_EQ(renderer->SetRenderState(D3DRS_FOGENABLE, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(renderer->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP), D3DERR_INVALIDCALL);
    EXPECT_EQ(renderer->SetRenderState(D3DRS_FOGENABLE, TRUE), D3D_OK);
    EXPECT_EQ(renderer->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    EXPECT_EQ(deviceState(D3DRS_FOGENABLE), TRUE);
    EXPECT_EQ(deviceStageState(1, D3DTSS_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
}

// A reset or a new device leaves no light enabled and light 0 unset: the renderer lists no
// enabled light afterwards, so turning its list back on enables nothing, and light 0 is the
// default light again.
TEST_F(DeviceTest, LightsMatchTheDeviceAfterEveryReset)
{
    const std::pair<const char*, std::function<void()>> paths[] = {
        {"parameter change", [this] { setParams("DisplayMode { resolution = {640, 480}; }"); }},
        {"lost device recovered",
         [] {
             d3d::loseDevices(true);
             EXPECT_TRUE(renderer->Present());
         }},
        {"released and started again",
         [this] {
             renderer->Release();
             EXPECT_TRUE(start());
         }},
    };
    for (const auto& [name, reset] : paths)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(start());
        D3DLIGHT8 point{};
        point.Type = D3DLIGHT_POINT;
        point.Diffuse = {1, 0, 0, 1};
        point.Range = 50;
        const DWORD added = renderer->AddLight(point);
        renderer->EnableLight(added, nullptr, true);
        renderer->EnableLight(0, nullptr, true);
        ASSERT_EQ(renderer->GetEnabledLightCount(), 2);
        reset();
        EXPECT_EQ(renderer->GetEnabledLightCount(), 0);
        renderer->EnableLights(true);
        for (DWORD index : {DWORD{0}, added})
        {
            BOOL enabled = FALSE;
            renderer->GetDevice()->GetLightEnable(index, &enabled);
            EXPECT_FALSE(enabled) << "light " << index;
        }
        D3DLIGHT8 zero{};
        ASSERT_EQ(renderer->GetDevice()->GetLight(0, &zero), D3D_OK);
        EXPECT_EQ(zero.Type, renderer->GetDefaultLight().Type);
        EXPECT_EQ(zero.Range, renderer->GetDefaultLight().Range);
        renderer->Release();
    }
}

// A range handed out before the pools were dropped is given back to its own buffer, never to a
// pool made later: the old buffer stays until its last range comes back.
TEST_F(DeviceTest, RangesOfDroppedPoolsLeaveNewPoolsAlone)
{
    ASSERT_TRUE(start());
    IDirect3DVertexBuffer8* oldVertices = nullptr;
    IDirect3DIndexBuffer8* oldIndices = nullptr;
    int first = -1;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(renderer->AllocVertices(D3DFVF_XYZ, 10, &oldVertices, &first, 0), S_OK);
        ASSERT_EQ(renderer->AllocIndices(2, 30, &oldIndices, &first, 0), S_OK);
    }
    renderer->Release();
    ASSERT_TRUE(start());
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    ASSERT_EQ(renderer->AllocVertices(D3DFVF_XYZ, 10, &vertices, &first, 0), S_OK);
    ASSERT_EQ(renderer->AllocIndices(2, 30, &indices, &first, 0), S_OK);
    EXPECT_NE(vertices, oldVertices);
    EXPECT_NE(indices, oldIndices);
    // A mesh still holding an old range draws through a live buffer the new device refuses.
    EXPECT_EQ(renderer->GetDevice()->SetStreamSource(0, oldVertices, 12), D3DERR_INVALIDCALL);
    EXPECT_EQ(renderer->GetDevice()->SetIndices(oldIndices, 0), D3DERR_INVALIDCALL);
    for (int i = 0; i < 3; ++i)
    {
        renderer->FreeVertices(oldVertices);
        renderer->FreeIndices(oldIndices);
    }
    EXPECT_EQ(renderer->GetVertexPoolCount(), 1u);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 1u);
    EXPECT_EQ(renderer->SetStreamSource(vertices, 12), D3D_OK);
    renderer->FreeVertices(vertices);
    renderer->FreeIndices(indices);
    EXPECT_EQ(renderer->GetVertexPoolCount(), 0u);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 0u);
}

// A dropped pool's buffer lives as long as one of its ranges is out: after one of two ranges came
// back it can still be bound (the new device refuses it), and the renderer lets go of it when the
// last one comes back.
TEST_F(DeviceTest, ADroppedPoolBufferLastsUntilItsLastRangeComesBack)
{
    ASSERT_TRUE(start());
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    int first = -1;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(renderer->AllocVertices(D3DFVF_XYZ, 10, &vertices, &first, 0), S_OK);
        ASSERT_EQ(renderer->AllocIndices(2, 30, &indices, &first, 0), S_OK);
    }
    renderer->Release();
    ASSERT_TRUE(start());
    renderer->FreeVertices(vertices);
    renderer->FreeIndices(indices);
    EXPECT_EQ(renderer->GetDevice()->SetStreamSource(0, vertices, 12), D3DERR_INVALIDCALL);
    EXPECT_EQ(renderer->GetDevice()->SetIndices(indices, 0), D3DERR_INVALIDCALL);

    // Held here as well, the buffers show the renderer's reference going with the last range.
    EXPECT_EQ(vertices->AddRef(), 2u);
    EXPECT_EQ(indices->AddRef(), 2u);
    renderer->FreeVertices(vertices);
    renderer->FreeIndices(indices);
    EXPECT_EQ(vertices->Release(), 0u);
    EXPECT_EQ(indices->Release(), 0u);
}

// The pools belong to the device that made their buffers: a new device hands out its own.
TEST_F(DeviceTest, PoolsGoWithTheirDevice)
{
    ASSERT_TRUE(start());
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    int first = -1;
    ASSERT_EQ(renderer->AllocVertices(D3DFVF_XYZ, 10, &vertices, &first, 0), S_OK);
    ASSERT_EQ(renderer->AllocIndices(2, 30, &indices, &first, 0), S_OK);
    renderer->Release();
    EXPECT_EQ(renderer->GetVertexPoolCount(), 0u);
    EXPECT_EQ(renderer->GetIndexPoolCount(), 0u);

    ASSERT_TRUE(start());
    ASSERT_EQ(renderer->AllocVertices(D3DFVF_XYZ, 10, &vertices, &first, 0), S_OK);
    ASSERT_EQ(renderer->AllocIndices(2, 30, &indices, &first, 0), S_OK);
    EXPECT_EQ(first, 0) << "a fresh buffer";
    for (IDirect3DResource8* resource : {static_cast<IDirect3DResource8*>(vertices),
                                         static_cast<IDirect3DResource8*>(indices)})
    {
        IDirect3DDevice8* owner = nullptr;
        ASSERT_EQ(resource->GetDevice(&owner), D3D_OK);
        EXPECT_EQ(owner, renderer->GetDevice());
        owner->Release();
    }
    EXPECT_EQ(renderer->SetStreamSource(vertices, 12), D3D_OK);
    EXPECT_EQ(renderer->GetStreamSource(), vertices);
}

// Each render mode applies the render-state resource before its own states and marks it used, while
// there is a device.
TEST_F(DeviceTest, RenderModesApplyTheRenderStateResource)
{
    auto* states = new DitherStates;
    states->SetName("rs default.rsbin");
    states->Register();
    ASSERT_TRUE(start());
    const int before = states->applied;
    for (int mode : {0, 2, 5})
    {
        SCOPED_TRACE(mode);
        renderer->GetDevice()->SetRenderState(D3DRS_DITHERENABLE, FALSE);
        renderer->SetRenderMode(mode);
        EXPECT_EQ(deviceState(D3DRS_DITHERENABLE), TRUE);
    }
    EXPECT_EQ(states->applied - before, 3);
    EXPECT_EQ(states->GetLastUsedFrame(), resources.manager.getFrame()) << "marked used";

    // Without a device there is nothing to apply the states to; a new device fetches them again.
    renderer->Release();
    renderer->SetRenderMode(0);
    EXPECT_EQ(states->applied - before, 3);
    ASSERT_TRUE(start());
    renderer->SetRenderMode(2);
    EXPECT_EQ(deviceState(D3DRS_DITHERENABLE), TRUE);
}

// Rotated frames away from the origin with unequal fields of view: the view takes each world
// point to (right, up, forward) distances from the eye, and the projection puts the edge of the
// vertical field on the top of the picture.
TEST_F(DeviceTest, ViewAndProjectionOfRotatedFramesWithUnequalFieldsOfView)
{
    ASSERT_TRUE(start("DisplayMode { resolution = {400, 300}; }\n"));
    struct Case
    {
        const char* name;
        Vector3 forward, up;
        Vector3 position;
        float fovH, fovV;
    } cases[] = {
        {"turned about up", Vector3(0.6f, 0, 0.8f), Vector3(0, 1, 0), Vector3(10, 20, 30), 1.2f, 0.7f},
        {"pitched and rolled", Vector3(0, 0.6f, 0.8f), Vector3(0.6f, 0.64f, -0.48f), Vector3(-40, 5, 7), 0.5f, 1.4f},
        {"looking down", Vector3(0, -1, 0), Vector3(1, 0, 0), Vector3(3, 100, -9), 1.5f, 0.9f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Vector3 right = c.up.cross(c.forward);
        ViewParams view(0);
        view.frame.rot.rows[0].v = c.forward;
        view.frame.rot.rows[1].v = c.up;
        view.frame.rot.rows[2].v = right;
        view.frame.translation = c.position;
        view.fovH = c.fovH;
        view.fovV = c.fovV;
        view.nearDistance = 2.0f;
        view.farDistance = 500.0f;
        renderer->SetViewParams(view);
        D3DMATRIX v{}, p{};
        renderer->GetDevice()->GetTransform(D3DTS_VIEW, &v);
        renderer->GetDevice()->GetTransform(D3DTS_PROJECTION, &p);

        const float a = 7.0f, b = -3.0f, r = 5.0f; // forward, up and right of the eye
        const Vector3 world = c.position + c.forward * a + c.up * b + right * r;
        const auto eye = transform(v, world.x, world.y, world.z);
        EXPECT_NEAR(eye[0], r, 1e-4);
        EXPECT_NEAR(eye[1], b, 1e-4);
        EXPECT_NEAR(eye[2], a, 1e-4);

        // The vertical field sets the height; the width is the height times the ratio of the fields.
        const float depth = 50.0f;
        const float top = depth * std::tan(c.fovV / 2);
        const auto edgeX = transform(p, top * c.fovH / c.fovV, 0, depth);
        const auto edgeY = transform(p, 0, top, depth);
        EXPECT_NEAR(edgeX[0] / edgeX[3], 1.0f, 1e-4) << "the right edge";
        EXPECT_NEAR(edgeY[1] / edgeY[3], 1.0f, 1e-4) << "the vertical field reaches the top edge";
        const auto nearPoint = transform(p, 0, 0, view.nearDistance);
        const auto farPoint = transform(p, 0, 0, view.farDistance);
        EXPECT_NEAR(nearPoint[2] / nearPoint[3], 0.0f, 1e-5);
        EXPECT_NEAR(farPoint[2] / farPoint[3], 1.0f, 1e-5);

        std::unique_ptr<ClipVolume> volume(view.GetClipVolume());
        auto* camera = dynamic_cast<ClipVolumeCamera*>(volume.get());
        ASSERT_NE(camera, nullptr);
        EXPECT_FLOAT_EQ(camera->angle, c.fovH / 2);
        EXPECT_FLOAT_EQ(camera->aspect, c.fovH / c.fovV);
    }
}

TEST(RenderItems, MadeOnTheFrameHeapOrTheHeap)
{
    globalFrameHeap.Reset();
    for (bool onFrameHeap : {true, false})
    {
        SCOPED_TRACE(onFrameHeap);
        RenderItem* item = makeRenderItem(onFrameHeap);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->arguments.usesFrameHeap(), onFrameHeap);
        EXPECT_EQ(item->firstArguments.usesFrameHeap(), onFrameHeap);
        EXPECT_EQ(item->geometry, nullptr);
        EXPECT_EQ(item->world, nullptr);
        ASSERT_TRUE(item->arguments.resize(3));
        item->arguments.at(2) = 4.5f;
        RenderItem copy = *item;
        EXPECT_EQ(copy.arguments.usesFrameHeap(), onFrameHeap);
        EXPECT_EQ(static_cast<float>(copy.arguments.at(2)), 4.5f);
        if (!onFrameHeap) delete item;
    }
    globalFrameHeap.Reset();
}

TEST(RenderItems, ArgumentFromFractionSpansTheModelsRange)
{
    RangeModel model;
    ModelInstanceImpl withModel(&model), withoutModel;
    struct Case
    {
        const char* name;
        ModelInstance* instance;
        int argument;
        float fraction;
        float expected;
    } cases[] = {
        {"start of the range", &withModel, 1, 0.0f, -10.0f},
        {"end of the range", &withModel, 1, 1.0f, 30.0f},
        {"a quarter", &withModel, 1, 0.25f, 0.0f},
        {"beyond the end", &withModel, 1, 1.5f, 50.0f},
        {"an empty range", &withModel, 0, 0.75f, 0.0f},
        {"an argument the model lacks", &withModel, 2, 0.3f, 0.3f},
        {"a negative argument", &withModel, -1, 0.3f, 0.3f},
        {"no model", &withoutModel, 1, 0.6f, 0.6f},
        {"no instance", nullptr, 1, 0.4f, 0.4f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(argumentFromFraction(c.instance, c.argument, c.fraction), c.expected);
    }
}
