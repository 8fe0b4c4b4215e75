// Lights and clip planes on the headless device: records, device lights, enabled lists, clip
// planes, the sun's colour tracks and astronomy, and the renderer's sun.
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Lights/DXClipPlane.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lights/DXOmniLight.h"
#include "Pendrel/Include/Lights/Sun.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "common/include/ConfigParser.h"
#include "common/include/Serializer/Bufferizer.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/win32/comptr.h"
#include "platform/win32/windows_ui.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace d3d = platform::d3d8;
using namespace Graphics;
using Brastel::Common::Bufferizer;

namespace
{
// Fixture for every light test. SetUp resets the fake D3D8 layer, attaches the graphics module and
// makes a small window. TearDown detaches the module and clears the fake state again. Tests that
// need a live device call start() first; the others work on lights that never touch a device.
class LightsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears fake device state left by an earlier test, such as the adapters the omni creator
        // test sets, before the module attaches.
        d3d::resetAll();
        // An ASSERT in SetUp stops the test, so nothing runs against a module that failed to
        // attach.
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "LightsTestWindow";
        // The result is not checked. After the first test the class is already registered, and
        // CreateWindowExA still finds it by name.
        RegisterClassA(&wc);
        // The handle is passed to renderer->initialize in start().
        window = CreateWindowExA(0, "LightsTestWindow", "L", 0, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        // The module is detached while the window still exists; resetAll then leaves no journal or
        // adapters behind for the next test.
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }
    // Opens the device and starts recording its calls.
    void start()
    {
        // The parser is kept in the fixture, not a local, so it outlives initialize. The reset
        // test swaps in its replacement the same way.
        config = std::make_unique<ConfigParser>();
        // The smallest config the tests use: only a DisplayMode block with frequency 0.
        const std::string text = "DisplayMode { frequency = 0; }\r\n";
        ASSERT_TRUE(config->parse(text.c_str(), static_cast<int32_t>(text.size())));
        ASSERT_TRUE(renderer->initialize(config.get(), window));
        // The journal is switched on and cleared after initialize, so the calls made while
        // creating the device never count against a light.
        d3d::recordJournal(true);
        d3d::clearJournal();
    }
    // Reads the device's light slot. The EXPECT makes a bad index fail the test rather than return
    // a zeroed record.
    D3DLIGHT8 deviceLight(int index)
    {
        D3DLIGHT8 light{};
        EXPECT_EQ(renderer->GetDevice()->GetLight(static_cast<DWORD>(index), &light), D3D_OK);
        return light;
    }
    // The result of GetLightEnable is ignored; if the call fails, `on` stays FALSE and the light
    // reads as off.
    bool deviceLightOn(int index)
    {
        BOOL on = FALSE;
        renderer->GetDevice()->GetLightEnable(static_cast<DWORD>(index), &on);
        return on != FALSE;
    }

    restest::ManagerScope resources;
    restest::PrintCapture print;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};

