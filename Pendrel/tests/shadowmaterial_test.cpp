// The standard material's shadow paths: when it falls back to the default drawing, and the states
// of the depth-map path without shaders and without a sun, and the taps of the colour-map pass.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;

namespace
{
// Shared fixture for the material tests. Each test builds a render item from `record` and
// `geometry`, so both fields must outlive the material's Render call.
class ShadowMaterialTest : public mattest::RendererFixture
{
protected:
    // Every test starts with fake textures named FogMap and FogMap2. The shadow maps themselves
    // are made only by the tests that need them, so a missing map is what drives the fallback
    // cases.
    void SetUp() override
    {
        RendererFixture::SetUp();
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
    }
    // An item with `count` arguments, argument 3 pointing at the record when there is room.
    void fill(size_t count, float factor = 1.0f)
    {
        // Pointing the item at the draw counter is how every test counts the draws a Render call
        // makes.
        item.geometry = &geometry;
        item.arguments.resize(count);
        if (count >= 1)
            item.arguments.at(0) = factor;
        // The record travels in argument 3 as an untyped pointer. With fewer than four arguments
        // it is left out, which the three-argument case uses to force the default drawing.
        if (count >= 4)
            item.arguments.at(3) = ArgumentValue(static_cast<const void*>(&record));
    }
    // Whether the last draw went through the depth-map path (stage 0 multiply-adds the map).
    bool drewShadow() { return stageState(0, D3DTSS_COLOROP) == D3DTOP_MULTIPLYADD; }

    ShadowProjection record;
    DrawCounter geometry;
    RenderItem item;
};

// Each row loads a fresh material at step 1, renders once, and checks two things: exactly one
// draw, and whether stage 0 took the depth-map path.
TEST_F(ShadowMaterialTest, FallsBackToTheDefaultDrawingWithoutARecordOrMap)
{
    struct Case
    {
        const char* name;
        size_t arguments;
        Vector3 emissive;
        bool map;
        bool shadow;
    };
    // Only the first row reaches the shadow path. The second has no room for the record in
    // argument 3. The third has an emissive red of 0.002, which falls back even though the map
    // exists, while 0.0005 does not.
    const Case cases[] = {
        {"emissive just below it", 4, {0.0005f, 0.0003f, 0.0001f}, true, true},
        {"three arguments", 3, {0, 0, 0}, true, false},
        {"emissive above the threshold", 4, {0.002f, 0, 0}, true, false},
    };
    // ZTexShadowMap is made once and reused by later rows. A non-null pointer from new converts to
    // true, so the flag is set on the first row.
    bool registered = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.map && !registered)
            registered = new FakeTexture("ZTexShadowMap");
        DXDefMaterial_Shad m;
        m.SetEmissive(c.emissive);
        m.LoadToStep(1);
        ASSERT_EQ(m.GetStep(), 1);
        // The item is rebuilt for each row so no arguments from the previous row are left over.
        item = RenderItem();
        fill(c.arguments);
        // Clearing the counter and the journal means the checks below see only this row's Render.
        geometry.draws = 0;
        mattest::d3d::clearJournal();
        m.Render(item);
        EXPECT_EQ(geometry.draws, 1);
        EXPECT_EQ(drewShadow(), c.shadow);
        m.Unload(0);
    }
}

// The record is present but no ZTexShadowMap exists, so the single draw must come from the default
// path.
TEST_F(ShadowMaterialTest, WithoutADepthMapTheDefaultDrawingRuns)
{
    DXDefMaterial_Shad m;
    m.LoadToStep(1);
    fill(4);
    m.Render(item);
    EXPECT_EQ(geometry.draws, 1);
    EXPECT_FALSE(drewShadow());
}

TEST_F(ShadowMaterialTest, DepthPathWithoutSunOrShadersHalvesWhiteLightAndBlendsBelowFullOpacity)
{
    new FakeTexture("ZTexShadowMap");
    // This path is only checked with no sun set on the renderer.
    ASSERT_EQ(renderer->GetSun(), nullptr);
    // The two factors sit on either side of the blending cut. 0.999 enables alpha blending and
    // 0.9995 does not, so blending turns on when argument 0 is at most 0.999.
    for (float factor : {0.999f, 0.9995f})
    {
        SCOPED_TRACE(factor);
        DXDefMaterial_Shad m;
        m.LoadToStep(1);
        // No shader files are written in this fixture, so the depth shader handle stays 0 and the
        // fixed-function path is taken.
        EXPECT_EQ(m.GetDepthShader(), 0u) << "no shader files here";
        item = RenderItem();
        fill(4, factor);
        mattest::d3d::clearJournal();
        m.Render(item);
        ASSERT_GT(geometry.draws, 0);
        ASSERT_TRUE(drewShadow());
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), factor <= 0.999f ? 1u : 0u);
        // Lighting is on even though, as the loop below checks, no SetLight call reaches the
        // device without a sun.
        EXPECT_EQ(renderState(D3DRS_LIGHTING), 1u);
        EXPECT_EQ(stageState(0, D3DTSS_COLOROP), DWORD{D3DTOP_MULTIPLYADD});
        EXPECT_EQ(stageState(0, D3DTSS_BORDERCOLOR), 0xFFFFFFFFu);
        // The texture coordinate index is checked after Render, so this proves the material
        // restores it to 0 after the draw.
        EXPECT_EQ(stageState(0, D3DTSS_TEXCOORDINDEX), 0u) << "put back after the draw";
        EXPECT_EQ(stageState(0, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP});
        for (const std::string& call : calls())
        {
            EXPECT_EQ(call.rfind("SetLight", 0), std::string::npos) << call;
        }
        // After the draw, stage 0 is still left holding the depth map.
        EXPECT_EQ(renderer->GetTexture(0)->GetName(), "ZTexShadowMap");
        EXPECT_EQ(m.GetPlainMaterial().Diffuse.a, 1.0f) << "the scaled alpha is put back";
    }
}

