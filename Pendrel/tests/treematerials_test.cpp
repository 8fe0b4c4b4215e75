// The tree-kit tree and forest materials on the headless device: when they draw through their
// shaders, the constants they set, the forest's fade band carried from item to item, and the
// default drawing they fall back to.
#include "MaterialTestSupport.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Materials/SpeedForestMat.h"
#include "Pendrel/Include/Materials/SpeedTreeMat.h"
#include "platform/win32/process.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;

namespace
{
// Fixture that runs each test inside a temporary directory, so shader files written there are
// found through relative paths such as Vudur/Effects/Trees/tree.vs, and that gives the materials a
// base texture backed by a real 4x4 device texture.
class TreeMaterialTest : public mattest::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        char here[4096] = {};
        GetCurrentDirectoryA(sizeof here, here);
        // The old working directory is kept so TearDown can switch back to it after the temporary
        // directory is done with.
        previous = here;
        // Materials load their shaders through relative paths, so the switch has to succeed before
        // any test loads one; the assertion ends set up if it does not.
        ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
        ASSERT_EQ(renderer->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &d3dTexture),
                  D3D_OK);
        // Tests set base.d3d to nullptr to get a base texture that has no device texture behind
        // it.
        base.d3d = d3dTexture;
    }
    void TearDown() override
    {
        SetCurrentDirectoryA(previous.c_str());
        // The device texture is released while the renderer from the fixture still exists, before
        // RendererFixture::TearDown runs.
        if (d3dTexture) d3dTexture->Release();
        RendererFixture::TearDown();
    }
    void writeShaders()
    {
        for (const char* name : {"tree", "forest"})
        {
            // Each shader is the smallest program that assembles: position passed through and
            // colour taken from c0. The checks below read constants, not what the shaders draw.
            dir.write(std::string("Vudur/Effects/Trees/") + name + ".vs", "vs.1.1\nmov oPos, v0\n");
            dir.write(std::string("Vudur/Effects/Trees/") + name + ".ps", "ps.1.1\nmov r0, c0\n");
        }
    }
    // An item with `arguments` arguments and the given first array.
    void fill(int arguments, std::vector<float> first)
    {
        // Starting from a fresh RenderItem keeps fields from the previous case out of this one.
        item = RenderItem();
        item.geometry = &geometry;
        item.arguments.resize(arguments);
        // Argument i gets (i + 1) * 10, so argument 2 is 30, which is the value the forest test
        // reads back from register 12.
        for (int i = 0; i < arguments; ++i) item.arguments.at(i) = static_cast<float>(i + 1) * 10.0f;
        item.firstArguments.resize(static_cast<int>(first.size()));
        for (size_t i = 0; i < first.size(); ++i) item.firstArguments.at(static_cast<int>(i)) = first[i];
    }
    std::array<float, 4> vertexConstant(DWORD reg)
    {
        std::array<float, 4> v{};
        // Reads back one four-float register, the value the material last set on the device.
        renderer->GetDevice()->GetVertexShaderConstant(reg, v.data(), 1);
        return v;
    }
    std::array<float, 4> pixelConstant(DWORD reg)
    {
        std::array<float, 4> v{};
        renderer->GetDevice()->GetPixelShaderConstant(reg, v.data(), 1);
        return v;
    }
    DWORD currentVertexShader()
    {
        DWORD h = 0;
        renderer->GetDevice()->GetVertexShader(&h);
        return h;
    }

    testing_support::TempDir dir;
    std::string previous;
    IDirect3DTexture8* d3dTexture = nullptr;
    FakeTexture base;
    DrawCounter geometry;
    RenderItem item;
};

