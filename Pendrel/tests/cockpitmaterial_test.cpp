// The cockpit material: depth, culling, blending and colour source for each kind of item, and the
// creators of the shader materials.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Materials/CockpitMaterial.h"
#include "Pendrel/Include/Materials/DXFadeOutMaterial.h"
#include "Pendrel/Include/Materials/DXLightingMaterial.h"
#include "Pendrel/Include/Materials/PixelGlossMaterial.h"
#include "Pendrel/Include/Materials/TreesMaterial.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
namespace d3d = platform::d3d8;

namespace
{
class CockpitMaterialTest : public mattest::ShaderFixture
{
};

// Each case presets the three depth states to 7, so a later read of 0 shows the material wrote it
// and a read of 7 shows it left it alone. Only argument 0 equal to 1 keeps depth; a missing
// argument or a 0 switches depth, depth writes and bias off.
TEST_F(CockpitMaterialTest, DepthIsSwitchedOffUnlessArgumentZeroAsksForIt)
{
    struct Case
    {
        const char* name;
        int arguments;
        float first;
        DWORD depth;
    };
    const Case cases[] = {{"no arguments", 0, 0, 0}, {"argument 0 is 0", 1, 0, 0}, {"argument 0 is 1", 1, 1, 7}};
    CockpitMaterial m;
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    DrawCounter geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The states are reset before every case because the material from the previous case may
        // have written 0 into them.
        for (auto state : {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZBIAS})
            renderer->SetRenderState(state, 7);
        RenderItem item;
        item.geometry = &geometry;
        // The arguments vector is sized per case, so the "no arguments" case checks that Render
        // copes with an empty list rather than reading argument 0.
        item.arguments.resize(c.arguments);
        if (c.arguments)
            item.arguments.at(0) = c.first;
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_ZENABLE), c.depth);
        EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), c.depth);
        EXPECT_EQ(renderState(D3DRS_ZBIAS), c.depth);
    }
    // Each case draws once, whether depth was switched off or not, so three cases give three
    // draws.
    EXPECT_EQ(geometry.draws, 3);
}

TEST_F(CockpitMaterialTest, ColourSourceCullingAndBlendingFollowTheDescription)
{
    FakeTexture* texture = loadedTexture("panel.tga");
    struct Case
    {
        const char* name;
        bool texture;
        bool lit;
        bool twoSided;
        float opacity;
        DWORD cull;
        DWORD blend;
        DWORD alphaOp;
        DWORD factor;
    };
    const Case cases[] = {
        {"textured, one-sided", true, true, false, 1.0f, D3DCULL_CW, 0, D3DTOP_DISABLE, 0x12345678u},
        {"textured, two-sided, half opaque", true, true, true, 0.5f, D3DCULL_NONE, 1, D3DTOP_MODULATE, 0x12345678u},
        // Diffuse (1.5, 0.5, -0.5) saturates per channel.
        {"untextured, unlit", false, false, false, 1.0f, D3DCULL_CW, 0, D3DTOP_MODULATE, 0xFFFF7F00u},
    };
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    // Each case runs under both global cull modes with the same expected cull, so a one-sided item
    // gets D3DCULL_CW whatever globalCullMode holds.
    for (int handedness : {D3DCULL_CW, D3DCULL_CCW})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            globalCullMode = handedness;
            // A fresh material per case, because the description setters must run before
            // LoadToStep.
            CockpitMaterial m;
            if (c.texture)
                m.SetTexture(0, texture);
            m.SetDiffuse({1.5f, 0.5f, -0.5f});
            m.SetAmbient({0.1f, 0.2f, 0.3f});
            m.SetOpacity(c.opacity);
            m.SetLighting(c.lit);
            m.SetTwoSided(c.twoSided);
            m.LoadToStep(1);
            // The factor is preset so the textured cases, which expect 0x12345678 back, show that
            // a textured material never writes the factor.
            renderer->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
            // The journal is cleared so the SetMaterial count below covers only this Render.
            d3d::clearJournal();
            m.Render(item);
            EXPECT_EQ(renderState(D3DRS_CULLMODE), c.cull);
            EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), c.blend);
            EXPECT_EQ(stageState(0, D3DTSS_ALPHAOP), c.alphaOp);
            // For the untextured case the factor packs opacity 1.0 as alpha 0xFF, then red 1.5
            // saturated to 0xFF, green 0.5 to 0x7F and blue -0.5 clamped to 0x00.
            EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
            if (c.blend)
            {
                EXPECT_EQ(renderState(D3DRS_ALPHAFUNC), DWORD{D3DCMP_NOTEQUAL});
                EXPECT_EQ(renderState(D3DRS_ALPHAREF), 0u);
            }
            if (c.texture)
            {
                D3DMATERIAL8 record{};
                renderer->GetDevice()->GetMaterial(&record);
                // The textured path sets a device material whose ambient channels sum to 3 and
                // whose diffuse red is 1.0, not the 1.5 or 0.1 given to the setters.
                EXPECT_EQ(record.Ambient.r + record.Ambient.g + record.Ambient.b, 3.0f) << "white ambient";
                EXPECT_EQ(record.Diffuse.r, 1.0f);
                EXPECT_EQ(renderer->GetTexture(0), texture);
            }
            else
                EXPECT_EQ(d3d::journalCount("SetMaterial"), 0u) << "unlit: the factor carries the colour";
            // Unbinding and applying stage 0 between cases means the next case's GetTexture check
            // sees only what that Render bound.
            renderer->SetTexture(0, nullptr);
            renderer->ApplyTextures();
        }
    // The global is put back to 1 so later tests do not start under the last handedness tried.
    globalCullMode = 1;
    EXPECT_EQ(geometry.draws, 6);
}