// A colour record with the colour map present still falls back when no radiance shaders loaded,
// and stage 1 is left with no texture.
TEST_F(ShadowMaterialTest, ColourRecordsFallBackWithoutRadianceShaders)
{
    new FakeTexture("clrTexShadowMap");
    DXDefMaterial_Shad m;
    m.LoadToStep(1);
    EXPECT_FALSE(m.HasRadiance());
    record.colour = 1;
    fill(4);
    m.Render(item);
    EXPECT_EQ(geometry.draws, 1);
    EXPECT_FALSE(drewShadow());
    EXPECT_EQ(renderer->GetTexture(1), nullptr);
}

// Setters called on a loaded material keep it at step 1 and update the plain material at once. An
// opacity of 0.5 is enough to set materialBlended.
TEST_F(ShadowMaterialTest, SettersRebuildAtOnceAndKeepTheLoad)
{
    DXDefMaterial_Shad m;
    m.LoadToStep(1);
    m.SetDiffuse({0.5f, 0.25f, 1});
    m.SetOpacity(0.5f);
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_EQ(m.GetPlainMaterial().Diffuse.g, 0.25f);
    EXPECT_NE(m.GetFlags() & materialBlended, 0u);
    EXPECT_EQ(m.GetClassName(), "DXDefMaterial_Shad");
    EXPECT_EQ(m.GetParameterMask(), 183u);
}
} // namespace

namespace
{
using ShadowPassTest = mattest::ShaderFixture;

// The colour-shadow pass samples the map at four points half a texel around each position: the
// record's tap matrix moved by (-t, -t), (+t, -t), (+t, +t) and (-t, +t), transposed into c15-c30.
TEST_F(ShadowPassTest, ColourPassTapsTheMapAroundEachTexel)
{
    // All four radiance shader files are written before the load, so HasRadiance is true after
    // LoadToStep(1).
    writeShaders({{DXDefMaterial_Shad::radiancePixelFile, false},
                  {DXDefMaterial_Shad::radiancePixelPlainFile, false},
                  {DXDefMaterial_Shad::radianceVertexFile, true},
                  {DXDefMaterial_Shad::radianceVertexPlainFile, true}});
    new FakeTexture("clrTexShadowMap");
    DXDefMaterial_Shad m;
    m.SetTexture(0, loadedTexture("wall.tga"));
    m.LoadToStep(1);
    ASSERT_TRUE(m.HasRadiance());

    ShadowProjection record;
    // The first matrix is the identity, so only the tap matrix shapes the constants checked below.
    D3DXMatrixIdentity(reinterpret_cast<D3DXMATRIX*>(&record.first));
    D3DXMATRIX taps;
    const D3DXVECTOR3 axis(0.6f, 0.0f, 0.8f);
    // A rotation about the unit axis (0.6, 0, 0.8) plus a translation of (3, 5, 7) makes every
    // element distinct. This lets the transpose and the per-tap shifts be told apart.
    D3DXMatrixRotationAxis(&taps, &axis, 0.4f);
    taps._41 = 3.0f;
    taps._42 = 5.0f;
    taps._43 = 7.0f;
    record.second = taps;
    record.colour = 1;
    record.size = 256;
    DrawCounter geometry(0x112);
    RenderItem item;
    item.geometry = &geometry;
    item.arguments.resize(4);
    item.arguments.at(0) = 1.0f;
    item.arguments.at(3) = ArgumentValue(static_cast<const void*>(&record));
    m.Render(item);
    ASSERT_EQ(geometry.draws, 1);

    // Half a texel of the 256-texel map: 0.5 / 256 = 0.001953125.
    const float t = 0.5f / 256;
    const float shifts[4][2] = {{-t, -t}, {t, -t}, {t, t}, {-t, t}};
    for (int tap = 0; tap < 4; ++tap)
    {
        SCOPED_TRACE(tap);
        // Only the translation row is moved by the shifts: _41 by x and _42 by y, while _43 stays
        // 7.
        D3DXMATRIX expected = taps;
        expected._41 += shifts[tap][0];
        expected._42 += shifts[tap][1];
        for (int r = 0; r < 4; ++r)
        {
            // Tap n takes four registers starting at 15 + 4n, so tap 0 is c15 to c18 and tap 3 is
            // c27 to c30. Element c of register r must equal m[c][r], so each register holds one
            // column of the matrix.
            const std::array<float, 4> got = vertexConstant(static_cast<DWORD>(15 + 4 * tap + r));
            for (int c = 0; c < 4; ++c) EXPECT_EQ(got[static_cast<size_t>(c)], expected.m[c][r]) << r << ", " << c;
        }
    }
}
} // namespace
