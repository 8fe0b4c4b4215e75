// The batched tree material: the constants of a batch and of each item, texture binding once per
// batch, and the default drawing when an item or the material lacks what the shaders need.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Materials/TreesMaterial.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
using mattest::row;
namespace d3d = platform::d3d8;

namespace
{
// Fixture for the tree-material tests: each test gets the three shader files written, the bark
// texture, and one shared counting geometry whose draw total the tests check.
class TreesMaterialTest : public mattest::ShaderFixture
{
protected:
    void SetUp() override
    {
        ShaderFixture::SetUp();
        // Writes the melt, mist and pixel shader files that loading reads, so HasShaders can be
        // true after LoadToStep; only the pixel shader file is written with false.
        writeShaders({{TreesMaterial::meltShaderFile, true},
                      {TreesMaterial::mistShaderFile, true},
                      {TreesMaterial::pixelShaderFile, false}});
        // bark is the base texture bound at stage 0 by every test that expects a draw.
        bark = loadedTexture("tree.tga");
    }
    // Builds an item drawn with the shared counting geometry, its arguments being the given floats
    // in order; world and firstArguments are left for the caller to set.
    RenderItem item(std::initializer_list<float> arguments)
    {
        RenderItem it;
        it.geometry = &geometry;
        it.arguments.resize(static_cast<int>(arguments.size()));
        int i = 0;
        for (float a : arguments)
            it.arguments.at(i++) = a;
        return it;
    }
    // Relative tolerance of 1e-6 × (1 + |want|): a wanted 3000 allows about 0.003, a wanted 0
    // allows 1e-6.
    void expectNear(const std::array<float, 4>& got, const std::array<float, 4>& want)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6f * (1.0f + std::fabs(want[i]))) << "component " << i;
    }

    FakeTexture* bark = nullptr;
    // Each drawn item adds one to geometry.draws; the format is position, normal and one texture
    // coordinate set, the FVF that the default path is expected to pass as its vertex shader.
    DrawCounter geometry{D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1};
};

TEST_F(TreesMaterialTest, ItemConstantsFollowTheFadeDistancesAndTheUniformSwitch)
{
    DXFog* fog = renderer->GetFog();
    ASSERT_NE(fog, nullptr);
    // Fog from 1000 to 3000: the last component of every expected c13 row is 1/(3000 − 1000) =
    // 0.0005.
    fog->SetStart(1000);
    fog->SetEnd(3000);
    struct Case
    {
        const char* name;
        bool uniform;
        std::initializer_list<float> arguments;
        std::array<float, 4> c11;
        std::array<float, 4> c13;
        std::array<float, 4> c14;
    };
    // Worked values: in the first case c13 holds the second fade distance 200 and 1/(200 − 100) =
    // 0.01; in the second 5000 and 1/(5000 − 100); with uniform set, c14 drops its third component
    // to 0 and carries argument 0, the 0.7, as its last.
    const Case cases[] = {
        {"third distance 12000: k = 2", false, {0.7f, 100, 200, 0, 12000}, row(0, 1, 0.04f, 0),
         row(200, 0.01f, 3000, 0.0005f), row(0, 1, 1, 0)},
        {"third distance 3000: k = 1", false, {0.7f, 100, 5000, 0, 3000}, row(0, 1, 0.0008f, 0),
         row(5000, 1.0f / 4900, 3000, 0.0005f), row(1, 0, 1, 0)},
        {"uniform: argument 0 is the alpha", true, {0.7f, 100, 5000, 0, 3000}, row(0, 1, 0.0008f, 0),
         row(5000, 1.0f / 4900, 3000, 0.0005f), row(1, 0, 0, 0.7f)},
        // No fade range at all: the inverses are 0, never infinite.
        {"empty fade range", false, {0.7f, 0, 0, 0, 0}, row(0, 1, 0, 0), row(0, 0, 3000, 0.0005f), row(1, 0, 1, 0)},
    };
    // A translation by (5, 6, 7); the byte copy expects Matrix4 to hold the same 16 floats in the
    // same order as D3DXMATRIX.
    D3DXMATRIX w;
    D3DXMatrixTranslation(&w, 5, 6, 7);
    Matrix4 world;
    std::memcpy(static_cast<void*>(&world), &w, sizeof w);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh material per case, so the uniform switch and batch state start clean.
        TreesMaterial m(c.uniform);
        m.SetTexture(0, bark);
        m.LoadToStep(1);
        ASSERT_TRUE(m.HasShaders());
        EXPECT_EQ(m.GetFlags(), 1u);
        m.DrawBatch();
        RenderItem it = item(c.arguments);
        it.world = &world;
        m.Render(it);
        expectNear(vertexConstant(11), c.c11);
        expectNear(vertexConstant(13), c.c13);
        expectNear(vertexConstant(14), c.c14);
        // D3DX puts the translation in the fourth row, so the first column of the matrix is (1, 0,
        // 0, 5).
        EXPECT_EQ(vertexConstant(4), row(1, 0, 0, 5)) << "transpose of the world";
        EXPECT_EQ(pixelConstant(0), row(0, 0, 0, 0.5f));
    }
    // One draw per case: all four items are drawn, the empty fade range included.
    EXPECT_EQ(geometry.draws, 4);
}