// EXPECT_FLOAT_EQ allows a few units in the last place, so computed colours such as 0.375 compare
// without a tolerance argument.
void expectColor(const D3DCOLORVALUE& c, float r, float g, float b, float a)
{
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

// The clip plane cases pass a tolerance of 0 to demand exact zeros.
void expectVector(const Vector3& v, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// Reads the light's own D3D record, with no device involved.
D3DLIGHT8 recordOf(const DXLight& light)
{
    D3DLIGHT8 r;
    light.GetD3DLight(r);
    return r;
}

// x fills the first axis slot and t the translation, while the other two axes stay unit Y and Z.
// The light tests below show the record's Direction copied from x and its Position from t.
Matrix4 placement(const Vector3& x, const Vector3& t)
{
    return Matrix4(x, Vector3(0, 1, 0), Vector3(0, 0, 1), t);
}

// Treats the effect's parameter block as a float array; for a Sun it holds four values.
PtrArray<float>& argumentsOf(VolumeEffect& effect) { return *static_cast<PtrArray<float>*>(effect.GetParamBlock()); }
} // namespace

// A default DXLight before any setter runs: it has no device index (-1), it is at step 0 of a
// maximum of 1, and it has no arguments.
TEST_F(LightsTest, FreshLightIsADirectionalRecordOffTheDevice)
{
    DXLight light;
    const D3DLIGHT8 r = recordOf(light);
    EXPECT_EQ(r.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.GetType(), 2) << "the kind starts as a point light although the record is directional";
    expectColor(r.Diffuse, 1, 1, 1, 1);
    expectColor(r.Specular, 1, 1, 1, 1);
    expectColor(r.Ambient, 0, 0, 0, 1);
    EXPECT_EQ(r.Position.y, -100.0f);
    EXPECT_EQ(r.Direction.y, 1.0f);
    EXPECT_EQ(r.Range, 1000.0f);
    EXPECT_EQ(r.Attenuation0, 1.0f);
    EXPECT_EQ(r.Theta, 0.5f);
    EXPECT_EQ(r.Phi, 0.6f);
    EXPECT_EQ(light.GetDeviceIndex(), -1);
    EXPECT_EQ(light.GetStep(), 0);
    EXPECT_EQ(light.GetMaxStep(), 1);
    EXPECT_EQ(light.GetType(), 2);
    // The cast reaches the Resource's GetType, a value separate from the light kind read just
    // above.
    EXPECT_EQ(static_cast<const Resource&>(light).GetType(), 5);
    EXPECT_EQ(light.GetClassName(), "DXLight");
    EXPECT_EQ(light.GetLight(), static_cast<Light*>(&light));
    EXPECT_EQ(light.GetFog(), nullptr);
    EXPECT_EQ(light.GetProjectedKind(), 0);
    EXPECT_FALSE(light.IsLocalLight());
    EXPECT_EQ(argumentsOf(light).size(), 0);
}

// Each case goes through the ambient, diffuse and specular setters of both light classes. Values
// above 1 become 1 and negatives pass through: {2, 0.5, -1} gives {1, 0.5, -1}. NaN also ends up
// as 1.
TEST_F(LightsTest, ColoursAreCappedAtOneWithoutLowerBound)
{
    struct Case
    {
        const char* name;
        Vector3 in;
        Vector3 out;
    } cases[] = {{"above one and negative", {2, 0.5f, -1}, {1, 0.5f, -1}},
                 {"exactly one", {1, 1, 1}, {1, 1, 1}},
                 {"NaN", {NAN, 0, 0}, {1, 0, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXLight light;
        light.SetAmbient(c.in);
        light.SetDiffuse(c.in);
        light.SetSpecular(c.in);
        // All three colours in the record carry alpha 1 whatever was passed.
        for (const D3DCOLORVALUE& v : {recordOf(light).Ambient, recordOf(light).Diffuse, recordOf(light).Specular})
            expectColor(v, c.out.x, c.out.y, c.out.z, 1);
        expectVector(light.GetDiffuse(), c.out.x, c.out.y, c.out.z);

        // The omni light's getters give the same capped values.
        DXOmniLight omni;
        omni.SetDiffuse(c.in);
        omni.SetAmbient(c.in);
        expectVector(omni.GetDiffuse(), c.out.x, c.out.y, c.out.z);
        expectVector(omni.GetAmbient(), c.out.x, c.out.y, c.out.z);
    }
}

// Kind 0 gives a directional record whose diffuse and specular are zero with alpha 0 and whose
// ambient is white. Kinds 1, 2 and 3 give directional, point and spot records. Out-of-range kinds
// (7, -4) fall back to directional, yet GetType still returns the raw kind.
TEST_F(LightsTest, KindsSetTheRecordTypeAndAmbientOnlyTurnsWhite)
{
    struct Case
    {
        int kind;
        D3DLIGHTTYPE type;
        bool ambientOnly;
    } cases[] = {{0, D3DLIGHT_DIRECTIONAL, true}, {1, D3DLIGHT_DIRECTIONAL, false}, {2, D3DLIGHT_POINT, false},
                 {3, D3DLIGHT_SPOT, false},       {7, D3DLIGHT_DIRECTIONAL, false}, {-4, D3DLIGHT_DIRECTIONAL, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        DXLight light;
        light.SetDiffuse({0.3f, 0.3f, 0.3f});
        light.SetType(c.kind);
        const D3DLIGHT8 r = recordOf(light);
        EXPECT_EQ(r.Type, c.type);
        EXPECT_EQ(light.GetType(), c.kind);
        if (c.ambientOnly)
        {
            expectColor(r.Diffuse, 0, 0, 0, 0);
            expectColor(r.Specular, 0, 0, 0, 0);
            expectColor(r.Ambient, 1, 1, 1, 1);
        }
        else
        {
            expectColor(r.Diffuse, 0.3f, 0.3f, 0.3f, 1);
            expectColor(r.Ambient, 0, 0, 0, 1);
        }
    }
}

TEST_F(LightsTest, AttenuationFactorsStopAtZeroAndRangeAndConeAreKept)
{
    DXLight light;
    // Each attenuation factor below zero is raised to 0; the range is kept even when negative.
    light.SetAttenuation(-1, 0.5f, 0, -200);
    float a0, a1, a2, range;
    light.GetAttenuation(a0, a1, a2, range);
    EXPECT_EQ(a0, 0.0f);
    EXPECT_EQ(a1, 0.5f);
    EXPECT_EQ(a2, 0.0f);
    EXPECT_EQ(range, -200.0f);
    EXPECT_EQ(light.GetRange(), -200.0f);
    // The outer angle comes first and becomes the record's Phi.
    light.SetCone(0.9f, 0.4f);
    float outer, inner;
    light.GetCone(outer, inner);
    EXPECT_EQ(outer, 0.9f);
    EXPECT_EQ(inner, 0.4f);
    EXPECT_EQ(recordOf(light).Phi, 0.9f);
}

// Worked case: first axis (0.6, -0.8, 0), origin (10, 20, 30). The record's Direction is the axis
// and its Position is the origin. The light vector is the negated axis with w 1: (-0.6, 0.8, -0,
// 1).
TEST_F(LightsTest, TransformPlacesTheLightAndGivesTheVectorTowardsIt)
{
    DXLight light;
    const Matrix4 m = placement({0.6f, -0.8f, 0}, {10, 20, 30});
    light.SetTransform(m);
    const D3DLIGHT8 r = recordOf(light);
    EXPECT_EQ(r.Position.x, 10.0f);
    EXPECT_EQ(r.Position.z, 30.0f);
    EXPECT_EQ(r.Direction.x, 0.6f);
    EXPECT_EQ(r.Direction.y, -0.8f);
    EXPECT_EQ(light.GetTransform().translation.y, 20.0f);
    EXPECT_EQ(light.GetLightVector(), D3DXVECTOR4(-0.6f, 0.8f, -0.0f, 1));
}

// Before it is loaded, a light makes no device calls. Once loaded, each setter resends its record
// and Apply enables its slot.
TEST_F(LightsTest, LoadedLightFollowsEverySetterOnTheDeviceAndApplyEnablesIt)
{
    start();
    DXLight light;
    light.SetDiffuse({0.5f, 0.5f, 0.5f});
    light.SetTransform(placement({0, -1, 0}, {1, 2, 3}));
    light.Apply(0);
    EXPECT_TRUE(d3d::journal().empty()) << "a light off the device makes no device call";

    // The second load at the same step must not add a second device light.
    light.LoadToStep(1);
    light.LoadToStep(1);
    EXPECT_EQ(d3d::journalCount("SetLight"), 1u) << "loading twice adds the light once";
    const int index = light.GetDeviceIndex();
    ASSERT_GE(index, 1);
    EXPECT_EQ(light.GetStep(), 1);
    // The light is enabled only by Apply, which is checked later.
    EXPECT_FALSE(deviceLightOn(index)) << "added lights start disabled";
    expectColor(deviceLight(index).Diffuse, 0.5f, 0.5f, 0.5f, 1);

    // Each setter sends the whole record once.
    const std::function<void()> setters[] = {
        [&] { light.SetType(3); },
        [&] { light.SetAmbient({0.1f, 0.2f, 0.3f}); },
        [&] { light.SetDiffuse({0.7f, 0.7f, 0.7f}); },
        [&] { light.SetSpecular({0.2f, 0.2f, 0.2f}); },
        [&] { light.SetCone(0.8f, 0.3f); },
        [&] { light.SetAttenuation(1, 0.1f, 0, 500); },
        [&] { light.SetTransform(placement({0, 0, 1}, {4, 5, 6})); },
    };
    // The journal is cleared before each setter, so each count covers that setter alone.
    for (size_t i = 0; i < std::size(setters); ++i)
    {
        SCOPED_TRACE(i);
        d3d::clearJournal();
        setters[i]();
        EXPECT_EQ(d3d::journalCount("SetLight"), 1u);
    }
    const D3DLIGHT8 device = deviceLight(index);
    EXPECT_EQ(device.Type, D3DLIGHT_SPOT);
    expectColor(device.Ambient, 0.1f, 0.2f, 0.3f, 1);
    expectColor(device.Diffuse, 0.7f, 0.7f, 0.7f, 1);
    EXPECT_EQ(device.Phi, 0.8f);
    EXPECT_EQ(device.Range, 500.0f);
    EXPECT_EQ(device.Position.y, 5.0f);
    EXPECT_EQ(device.Direction.z, 1.0f);

    // Apply turns the slot on, and the renderer counts it among its enabled lights.
    light.Apply(0);
    EXPECT_TRUE(deviceLightOn(index));
    EXPECT_EQ(renderer->GetEnabledLightCount(), 1);

    // Unloading forgets the index without touching the device; the next load takes a new one.
    d3d::clearJournal();
    light.Unload(0);
    EXPECT_EQ(light.GetStep(), 0);
    EXPECT_EQ(light.GetDeviceIndex(), -1);
    light.SetDiffuse({1, 0, 0});
    EXPECT_TRUE(d3d::journal().empty());
    // Unloading leaves the old slot switched on in the device.
    EXPECT_TRUE(deviceLightOn(index));
    light.LoadToStep(1);
    // The new index is above the old one, so the earlier slot is not handed out again.
    EXPECT_GT(light.GetDeviceIndex(), index);
}

// After the device is reset, Apply must resend the whole record and not only enable the slot. The
// light keeps its old index across the reset.
TEST_F(LightsTest, ApplyAfterADeviceResetSendsTheLightsRecord)
{
    start();
    DXLight light;
    light.SetDiffuse({0.25f, 0.5f, 0.75f});
    light.SetTransform(placement({0, 0, 1}, {1, 2, 3}));
    light.LoadToStep(1);
    const int index = light.GetDeviceIndex();

    // A reset clears the device's lights; the light keeps its index.
    auto bigger = std::make_unique<ConfigParser>();
    // A different resolution from the fixture's config, so SetParams resets the device.
    const std::string text = "DisplayMode { frequency = 0; resolution = {640, 480}; }\r\n";
    ASSERT_TRUE(bigger->parse(text.c_str(), static_cast<int32_t>(text.size())));
    renderer->SetParams(bigger.get());
    // The new parser replaces the fixture's, keeping it alive after this point.
    config = std::move(bigger);
    light.Apply(0);
    EXPECT_TRUE(deviceLightOn(index));
    const D3DLIGHT8 device = deviceLight(index);
    expectColor(device.Diffuse, 0.25f, 0.5f, 0.75f, 1);
    EXPECT_EQ(device.Position.y, 2.0f);
    EXPECT_EQ(device.Direction.z, 1.0f);
}

// The omni light has no device index at any step. Its setters keep values in the object only, and
// they follow different rules from DXLight.
TEST_F(LightsTest, OmniLightNeverReachesTheDevice)
{
    start();
    DXOmniLight omni;
    float a0, a1, a2, range;
    // Defaults: constant and linear factors 0, range 1000.
    omni.GetAttenuation(a0, a1, a2, range);
    EXPECT_EQ(a0, 0.0f);
    EXPECT_EQ(a1, 0.0f);
    EXPECT_EQ(range, 1000.0f);
    EXPECT_EQ(omni.GetClassName(), "DXOmniLight");
    EXPECT_EQ(omni.GetProjectedKind(), 3);
    EXPECT_TRUE(omni.IsLocalLight());
    EXPECT_EQ(omni.GetLight(), static_cast<Light*>(&omni));
    EXPECT_EQ(omni.GetDeviceIndex(), -1);
    EXPECT_EQ(omni.GetLightVector(), D3DXVECTOR4(0, 0, 0, 1));

    // SetType is ignored and the kind stays 2.
    omni.SetType(3);
    EXPECT_EQ(omni.GetType(), 2);
    EXPECT_EQ(static_cast<const Resource&>(omni).GetType(), 5) << "the light kind is not the resource type";
    // The cone ignores its arguments and reads back as a full turn (2π as a float) for both
    // angles.
    omni.SetCone(0.3f, 0.2f);
    float outer, inner;
    omni.GetCone(outer, inner);
    EXPECT_EQ(outer, 6.2831855f);
    EXPECT_EQ(inner, 6.2831855f);
    // As in DXLight, a negative factor (-2) becomes 0 while the others are kept.
    omni.SetAttenuation(1, -2, 0.5f, 50);
    omni.GetAttenuation(a0, a1, a2, range);
    EXPECT_EQ(a0, 1.0f);
    EXPECT_EQ(a1, 0.0f);
    EXPECT_EQ(a2, 0.5f);
    EXPECT_EQ(omni.GetRange(), 50.0f);

    // Loading sets the step but takes no slot. Transform, colour, Apply and Unload then add
    // nothing to the journal and enable nothing.
    omni.LoadToStep(1);
    EXPECT_EQ(omni.GetStep(), 1);
    omni.SetTransform(placement({1, 0, 0}, {7, 8, 9}));
    omni.SetDiffuse({0.5f, 0, 0});
    omni.Apply(0);
    omni.Unload(0);
    EXPECT_EQ(omni.GetStep(), 0);
    EXPECT_TRUE(d3d::journal().empty());
    EXPECT_EQ(renderer->GetEnabledLightCount(), 0);
    // The record still follows the transform: its Position is the origin (7, 8, 9).
    D3DLIGHT8 r;
    omni.GetD3DLight(r);
    EXPECT_EQ(r.Position.x, 7.0f);
    EXPECT_EQ(omni.GetTransform().translation.z, 9.0f);
}

TEST_F(LightsTest, OmniCreatorNeedsShaderVersionsWithMajorAndMinorParts)
{
    struct Case
    {
        const char* name;
        DWORD vertex;
        DWORD pixel;
        bool omni;
    } cases[] = {{"1.1 and 1.4", D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), true},
                 {"vertex 2.0", D3DVS_VERSION(2, 0), D3DPS_VERSION(1, 4), false},
                 {"pixel 2.0", D3DVS_VERSION(1, 1), D3DPS_VERSION(2, 0), false},
                 {"no shaders", 0, 0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        d3d::Adapter adapter = d3d::defaultAdapter();
        adapter.caps.VertexShaderVersion = c.vertex;
        adapter.caps.PixelShaderVersion = c.pixel;
        d3d::setAdapters({adapter});
        // Each case initializes a device on its own adapter; Release at the end lets the next
        // case's start() initialize again.
        start();
        std::unique_ptr<Resource> made(createDXOmniLight(5, "OmniLight"));
        if (c.omni)
        {
            EXPECT_NE(dynamic_cast<DXOmniLight*>(made.get()), nullptr);
        }
        else
        {
            auto* light = dynamic_cast<DXLight*>(made.get());
            ASSERT_NE(light, nullptr);
            EXPECT_EQ(recordOf(*light).Type, D3DLIGHT_POINT);
            EXPECT_EQ(light->GetType(), 2);
        }
        renderer->Release();
    }

    // With the module detached, the creator still returns a light; TearDown's later detach runs on
    // an already detached module.
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    std::unique_ptr<Resource> without(createDXOmniLight(5, "OmniLight"));
    EXPECT_NE(dynamic_cast<DXLight*>(without.get()), nullptr) << "no renderer: a point DXLight";
}

// A light created with the name "Sun" becomes the renderer's sun, and so does any light made by
// createSun. Destroying another light leaves the sun in place. Destroying the current sun clears
// it.
TEST_F(LightsTest, RendererSunIsSetByItsCreatorsAndClearedWhenDestroyed)
{
    EXPECT_EQ(renderer->GetSun(), nullptr);
    std::unique_ptr<Resource> plain(createDXLight(5, "Light"));
    EXPECT_EQ(renderer->GetSun(), nullptr);
    std::unique_ptr<Resource> named(createDXLight(5, "Sun"));
    EXPECT_EQ(renderer->GetSun(), named.get());
    plain.reset();
    EXPECT_EQ(renderer->GetSun(), named.get()) << "another light leaves the sun alone";

    std::unique_ptr<Resource> sun(createSun(5, "Sun"));
    EXPECT_EQ(renderer->GetSun(), static_cast<DXLight*>(static_cast<Sun*>(sun.get())));
    // Destroying the older named light does not clear the newer sun.
    named.reset();
    EXPECT_EQ(renderer->GetSun(), static_cast<DXLight*>(static_cast<Sun*>(sun.get())));
    sun.reset();
    EXPECT_EQ(renderer->GetSun(), nullptr) << "a destroyed sun is not handed out";

    std::unique_ptr<Resource> clip(createDXClipPlane(5, "clip plane"));
    EXPECT_NE(dynamic_cast<DXClipPlane*>(clip.get()), nullptr);
}

// The file holds two valid ambient keys: at -1 (0.1, 0.1, 0.2) and at 1 (0.3, 0.3, 0.4). It also
// holds two valid diffuse keys: at -1 black and at 1 white. At height 0.5 interpolation is three
// quarters of the way along. That gives ambient (0.25, 0.25, 0.35) and diffuse 0.75. Specular
// 0.375 is that 0.75 times argument 1 (0.5).
TEST_F(LightsTest, SunReadsItsColourFileAndColoursFollowItsHeight)
{
    testing_support::TempDir dir;
    dir.write("Vudur/Effects/Sun/SunLightColor.txt",
              "Ambient\r\n{\r\n  key = { -1, 0.1, 0.1, 0.2 };\r\n  key = { 1, 0.3, 0.3, 0.4 };\r\n"
              "  key = { 0, 9, 9, 9, 9 };\r\n  key = { 0.5, 9, 9 };\r\n  other = { 0, 9, 9, 9 };\r\n}\r\n"
              "Diffuse\r\n{\r\n  key = { 1, 1, 1, 1 };\r\n  key = { -1, 0, 0, 0 };\r\n}\r\n");
    testing_support::ScopedCwd cwd(dir.path());
    start();
    Sun sun;
    EXPECT_EQ(sun.GetClassName(), "Sun");
    // The key of five numbers, the key of three and the "other" child are all dropped.
    EXPECT_EQ(sun.GetAmbientTrack().GetKeyCount(), 2) << "keys of three or five numbers and other children are skipped";
    EXPECT_EQ(sun.GetDiffuseTrack().GetKeyCount(), 2);
    EXPECT_EQ(sun.GetType(), 1);
    EXPECT_EQ(recordOf(sun).Type, D3DLIGHT_DIRECTIONAL);
    // A Sun is kind 1, directional, with a range of 1e10, and starts with arguments 0 and 1 at 1.
    EXPECT_EQ(sun.GetRange(), 1e10f);
    ASSERT_EQ(argumentsOf(sun).size(), 4);
    EXPECT_EQ(argumentsOf(sun).at(0), 1.0f);
    EXPECT_EQ(argumentsOf(sun).at(1), 1.0f);

    sun.LoadToStep(1);
    const int index = sun.GetDeviceIndex();
    d3d::clearJournal();
    // First row Y = -0.5: the direction towards the sun points half up.
    argumentsOf(sun).at(1) = 0.5f;
    sun.SetTransform(placement({0.8f, -0.5f, 0}, {0, 0, 0}));
    EXPECT_EQ(d3d::journalCount("SetLight"), 4u) << "the transform, then diffuse, specular and ambient";
    D3DLIGHT8 device = deviceLight(index);
    expectColor(device.Diffuse, 0.75f, 0.75f, 0.75f, 1);
    expectColor(device.Specular, 0.375f, 0.375f, 0.375f, 1);
    expectColor(device.Ambient, 0.25f, 0.25f, 0.35f, 1);

    // Argument 0 scales the diffuse: 0.75 × 2 = 1.5, which the colour cap brings to 1.
    argumentsOf(sun).at(0) = 2;
    sun.SetTransform(placement({0.8f, -0.5f, 0}, {0, 0, 0}));
    expectColor(deviceLight(index).Diffuse, 1, 1, 1, 1);

    // Below the lowest key the colours hold at it; the interface cannot change them.
    sun.SetTransform(placement({0, 3, 0}, {0, 0, 0}));
    expectColor(recordOf(sun).Ambient, 0.1f, 0.1f, 0.2f, 1);
    d3d::clearJournal();
    // Once the colours follow the height, these setters send nothing and change nothing. The
    // diffuse stays black from the lowest key, and the kind stays 1.
    sun.SetDiffuse({0.5f, 0.5f, 0.5f});
    sun.SetType(0);
    sun.SetAttenuation(0, 0, 0, 1);
    EXPECT_TRUE(d3d::journal().empty());
    expectColor(recordOf(sun).Diffuse, 0, 0, 0, 1);
    EXPECT_EQ(sun.GetType(), 1);
}

// Whether the file fails to parse or is absent, the Sun has no keys. Its colours are then black at
// any height.
TEST_F(LightsTest, SunWithoutColourFileGivesNoLight)
{
    testing_support::TempDir dir;
    // The block is cut off mid-key, so parsing fails and the failure is printed.
    dir.write("Vudur/Effects/Sun/SunLightColor.txt", "Ambient { key = \r\n");
    testing_support::ScopedCwd cwd(dir.path());
    Sun broken;
    EXPECT_NE(restest::PrintCapture::text().find(
                  "Sun::ReadColorData(\".\\Vudur\\Effects\\Sun\\SunLightColor.txt\") - failed to parse file"),
              std::string::npos);
    // Removing the file makes the second Sun read a missing file instead of a broken one.
    std::filesystem::remove(dir / "Vudur/Effects/Sun/SunLightColor.txt");
    Sun missing;
    for (Sun* sun : {&broken, &missing})
    {
        EXPECT_EQ(sun->GetAmbientTrack().GetKeyCount(), 0);
        sun->SetTransform(placement({0, -1, 0}, {0, 0, 0}));
        expectVector(sun->GetDiffuse(), 0, 0, 0);
        expectVector(sun->GetAmbient(), 0, 0, 0);
    }
}

// With no keys the track returns zero. Between keys it interpolates linearly: at 0.5 between 10
// and 20 it gives 15. Outside its keys it holds the nearest key's value.
TEST(SunColorTrack, InterpolatesBetweenKeysAndHoldsBeyondThem)
{
    SunColorTrack track;
    expectVector(track.GetValue(0.3f), 0, 0, 0);
    track.AddKey(0, {10, 0, 0});
    track.AddKey(1, {20, 2, 0});
    struct Case
    {
        float at;
        float x;
    } cases[] = {{0.5f, 15}, {-1, 10}, {1, 20}, {5, 20}, {0, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.at);
        EXPECT_FLOAT_EQ(track.GetValue(c.at).x, c.x);
    }
    // The new key replaces the one at 1, so the midpoint becomes (10 + 30) / 2 = 20.
    track.AddKey(1, {30, 0, 0});
    EXPECT_FLOAT_EQ(track.GetValue(0.5f).x, 20) << "a key at the same time replaces the earlier one";
}

// The output starts as {99}, and each case checks it is replaced, not appended to. Numbers read
// before the first non-number stay in the output and the call returns false. An empty list or a
// single value is also false, with an empty output.
TEST(SunFloatList, ReadsNumbersUntilTheFirstThatIsNot)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<float> values;
    } cases[] = {{"key = { 1, 2.5, -3 };", true, {1, 2.5f, -3}},
                 {"key = { 1, \"x\", 3 };", false, {1}},
                 {"key = { };", false, {}},
                 {"key = 4;", false, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigParser parser;
        ASSERT_TRUE(parser.parse(c.text, 0));
        std::vector<float> values{99};
        EXPECT_EQ(readFloatList(parser.find("key"), values), c.ok);
        EXPECT_EQ(values, c.values);
    }
}

// Argument 0 is the time in seconds, 1 the day (80.7 truncates to 80), 2 the latitude and 3 the
// longitude in degrees. The two angles are stored in radians.
TEST_F(LightsTest, SunAstronomyFromArguments)
{
    Sun sun;
    PtrArray<float>& args = argumentsOf(sun);
    args.at(0) = 43200; // noon
    args.at(1) = 80.7f;
    args.at(2) = 60;
    args.at(3) = -90;
    sun.ReadArguments();
    EXPECT_EQ(sun.GetDayOfYear(), 80);
    EXPECT_FLOAT_EQ(sun.GetLatitude(), 60 * (3.14159274f / 180));
    EXPECT_FLOAT_EQ(sun.GetLongitude(), -90 * (3.14159274f / 180));

    float declination, yearAngle;
    sun.GetDeclination(declination, yearAngle);
    EXPECT_NEAR(declination, 0, 1e-3f) << "an equinox";
    // The year angle is 364 × 2π / 365 as floats.
    EXPECT_FLOAT_EQ(yearAngle, 364 * 2 * 3.14159274f / 365);

    // Day 80: t = 181; noon is pi; the longitude takes a quarter turn off.
    const float angle = sun.GetTimeAngle();
    EXPECT_NEAR(angle, 181 * 2 * 3.14159274f / 365 + 3.14159274f - 3.14159274f / 2, 1e-5f);
    EXPECT_FLOAT_EQ(sun.GetTimeOfDay(), 3.14159274f);
    // The first call turned 43200 s into π. The second call treats π as seconds again, showing
    // that GetTimeAngle converts the stored time in place.
    sun.GetTimeAngle();
    EXPECT_FLOAT_EQ(sun.GetTimeOfDay(), 3.14159274f * 2 * 3.14159274f / 86400) << "a second call converts again";

    // Hour angle 0 at an equinox: the sun stands 90 - latitude degrees high, due along -x.
    const Vector3 high = sun.GetDirection(yearAngle, 0, yearAngle);
    // At latitude 60 the height is 30°, so the direction is (-cos 30°, sin 30°, 0) = (-0.866, 0.5,
    // 0).
    expectVector(high, -0.8660254f, 0.5f, 0, 1e-5f);
    args.at(2) = 0;
    sun.ReadArguments();
    SCOPED_TRACE("at the zenith over the equator");
    expectVector(sun.GetDirection(1, 0, 1), 0, 1, 0, 1e-5f);
}

// A sun below the horizon (y = -0.5) gives black in both the returned and the written colour.
// Altitudes 35000 and 90000 give equal red and blue. A high sun seen straight up gives a sky that
// is bluer than red, with every channel at most 1.
TEST(SunSky, TwilightAndAltitudeLimits)
{
    Vector3 color;
    const Vector3 up(0, 1, 0);
    const Vector3 night = skyColor(color, up, Vector3(0, -0.5f, 0.866f), 1000);
    expectVector(night, 0, 0, 0);
    expectVector(color, 0, 0, 0);

    const Vector3 sun(0.5f, 0.7f, 0.3f);
    const Vector3 view(0.2f, 0.4f, -0.9f);
    Vector3 a, b;
    skyColor(a, view, sun, 35000);
    skyColor(b, view, sun, 90000);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.z, b.z);

    const Vector3 day = skyColor(color, up, sun, 0);
    EXPECT_GT(day.z, day.x) << "a clear day sky is blue";
    EXPECT_GT(day.z, 0.0f);
    for (float c : {day.x, day.y, day.z}) EXPECT_LE(c, 1.0f);

    // The quantised form keeps five decimals of each exponential.
    EXPECT_FLOAT_EQ(perezQuantised(1, 0, 0, 0, 0, 1, 0), 2.0f);
    EXPECT_FLOAT_EQ(perezExp(1, 0, 1, 0, 1, 1, 0), 6.0f);
}

// Applied planes take device clip planes in order: plane gets 0 and fresh gets 1. That sets enable
// bits 0 and 1, a mask of 3.
TEST_F(LightsTest, ClipPlanesTakeSuccessiveDevicePlanes)
{
    start();
    DXClipPlane fresh;
    EXPECT_EQ(fresh.GetPlane().d, 0.0f) << "a distance before the first transform";
    EXPECT_EQ(fresh.GetClassName(), "DXClipPlane");
    EXPECT_EQ(fresh.GetRange(), 1e10f);
    EXPECT_EQ(fresh.GetLight(), nullptr);
    EXPECT_EQ(fresh.GetMaxStep(), 0);

    DXClipPlane plane;
    // The axis (0, 2, 0) is normalised to (0, 1, 0), and d is minus the normal's dot product with
    // the origin (0, 5, 0), which is -5.
    plane.SetTransform(placement({0, 2, 0}, {0, 5, 0}));
    expectVector(plane.GetPlane().normal, 0, 1, 0);
    EXPECT_EQ(plane.GetPlane().d, -5.0f);

    DXClipPlane flat;
    flat.SetTransform(placement({0, 0, 0}, {1, 2, 3}));
    EXPECT_EQ(flat.GetPlane().d, 0.0f) << "a zero axis gives a plane that clips nothing, not NaN";

    plane.Apply(0);
    fresh.Apply(0);
    EXPECT_EQ(d3d::journalCount("SetClipPlane"), 2u);
    DWORD mask = 0;
    renderer->GetDevice()->GetRenderState(D3DRS_CLIPPLANEENABLE, &mask);
    EXPECT_EQ(mask, 3u);
    float device[4];
    renderer->GetDevice()->GetClipPlane(0, device);
    EXPECT_EQ(device[1], 1.0f);
    EXPECT_EQ(device[3], -5.0f);
    renderer->GetDevice()->GetClipPlane(1, device);
    // The untransformed plane sends all-zero coefficients.
    for (float v : device) EXPECT_EQ(v, 0.0f);
}

// Serialising writes exactly four floats: the normal, then d. Axis (0, 0, 3) normalises to (0, 0,
// 1), and origin z 4 gives d -4. Reading those bytes into a new plane restores both.
TEST_F(LightsTest, ClipPlaneStoresNormalAndDistance)
{
    DXClipPlane plane;
    plane.SetTransform(placement({0, 0, 3}, {1, 2, 4}));
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    plane.serialize(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    ASSERT_EQ(size, 4u * sizeof(float));
    const float* floats = static_cast<const float*>(bytes);
    EXPECT_EQ(floats[2], 1.0f);
    EXPECT_EQ(floats[3], -4.0f);

    DXClipPlane back;
    platform::ComPtr<Bufferizer> in(new Bufferizer(bytes, size));
    back.serialize(*in);
    expectVector(back.GetPlane().normal, 0, 0, 1);
    EXPECT_EQ(back.GetPlane().d, -4.0f);
}

// Axes whose squared length overflows (1e20) or underflows (1e-30) still normalise to a unit
// normal with d equal to minus the origin's distance. An infinite or NaN axis or origin gives an
// all-zero plane instead. In every case each value is finite.
TEST(ClipPlaneTransforms, ScaledAxesKeepTheirPlaneAndBrokenOnesClipNothing)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        Vector3 axis;
        Vector3 origin;
        bool clips;
        Vector3 normal;
        float d;
    };
    const Case cases[] = {
        {"axis too long to square in floats", {1e20f, 0, 0}, {3, 0, 0}, true, {1, 0, 0}, -3},
        {"axis too short to square in floats", {0, 0, 1e-30f}, {0, 0, 2}, true, {0, 0, 1}, -2},
        {"infinite axis", {inf, 0, 0}, {1, 0, 0}, false, {}, 0},
        {"NaN axis", {nan, 1, 0}, {1, 0, 0}, false, {}, 0},
        {"infinite origin", {0, 1, 0}, {0, inf, 0}, false, {}, 0},
        {"origin off the axis at infinity", {0, 1, 0}, {inf, 1, 0}, false, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DXClipPlane plane;
        plane.SetTransform(placement(c.axis, c.origin));
        const Plane& p = plane.GetPlane();
        ASSERT_TRUE(std::isfinite(p.normal.x) && std::isfinite(p.normal.y) && std::isfinite(p.normal.z) &&
                    std::isfinite(p.d));
        if (c.clips)
        {
            expectVector(p.normal, c.normal.x, c.normal.y, c.normal.z);
            EXPECT_FLOAT_EQ(p.d, c.d);
        }
        else
        {
            // A tolerance of 0 demands exact zeros.
            expectVector(p.normal, 0, 0, 0, 0);
            EXPECT_EQ(p.d, 0.0f);
        }
    }
}

// Keys with any number outside float range are dropped. That leaves one ambient key and the two
// diffuse keys at -1 (black) and 1 (0.5). The diffuse is therefore 0.25 × (h + 1) with h clamped
// to [-1, 1]; for example h = 0 gives 0.25. The single ambient key holds 0.2 at every height.
TEST_F(LightsTest, SunSkipsKeysWithNumbersOutOfFloatRange)
{
    testing_support::TempDir dir;
    dir.write("Vudur/Effects/Sun/SunLightColor.txt",
              "Ambient\r\n{\r\n  key = { -1, 0.2, 0.2, 0.2 };\r\n  key = { 0.5, -1e39, 0, 0 };\r\n}\r\n"
              "Diffuse\r\n{\r\n  key = { -1e39, 1, 1, 1 };\r\n  key = { 1e300, 0, 0, 0 };\r\n"
              "  key = { -1, 0, 0, 0 };\r\n  key = { 1, 0.5, 0.5, 0.5 };\r\n}\r\n");
    testing_support::ScopedCwd cwd(dir.path());
    Sun sun;
    EXPECT_EQ(sun.GetAmbientTrack().GetKeyCount(), 1);
    EXPECT_EQ(sun.GetDiffuseTrack().GetKeyCount(), 2);
    for (float height : {-2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(height);
        // The axis is -height, so the direction towards the sun has y equal to height.
        sun.SetTransform(placement({0, -height, 0}, {0, 0, 0}));
        const float expected = 0.25f * (std::clamp(height, -1.0f, 1.0f) + 1.0f);
        expectVector(sun.GetDiffuse(), expected, expected, expected);
        expectVector(sun.GetAmbient(), 0.2f, 0.2f, 0.2f);
    }
}
