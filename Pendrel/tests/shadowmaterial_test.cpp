// The standard material's shadow paths: when it falls back to the default drawing, and the states
// of the depth-map path without shaders and without a sun.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;

namespace
{
class ShadowMaterialTest : public mattest::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
    }
    // An item with `count` arguments, argument 3 pointing at the record when there is room.
    void fill(size_t count, float factor = 1.0f)
    {
        item.geometry = &geometry;
        item.arguments.resize(count);
        if (count >= 1)
            item.arguments.at(0) = factor;
        if (count >= 4)
            item.arguments.at(3) = ArgumentValue(static_cast<const void*>(&record));
    }
    // Whether the last draw went through the depth-map path (stage 0 multiply-adds the map).
    bool drewShadow() { return stageState(0, D3DTSS_COLOROP) == D3DTOP_MULTIPLYADD; }

    ShadowProjection record;
    DrawCounter geometry;
    RenderItem item;
};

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
    const Case cases[] = {
        {"emissive just below it", 4, {0.0005f, 0.0003f, 0.0001f}, true, true},
        {"three arguments", 3, {0, 0, 0}, true, false},
        {"emissive above the threshold", 4, {0.002f, 0, 0}, true, false},
    };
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
        item = RenderItem();
        fill(c.arguments);
        geometry.draws = 0;
        mattest::d3d::clearJournal();
        m.Render(item);
        EXPECT_EQ(geometry.draws, 1);
        EXPECT_EQ(drewShadow(), c.shadow);
        m.Unload(0);
    }
}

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
    ASSERT_EQ(renderer->GetSun(), nullptr);
    for (float factor : {0.999f, 0.9995f})
    {
        SCOPED_TRACE(factor);
        DXDefMaterial_Shad m;
        m.LoadToStep(1);
        EXPECT_EQ(m.GetDepthShader(), 0u) << "no shader files here";
        item = RenderItem();
        fill(4, factor);
        mattest::d3d::clearJournal();
        m.Render(item);
        ASSERT_GT(geometry.draws, 0);
        ASSERT_TRUE(drewShadow());
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), factor <= 0.999f ? 1u : 0u);
        EXPECT_EQ(renderState(D3DRS_LIGHTING), 1u);
        EXPECT_EQ(stageState(0, D3DTSS_COLOROP), DWORD{D3DTOP_MULTIPLYADD});
        EXPECT_EQ(stageState(0, D3DTSS_BORDERCOLOR), 0xFFFFFFFFu);
        EXPECT_EQ(stageState(0, D3DTSS_TEXCOORDINDEX), 0u) << "put back after the draw";
        EXPECT_EQ(stageState(0, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP});
        for (const std::string& call : calls())
        {
            EXPECT_EQ(call.rfind("SetLight", 0), std::string::npos) << call;
        }
        EXPECT_EQ(renderer->GetTexture(0)->GetName(), "ZTexShadowMap");
        EXPECT_EQ(m.GetPlainMaterial().Diffuse.a, 1.0f) << "the scaled alpha is put back";
    }
}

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