TEST_F(TreesMaterialTest, ATreeTextureIsBoundOncePerBatch)
{
    TreesMaterial m;
    m.SetTexture(0, bark);
    m.LoadToStep(1);
    FakeTexture other;
    // Five arguments, the count the shader path takes; the default-material test shows that four
    // fall back.
    RenderItem it = item({1, 100, 200, 0, 300});
    it.firstArguments.resize(1);
    // 51 / 255 = 0.2, the value expected in the last component of pixel constant 0.
    it.firstArguments.at(0) = 51.0f;
    m.DrawBatch();
    m.Render(it);
    EXPECT_EQ(renderer->GetTexture(0), bark);
    EXPECT_FLOAT_EQ(pixelConstant(0)[3], 0.2f) << "first-array element 0 / 255";
    // Rebinding stage 0 behind the material shows whether the next Render binds bark again.
    renderer->SetTexture(0, &other);
    m.Render(it);
    EXPECT_EQ(renderer->GetTexture(0), &other) << "the same tree texture is not bound again";
    m.DrawBatch();
    m.Render(it);
    EXPECT_EQ(renderer->GetTexture(0), bark) << "a new batch binds it again";
    EXPECT_EQ(geometry.draws, 3);
    // Unbinds stage 0 and applies it, so the test leaves no texture bound there.
    renderer->SetTexture(0, nullptr);
    renderer->ApplyTextures();
}

TEST_F(TreesMaterialTest, BatchTakesTheMistShaderOnlyWithAThirdFogValue)
{
    DXFog* fog = renderer->GetFog();
    ASSERT_NE(fog, nullptr);
    TreesMaterial m;
    m.SetTexture(0, bark);
    m.LoadToStep(1);
    // Creates a texture named "fog"; after the mist batch, stage 1 is expected to hold a texture
    // of that name.
    new FakeTexture("fog");
    // A third fog value of 0 gives the melt shader, 2 below gives the mist shader.
    fog->SetParams(100, 600, 0);
    m.DrawBatch();
    EXPECT_EQ(vertexShader(), m.GetMeltShader());
    fog->SetParams(100, 600, 2);
    m.DrawBatch();
    EXPECT_EQ(vertexShader(), m.GetMistShader());
    // Start 100, end 600, 1/(600 − 100) = 0.002, then the third fog value 2.
    expectNear(vertexConstant(14), row(100, 600, 1.0f / 500, 2));
    expectNear(vertexConstant(80), row(0.0001f, 600, 0.59f, 0.5f));
    EXPECT_EQ(vertexConstant(81), row(0.02f, 50, 0, 0.5f));
    EXPECT_EQ(stageState(1, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT4 | D3DTTFF_PROJECTED});
    EXPECT_EQ(renderer->GetTexture(1)->GetName(), "fog");
    EXPECT_EQ(renderState(D3DRS_ALPHAFUNC), DWORD{D3DCMP_GREATER});
    EXPECT_EQ(renderState(D3DRS_SRCBLEND), DWORD{D3DBLEND_SRCALPHA});
    // A start equal to the end leaves the inverse range at 0.
    fog->SetParams(600, 600, 2);
    m.DrawBatch();
    EXPECT_EQ(vertexConstant(14)[2], 0.0f);
    renderer->SetTexture(1, nullptr);
}

TEST_F(TreesMaterialTest, ItemsTheShadersCannotTakeDrawAsTheDefaultMaterial)
{
    struct Case
    {
        const char* name;
        bool shaders;
        bool texture;
        std::initializer_list<float> arguments;
        int draws;
    };
    // Every case expects one draw: the item is still drawn, through the fixed-function path.
    const Case cases[] = {
        {"four arguments", true, true, {1, 100, 200, 0}, 1},
        {"no base texture", true, false, {1, 100, 200, 0, 300}, 1},
        // Removes the files for good: keep it last.
        {"no shader files", false, true, {1, 100, 200, 0, 300}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.shaders)
            std::filesystem::remove_all(dir / "Vudur");
        TreesMaterial m;
        if (c.texture)
            m.SetTexture(0, bark);
        m.LoadToStep(1);
        EXPECT_EQ(m.HasShaders(), c.shaders);
        // Clearing the journal limits the SetVertexShader count to calls made by DrawBatch.
        d3d::clearJournal();
        m.DrawBatch();
        if (!c.shaders)
        {
            EXPECT_EQ(d3d::journalCount("SetVertexShader"), 0u) << "never handle 0";
        }
        // Reset per case, since one geometry serves all cases.
        geometry.draws = 0;
        RenderItem it = item(c.arguments);
        m.Render(it);
        EXPECT_EQ(geometry.draws, c.draws);
        // In Direct3D 8 an FVF passed as the vertex shader handle selects fixed-function
        // processing, so this shows the default material drew.
        EXPECT_EQ(vertexShader(), geometry.GetFVF());
        m.Unload(0);
    }
}

TEST_F(TreesMaterialTest, ATreeWhoseTextureIsNotLoadedIsNotDrawn)
{
    // Unlike bark, an item using this texture is skipped outright rather than drawn by the default
    // material.
    FakeTexture pending("pending.tga");
    TreesMaterial m;
    m.SetTexture(0, &pending);
    m.LoadToStep(1);
    m.DrawBatch();
    RenderItem it = item({1, 100, 200, 0, 300});
    m.Render(it);
    EXPECT_EQ(geometry.draws, 0);
}
} // namespace
