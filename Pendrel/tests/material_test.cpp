// The material base classes and the depth-only material on the headless device.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/DXBrushedMaterial.h"
#include "Pendrel/Include/Materials/DXZWriterMaterial.h"

using namespace Graphics;
using mattest::DrawCounter;

namespace
{
// Overrides only the class name, rendering and texture queries, each with an empty answer. Every
// other value the test checks therefore comes from DXBrushedMaterial itself.
class BareBrushed : public DXBrushedMaterial
{
public:
    const std::string& GetClassName() const override
    {
        // A function-local static keeps the returned reference valid after the call returns.
        static const std::string name = "BareBrushed";
        return name;
    }
    void Render(const RenderItem&) override {}
    IDirect3DBaseTexture8* GetD3DTexture() override { return nullptr; }
    int GetTextureCount() override { return 0; }
    Texture* GetMaterialTexture(int) override { return nullptr; }
};

// This fixture adds nothing of its own. The journal and render-state lookups the tests use come
// from mattest::RendererFixture.
class ZWriterTest : public mattest::RendererFixture
{
};

TEST(MaterialTest, BrushedLoadsInOneStepAndOnlyAFullUnloadClearsIt)
{
    BareBrushed m;
    // Brushed defaults: type 2, no flags, and one load step with nothing loaded yet.
    EXPECT_EQ(m.GetType(), 2);
    EXPECT_EQ(m.GetFlags(), 0u);
    EXPECT_EQ(m.GetMaxStep(), 1);
    EXPECT_EQ(m.GetStep(), 0);
    m.LoadToStep(1);
    EXPECT_EQ(m.GetStep(), 1);
    // Unloading to step 1 keeps the material at step 1. Only an unload to step 0 drops it, so a
    // caller that wants it cleared must pass 0.
    m.Unload(1);
    EXPECT_EQ(m.GetStep(), 1);
    m.Unload(0);
    EXPECT_EQ(m.GetStep(), 0);
    // The remaining answers are the base class's empty defaults: no custom material, texture or
    // colour, and not batched.
    EXPECT_EQ(m.QueryReserved(), 0);
    EXPECT_EQ(m.GetCustomMaterial(), nullptr);
    EXPECT_FALSE(m.IsBatched());
    EXPECT_TRUE(m.AcceptsProjectedLights());
    EXPECT_EQ(m.GetBaseTexture(), nullptr);
    EXPECT_EQ(m.GetColor(), nullptr);
}

TEST_F(ZWriterTest, WritesDepthOnlyAndEnablesColourWritesAfterwards)
{
    DXZWriterMaterial zwriter;
    // Unlike the brushed defaults, the depth writer has flag 1 set. Its maximum step is 0, so
    // there is nothing for it to load.
    EXPECT_EQ(zwriter.GetFlags(), 1u);
    EXPECT_EQ(zwriter.GetClassName(), "ZWriter");
    EXPECT_EQ(zwriter.GetStep(), 0);
    EXPECT_EQ(zwriter.GetMaxStep(), 0);

    // The value given here reappears in the journal as the SetVertexShader argument, so the
    // material binds the geometry's own value.
    DrawCounter geometry(0x142);
    RenderItem item;
    item.geometry = &geometry;
    item.material = &zwriter;
    // The cull mode the material sets comes from this global, which shows up as SetRenderState(22,
    // 3). It is put back at the end so later tests see 1 again.
    globalCullMode = 3;
    zwriter.Render(item);
    ASSERT_EQ(geometry.draws, 1);

    const auto before = calls(0);
    // drawnAt is the journal position of the draw. Everything before it is the setup the material
    // issued.
    const std::vector<std::string> drawn(before.begin(), before.begin() + static_cast<long>(geometry.drawnAt));
    // Colour writes (state 168) go off first so only depth is written, followed by state 47 at 0,
    // the cull mode, the geometry's shader value and no pixel shader.
    EXPECT_EQ(drawn, (std::vector<std::string>{"SetRenderState(168, 0)", "SetRenderState(47, 0)",
                                               "SetRenderState(22, 3)", "SetVertexShader(0x142)",
                                               "SetPixelShader(0x0)"}));
    // Exactly one call follows the draw: colour writes go back to 15, all four channels, and the
    // device state confirms it.
    EXPECT_EQ(calls(geometry.drawnAt), std::vector<std::string>{"SetRenderState(168, 15)"});
    EXPECT_EQ(renderState(D3DRS_COLORWRITEENABLE), 15u);
    globalCullMode = 1;
}

TEST_F(ZWriterTest, AnItemWithoutGeometryChangesNothing)
{
    DXZWriterMaterial zwriter;
    RenderItem item;
    item.material = &zwriter;
    zwriter.Render(item);
    // With no geometry, Render returns before touching the device, so the journal stays empty.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(zwriter.GetD3DTexture(), nullptr);
    EXPECT_EQ(zwriter.GetTextureCount(), 0);
    EXPECT_EQ(zwriter.GetTexture(0), nullptr);
    EXPECT_EQ(zwriter.QueryReserved(), 0);
}
} // namespace