TEST_F(CockpitMaterialTest, ATextureNotLoadedYetDrawsNothing)
{
    FakeTexture pending("pending.tga");
    CockpitMaterial m;
    m.SetTexture(0, &pending);
    m.LoadToStep(1);
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    d3d::clearJournal();
    m.Render(item);
    EXPECT_EQ(geometry.draws, 0);
    // An empty journal shows that Render set no state at all, not only that it skipped the draw.
    EXPECT_EQ(d3d::journal().size(), 0u);
    EXPECT_NE(pending.GetLastUsedFrame(), -1) << "touched, so that it loads";
}

TEST_F(CockpitMaterialTest, CreatorsMakeEachClass)
{
    struct Case
    {
        const char* kind;
        ResourceCreator creator;
        const char* className;
    };
    // Class names come from the material, not the kind: "cable" builds a DXFadeOutMaterial,
    // "lighting standart" reports two spaces, and both tree creators report "Trees".
    const Case cases[] = {
        {"Cockpit", createCockpitMaterial, "Cockpit"},
        {"lighting standart", createDXLightingMaterial, "lighting  standart"},
        {"per pixel specular", createPixelSpecularMaterial, "per pixel specular"},
        {"cable", createDXFadeOutMaterial, "DXFadeOutMaterial"},
        {"Trees", createTreesMaterial, "Trees"},
        {"TreesUniform", createTreesUniformMaterial, "Trees"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // The unique_ptr deletes each made resource at the end of its iteration.
        std::unique_ptr<Resource> made(c.creator(resourceMaterial, c.kind));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetClassName(), c.className);
        EXPECT_EQ(made->GetType(), resourceMaterial);
        auto* custom = dynamic_cast<Material*>(made.get())->GetCustomMaterial();
        ASSERT_NE(custom, nullptr);
        // Every creator's description reports the same parameter mask, 183.
        EXPECT_EQ(custom->GetParameterMask(), 183u);
    }
    // The uniform tree creator differs from the plain one only in this flag, since both share the
    // class name.
    std::unique_ptr<Resource> uniform(createTreesUniformMaterial(resourceMaterial, "TreesUniform"));
    EXPECT_TRUE(dynamic_cast<TreesMaterial*>(uniform.get())->IsUniform());
}
} // namespace