TEST_F(TreeMaterialTest, TreeDrawsThroughItsShadersOnlyWithEverythingItNeeds)
{
    writeShaders();
    SpeedTreeMat m;
    m.SetTexture(0, &base);
    m.LoadToStep(1);
    ASSERT_NE(m.GetVertexShader(), 0u) << print.text();
    ASSERT_NE(m.GetPixelShader(), 0u);
    EXPECT_EQ(m.GetFlags(), 5u);
    EXPECT_EQ(m.GetClassName(), "SpeedTreeMat");

    struct Case
    {
        const char* name;
        int arguments;
        bool texture;
        bool shaders;
    } cases[] = {{"three arguments", 3, true, false},
                 {"no base texture", 4, false, false},
                 {"four arguments", 4, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        base.d3d = c.texture ? d3dTexture : nullptr;
        fill(c.arguments, {51.0f, 2.0f});
        const int before = geometry.draws;
        m.Render(item);
        EXPECT_EQ(geometry.draws, before + 1) << "drawn either way";
        // The material's own shaders are bound only with four arguments and a base texture that
        // has a device texture; the other cases still draw, through the fallback path.
        EXPECT_EQ(currentVertexShader() == m.GetVertexShader(), c.shaders);
    }
    // These registers hold what the last case, four arguments with first array {51, 2}, left
    // behind.
    EXPECT_EQ(vertexConstant(11), (std::array<float, 4>{1.01f, 0, 0, 0}));
    EXPECT_EQ(vertexConstant(12), (std::array<float, 4>{12, 1.1f, 10000, 1}));
    EXPECT_EQ(vertexConstant(8), (std::array<float, 4>{0, -1, 0, 0})) << "straight down without a sun";
    // Element 1 is 2 here, so x is half of y.
    EXPECT_FLOAT_EQ(vertexConstant(15)[0], vertexConstant(15)[1] / 2.0f) << "field of view over element 1";
    EXPECT_FLOAT_EQ(pixelConstant(2)[3], 0.5f - 0.5f * 0.2f);
    // The material changes stage 0 and stage 1 state during its draw and has to restore them, or
    // later draws would inherit them.
    EXPECT_EQ(stageState(0, D3DTSS_TEXCOORDINDEX), 0u) << "put back after the draw";
    EXPECT_EQ(stageState(1, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_DISABLE});

    // Without element 1 nothing is divided by zero.
    fill(4, {});
    m.Render(item);
    // With no element 1, x equals y: the material divides by 1 instead of by zero.
    EXPECT_FLOAT_EQ(vertexConstant(15)[0], vertexConstant(15)[1]);
    EXPECT_FLOAT_EQ(pixelConstant(2)[3], 0.5f - 0.5f * 0.001f);

    // Unload drops both shader handles, so they read 0 afterwards.
    m.Unload(0);
    EXPECT_EQ(m.GetVertexShader(), 0u);
    EXPECT_EQ(m.GetPixelShader(), 0u);
}

TEST_F(TreeMaterialTest, TreeIsLitFromTheSideOfTheSun)
{
    writeShaders();
    SpeedTreeMat m;
    m.SetTexture(0, &base);
    m.SetAmbient({0.5f, 0.25f, 1.0f});
    m.SetDiffuse({1.0f, 0.5f, 0.25f});
    m.LoadToStep(1);
    // The sun is a local light; setting it on the renderer makes the material read its colours and
    // its frame.
    DXLight sun;
    sun.SetAmbient({0.2f, 0.4f, 0.8f});
    sun.SetDiffuse({0.8f, 0.6f, 0.4f});
    renderer->SetSun(&sun);
    struct Case
    {
        const char* name;
        Vector3 direction;
        std::array<float, 4> towardsSun;
    } cases[] = {{"overhead", Vector3(0, -1, 0), {0, 1, 0, 1}},
                 {"low in the north-west", Vector3(0.48f, -0.6f, -0.64f), {-0.48f, 0.6f, 0.64f, 1}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix4 frame;
        // Row 0 of the frame holds the sun's direction. Register 8 gets it negated, pointing
        // towards the sun, with w = 1; for example (0.48, -0.6, -0.64) becomes (-0.48, 0.6, 0.64,
        // 1).
        frame[0] = c.direction;
        sun.SetTransform(frame);
        fill(4, {51.0f, 2.0f});
        m.Render(item);
        EXPECT_EQ(currentVertexShader(), m.GetVertexShader());
        EXPECT_EQ(vertexConstant(8), c.towardsSun);
        // Registers 9 and 10 are the sun's ambient and diffuse times the material's, one component
        // at a time, with w = 1.
        EXPECT_EQ(vertexConstant(9), (std::array<float, 4>{0.2f * 0.5f, 0.4f * 0.25f, 0.8f * 1.0f, 1}));
        EXPECT_EQ(vertexConstant(10), (std::array<float, 4>{0.8f * 1.0f, 0.6f * 0.5f, 0.4f * 0.25f, 1}));
    }
    // Cleared so the renderer keeps no pointer to this stack light once the test returns.
    renderer->SetSun(nullptr);
}

TEST_F(TreeMaterialTest, MissingShadersAreReportedAndDrawAsTheDefaultMaterial)
{
    // No shader files are written here, so shader creation fails.
    SpeedTreeMat m;
    m.SetTexture(0, &base);
    m.LoadToStep(1);
    EXPECT_EQ(m.GetVertexShader(), 0u);
    EXPECT_NE(print.text().find("SpeedTreeMat: failed to create shader Vudur/Effects/Trees/tree.vs"),
              std::string::npos)
        << print.text();
    fill(6, {});
    m.Render(item);
    EXPECT_EQ(geometry.draws, 1);
    // Starting from 1 shows that the device really reports pixel shader 0 after the fallback draw.
    DWORD pixel = 1;
    renderer->GetDevice()->GetPixelShader(&pixel);
    EXPECT_EQ(pixel, 0u);

    SpeedForestMat f;
    f.SetTexture(0, &base);
    f.LoadToStep(1);
    // The forest material reports its failure with the SpeedTreeMat prefix too.
    EXPECT_NE(print.text().find("SpeedTreeMat: failed to create shader Vudur/Effects/Trees/forest.vs"),
              std::string::npos);
    // Without shaders the forest still draws once, through the default path.
    f.Render(item);
    EXPECT_EQ(geometry.draws, 2);
}

TEST_F(TreeMaterialTest, ForestFadeBandFollowsTheLastItemThatGaveOne)
{
    writeShaders();
    SpeedForestMat m;
    m.Init("SpeedForest CompositeTreeMap");
    m.SetTexture(0, &base);
    m.LoadToStep(1);
    ASSERT_NE(m.GetVertexShader(), 0u) << print.text();
    EXPECT_TRUE(m.IsRegistered());
    EXPECT_EQ(m.GetClassName(), "SpeedForestMat");

    struct Case
    {
        const char* name;
        std::vector<float> first;
        float c9x;
        float c9y;
    } cases[] = {{"band given", {100, 200, 1}, -100, 0.01f},
                 {"band kept from the defaults", {1, 2}, -300, 0.05f},
                 {"flag 0", {100, 200, 0}, 0, 1e10f},
                 {"flag 0 stays", {5, 6}, 0, 1e10f},
                 {"flag back", {300, 300, 2}, -300, 1e10f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fill(3, c.first);
        m.Render(item);
        EXPECT_EQ(currentVertexShader(), m.GetVertexShader());
        const auto c9 = vertexConstant(9);
        EXPECT_FLOAT_EQ(c9[0], c.c9x);
        EXPECT_FLOAT_EQ(c9[1], c.c9y);
    }
    EXPECT_FLOAT_EQ(vertexConstant(12)[0], 30.0f) << "argument 2";
    EXPECT_FLOAT_EQ(vertexConstant(12)[1], 0.1f);
    EXPECT_FLOAT_EQ(vertexConstant(13)[2], 1e10f) << "no fog density";
    // Cull mode 1 is D3DCULL_NONE.
    EXPECT_EQ(renderState(D3DRS_CULLMODE), 1u);

    m.Unload(0);
    EXPECT_FALSE(m.IsRegistered());
    EXPECT_EQ(m.GetVertexShader(), 0u);
}

// The fog map's distance factor comes from argument 5 as an integer over 10000; a value beyond the
// integer range saturates instead of turning into a far-off value of the other sign.
TEST_F(TreeMaterialTest, FogDistanceArgumentSaturates)
{
    writeShaders();
    SpeedForestMat m;
    m.SetTexture(0, &base);
    m.LoadToStep(1);
    ASSERT_NE(m.GetVertexShader(), 0u) << print.text();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float argument5;
        float k;
    } cases[] = {{"ordinary", 20000.0f, 2.0f},
                 {"fraction truncated", 15999.9f, 1.5999f},
                 {"huge", 1e20f, 214748.36f},
                 {"infinite", inf, 214748.36f},
                 {"huge negative", -1e20f, -214748.36f},
                 {"NaN", std::nanf(""), 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Six arguments make index 5 valid; the band array is there so the shaders are used.
        fill(6, {100, 200, 1});
        item.arguments.at(5) = c.argument5;
        m.Render(item);
        ASSERT_EQ(currentVertexShader(), m.GetVertexShader());
        D3DMATRIX t{};
        // The factor ends up in element _31 of the stage 1 texture transform.
        renderer->GetDevice()->GetTransform(D3DTS_TEXTURE1, &t);
        EXPECT_FLOAT_EQ(t._31, c.k);
    }
}

// A lost device deletes every shader: a forest material, which leaves the manager when it unloads,
// must not keep its handles (a new shader may get the same number) and must load anew.
TEST_F(TreeMaterialTest, LostDeviceUnloadsTheForestAndItsShaders)
{
    writeShaders();
    std::vector<std::unique_ptr<SpeedForestMat>> forests;
    for (const char* name : {"forest a", "forest b", "forest c"})
    {
        forests.push_back(std::make_unique<SpeedForestMat>());
        forests.back()->Init(name);
        forests.back()->SetTexture(0, &base);
        forests.back()->LoadToStep(1);
        ASSERT_TRUE(forests.back()->IsRegistered());
    }
    // Each forest holds its own reference to the shared vertex shader, so three forests count
    // three.
    ASSERT_EQ(renderer->GetShaderReferences("Vudur/Effects/Trees/forest.vs", true), 3);

    platform::d3d8::loseDevices(true);
    // The lost device is handled inside Present, which unloads the forests and their shaders.
    ASSERT_TRUE(renderer->Present());
    for (const auto& m : forests)
    {
        EXPECT_EQ(m->GetVertexShader(), 0u);
        EXPECT_EQ(m->GetPixelShader(), 0u);
    }
    for (const auto& m : forests) m->LoadToStep(1);
    // Loading again gives back exactly three references, so none from before the loss were kept.
    EXPECT_EQ(renderer->GetShaderReferences("Vudur/Effects/Trees/forest.vs", true), 3);
    fill(3, {100, 200, 1});
    forests[0]->Render(item);
    EXPECT_EQ(currentVertexShader(), forests[0]->GetVertexShader());
    forests.clear();
    // Destroying the forests releases every reference they held.
    EXPECT_EQ(renderer->GetShaderReferences("Vudur/Effects/Trees/forest.vs", true), 0);
}
} // namespace
