// The flat, flat-shadow and holed materials: the states, texture factors, records and textures
// each sets for an item, read back from the device and its journal.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/DXFlatMaterial.h"
#include "Pendrel/Include/Materials/DXFlatShadowMaterial.h"
#include "Pendrel/Include/Materials/DXHoledMaterial.h"

#include <memory>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
namespace d3d = platform::d3d8;

namespace
{
// Tests three materials by rendering one item through the fixture's renderer, then reading back
// render states, texture-stage states, the bound texture and the device journal of recorded calls.
// Before each case the table-driven tests reset the states they read (lighting, texture factor,
// texture 0), so a value that survives shows the material left it alone. DrawCounter geometry
// counts draws, BiasProbe records the depth bias at each draw, and FakeTexture provides a texture
// whose alpha flag each case picks. A shadow material built after density() reports that density;
// one built without it reports 0.6.
class FlatMaterialTest : public mattest::RendererFixture
{
};

TEST_F(FlatMaterialTest, ColourAndTextureChooseLightingAndStageArguments)
{
    // Each row gives the inputs (a texture, whether it has alpha, a diffuse colour) and what one
    // render should leave: the lighting switch, colour argument 2, the alpha operation and the
    // blend switch.
    struct Case
    {
        const char* name;
        bool texture;
        bool alpha;
        bool colour;
        DWORD lighting;
        DWORD colorArg2;
        DWORD alphaOp;
        DWORD blend;
    };
    const Case cases[] = {
        {"no texture, no colour", false, false, false, 0, D3DTA_DIFFUSE, D3DTOP_DISABLE, 0},
        {"alpha texture", true, true, false, 0, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, 1},
        // The factor carries the colour; the lighting switch is left as it was.
        {"texture and colour", true, false, true, 7, D3DTA_TFACTOR, D3DTOP_DISABLE, 0},
        // Emissive colour through the lighting; the stages keep the previous item's arguments.
        {"colour alone", false, false, true, 1, D3DTA_TFACTOR, D3DTOP_DISABLE, 0},
    };
    FakeTexture texture;
    texture.SetName("flat.tga");
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Lighting is set to 7, a value no material writes, so a case that expects 7 proves the
        // material never touched the switch.
        renderer->SetRenderState(D3DRS_LIGHTING, 7);
        DXFlatMaterial m;
        texture.alpha = c.alpha;
        if (c.texture)
            m.SetTexture(0, &texture);
        if (c.colour)
            m.SetDiffuse({1.0f, 0.5f, 0.25f});
        // Clearing the journal here makes the SetMaterial count below cover only this render.
        d3d::clearJournal();
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_LIGHTING), c.lighting);
        EXPECT_EQ(stageState(0, D3DTSS_COLORARG2), c.colorArg2);
        EXPECT_EQ(stageState(0, D3DTSS_ALPHAOP), c.alphaOp);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), c.blend);
        EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
        EXPECT_EQ(stageState(0, D3DTSS_MINFILTER), DWORD{D3DTEXF_POINT}) << "render mode 0";
        EXPECT_EQ(stageState(0, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP}) << "put back after the draw";
        // The material record goes to the device only in the lit case, where lighting reads 1.
        EXPECT_EQ(d3d::journalCount("SetMaterial"), c.lighting == 1 ? 1u : 0u) << "the colour record only when lit";
        EXPECT_EQ(renderer->GetTexture(0), c.texture ? &texture : nullptr);
        // Unbinding texture 0 means the next case's GetTexture check sees only what that render
        // bound.
        renderer->SetTexture(0, nullptr);
    }
    // All four rows reach the geometry, one draw each.
    EXPECT_EQ(geometry.draws, 4);
}

TEST_F(FlatMaterialTest, ColourWithTextureIsAnOpaqueFactorAndTheDescriptionReadsItBack)
{
    DXFlatMaterial m;
    // A fresh material has a black diffuse colour and is two-sided.
    EXPECT_EQ(m.GetDiffuse()->x + m.GetDiffuse()->y + m.GetDiffuse()->z, 0.0f);
    EXPECT_TRUE(m.IsTwoSided());
    EXPECT_EQ(m.GetParameterMask(), 128u);
    EXPECT_EQ(m.GetMaterialTexture(3), nullptr) << "empty list";
    FakeTexture texture;
    m.SetTexture(0, &texture);
    m.SetDiffuse({1.0f, 0.5f, 0.25f});
    EXPECT_EQ(m.GetMaterialTexture(3), &texture);
    EXPECT_EQ(m.GetDiffuse()->y, 0.5f);
    // The emissive colour follows the diffuse colour, with alpha 0.
    EXPECT_EQ(m.GetColorMaterial().Emissive.g, 0.5f);
    EXPECT_EQ(m.GetColorMaterial().Emissive.a, 0.0f);
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    // Render mode 1 switches the magnification filter to linear; in mode 0 the first test sees
    // point filtering.
    renderer->SetRenderMode(1);
    m.Render(item);
    // The diffuse {1, 0.5, 0.25} packs as 0xFF, 0x7F (127.5 truncated) and 0x3F (63.75 truncated),
    // with alpha 0xFF for an opaque factor.
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0xFFFF7F3Fu);
    EXPECT_EQ(stageState(0, D3DTSS_MAGFILTER), DWORD{D3DTEXF_LINEAR});
    EXPECT_EQ(renderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(renderState(D3DRS_STENCILENABLE), 0u);
    // An item with no geometry reaches no DrawCounter, so the count stays at one.
    m.Render(RenderItem{});
    EXPECT_EQ(geometry.draws, 1) << "nothing for an item without geometry";
}

// Remembers the depth bias the device had at each draw, then disturbs it, so a later item shows
// whether its material set the shared states again.
class BiasProbe : public DrawCounter
{
public:
    // Records the bias the material left, then writes 0, so the next item shows bias 2 only if its
    // material sets the shared states again.
    void Draw(const RenderItem& item) override
    {
        DrawCounter::Draw(item);
        DWORD bias = 0;
        renderer->GetDevice()->GetRenderState(D3DRS_ZBIAS, &bias);
        biases.push_back(bias);
        renderer->SetRenderState(D3DRS_ZBIAS, 0);
    }
    std::vector<DWORD> biases;
};

class FlatShadowTest : public mattest::RendererFixture
{
protected:
    // Puts a DisplayMode section in front and passes the text's length. A test calls this before
    // it builds the material that should see ShadowDensity.
    void density(const char* text)
    {
        const std::string all = std::string("DisplayMode { frequency = 0; }\r\n") + text;
        ASSERT_TRUE(config->parse(all.c_str(), static_cast<int32_t>(all.size())));
    }
};

TEST_F(FlatShadowTest, DensityAndArgumentGiveTheGreyFactor)
{
    density("ShadowDensity = 0.25;\r\n");
    DXFlatShadowMaterial m;
    EXPECT_EQ(m.GetDensity(), 0.25f);
    EXPECT_EQ(m.GetFlags(), 1u);
    // The default adapter gives the renderer stencil bits; the last shadow test covers a device
    // without them.
    ASSERT_NE(renderer->GetStencilBits(), 0u);
    struct Case
    {
        const char* name;
        int arguments;
        float scale;
        DWORD factor;
    };
    // The expected factors fit a grey of (1 - d) * 255, truncated, in every byte, where d is the
    // density times the first argument when there is one: 0.25 * 2 = 0.5 gives 0x7F, 0.25 alone
    // gives 0xBF, and 0.25 * 8 = 2 lies beyond full density and gives black.
    const Case cases[] = {
        {"argument 2: d = 0.5", 1, 2.0f, 0x7F7F7F7Fu},
        {"no arguments: d = 0.25", 0, 0.0f, 0xBFBFBFBFu},
        {"beyond full density stays black", 1, 8.0f, 0u},
    };
    DrawCounter geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderItem item;
        item.geometry = &geometry;
        // The length of the argument list decides whether the density is scaled; with no
        // arguments, at(0) is never touched.
        item.arguments.resize(c.arguments);
        if (c.arguments)
            item.arguments.at(0) = c.scale;
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(renderState(D3DRS_STENCILFUNC), DWORD{D3DCMP_NOTEQUAL});
        EXPECT_EQ(renderState(D3DRS_STENCILPASS), DWORD{D3DSTENCILOP_REPLACE});
        // The material changes the blend source for its own draw and sets SRCALPHA back
        // afterwards.
        EXPECT_EQ(renderState(D3DRS_SRCBLEND), DWORD{D3DBLEND_SRCALPHA}) << "put back after the draw";
        EXPECT_EQ(stageState(0, D3DTSS_COLORARG1), DWORD{D3DTA_TFACTOR});
    }
    EXPECT_EQ(geometry.draws, 3);
    // A material built later still reads the 0.25 set at the start of the test.
    EXPECT_EQ(DXFlatShadowMaterial().GetDensity(), 0.25f);
}

TEST_F(FlatShadowTest, SharedStatesOnlyForTheFirstOfARun)
{
    // Without a ShadowDensity entry the density is 0.6.
    DXFlatShadowMaterial m;
    EXPECT_EQ(m.GetDensity(), 0.6f);
    BiasProbe geometry;
    RenderItem first, second;
    first.geometry = second.geometry = &geometry;
    first.material = second.material = &m;
    RenderItem* items[] = {&first, &second};
    // Both items share one material, so the renderer draws them as a run. The first draw sees
    // depth bias 2; the second finds the 0 the probe wrote.
    renderer->DrawItems(items, 2);
    ASSERT_EQ(geometry.biases.size(), 2u);
    EXPECT_EQ(geometry.biases[0], 2u);
    EXPECT_EQ(geometry.biases[1], 0u) << "the second item left the shared states alone";
    // After the run the renderer holds the shared material as its last one.
    EXPECT_EQ(renderer->GetLastMaterial(), &m);
}

TEST_F(FlatShadowTest, CasterAlphaCutsTheShadowOnlyForABlendedCasterWithAlpha)
{
    struct Case
    {
        const char* name;
        bool blended;
        bool alpha;
        DWORD alphaTest;
    };
    // Only the first row, a caster with the materialBlended flag and an alpha texture, turns alpha
    // testing on; ALPHAFUNC is GREATER in every row.
    const Case cases[] = {
        {"blended caster with alpha", true, true, 1},
        {"caster without flag bit 1", false, true, 0},
        {"texture without alpha", true, false, 0},
    };
    DXFlatShadowMaterial m;
    DrawCounter geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXHoledMaterial caster;
        FakeTexture texture("", c.alpha);
        caster.SetTexture(0, &texture);
        if (c.blended)
            caster.AddFlags(materialBlended);
        // Clearing texture 0 first means a null result below shows the shadow bound nothing.
        renderer->SetTexture(0, nullptr);
        RenderItem item;
        item.geometry = &geometry;
        item.arguments.resize(2);
        item.arguments.at(0) = 1.0f;
        // The second argument carries the caster as a Material pointer; the first is the density
        // scale 1.
        item.arguments.at(1).setPointer(static_cast<Material*>(&caster));
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_ALPHATESTENABLE), c.alphaTest);
        EXPECT_EQ(renderState(D3DRS_ALPHAFUNC), DWORD{D3DCMP_GREATER});
        EXPECT_EQ(renderer->GetTexture(0), c.alphaTest ? &texture : nullptr);
        renderer->SetTexture(0, nullptr);
    }
}

TEST_F(FlatShadowTest, WithoutStencilBitsTheFactorIsBlackAndTheStencilUntouched)
{
    // An adapter whose only depth format is D16 leaves the renderer no stencil bits.
    d3d::Adapter adapter = d3d::defaultAdapter();
    adapter.depthFormats = {D3DFMT_D16};
    d3d::setAdapters({adapter});
    // Detaching and reattaching the module rebuilds the renderer, which is then initialised
    // against the new adapter list.
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    ASSERT_TRUE(renderer->initialize(config.get(), window));
    d3d::recordJournal(true);
    ASSERT_EQ(renderer->GetStencilBits(), 0u);
    d3d::clearJournal();
    DXFlatShadowMaterial m;
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    m.Render(item);
    EXPECT_EQ(geometry.draws, 1);
    // Without stencil bits the factor is black.
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0u);
    for (const auto& entry : d3d::journal())
    {
        if (entry.name == "SetRenderState")
        {
            // Journal arguments begin with the state number, and 52 is D3DRS_STENCILENABLE in
            // Direct3D 8. rfind(prefix, 0) returns 0 only on a prefix match, so no SetRenderState
            // call may start with it.
            EXPECT_NE(entry.arguments.rfind("52, ", 0), 0u) << "no stencil enable";
        }
    }
}

class HoledMaterialTest : public mattest::RendererFixture
{
protected:
    void SetUp() override
    {
        mattest::RendererFixture::SetUp();
        // Creates textures named FogMap and FogMap2 before each holed test.
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
    }
};

TEST_F(HoledMaterialTest, LoadSetsFlagWordOneAndRegistersUnloadUnregisters)
{
    for (float opacity : {1.0f, 0.5f})
    {
        SCOPED_TRACE(opacity);
        auto m = std::make_unique<DXHoledMaterial>();
        m->Init("holed");
        m->SetOpacity(opacity);
        // Step 0 does not register the material; the Unload(0) that follows lets the step-1 load
        // start from nothing.
        m->LoadToStep(0);
        EXPECT_FALSE(m->IsRegistered());
        m->Unload(0);
        m->LoadToStep(1);
        // Loading to step 1 sets flag word 1 and registers the material, whatever the opacity.
        EXPECT_EQ(m->GetFlags(), 1u);
        EXPECT_TRUE(m->IsRegistered());
        EXPECT_EQ(m->GetClassName(), "holed standart");
        m->Unload(0);
        EXPECT_FALSE(m->IsRegistered());
    }
}

TEST_F(HoledMaterialTest, AlphaTestedTwoSidedWithTheOpacityFactorInRecordOrFactor)
{
    struct Case
    {
        const char* name;
        bool texture;
        bool lit;
        float a;
        float recordAlpha; // diffuse alpha of the record handed to the device; < 0: none
        DWORD factor;
        DWORD alphaArg2;
    };
    // When lit, the record alpha is opacity times the argument (0.5 * 1 = 0.5, 0.5 * 0.5 = 0.25).
    // When unlit, that product becomes the factor's alpha instead, with the colour bytes white
    // under a texture (0x3FFFFFFF) or the diffuse {1, 0.5, 0} without one (0x7FFF7F00).
    const Case cases[] = {
        {"texture, lit, opaque", true, true, 1.0f, 0.5f, 0, D3DTA_DIFFUSE},
        {"texture, lit, half", true, true, 0.5f, 0.25f, 0, D3DTA_DIFFUSE},
        {"texture, unlit, half", true, false, 0.5f, -1.0f, 0x3FFFFFFFu, D3DTA_TFACTOR},
        {"no texture, lit, half", false, true, 0.5f, 0.25f, 0, D3DTA_DIFFUSE},
        {"no texture, unlit", false, false, 1.0f, -1.0f, 0x7FFF7F00u, D3DTA_TFACTOR},
    };
    DrawCounter geometry;
    IDirect3DTexture8* d3dTexture = nullptr;
    // One managed 4 x 4 device texture is shared by every case's FakeTexture and released at the
    // end.
    ASSERT_EQ(renderer->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &d3dTexture), D3D_OK);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeTexture texture;
        texture.d3d = d3dTexture;
        auto m = std::make_unique<DXHoledMaterial>();
        m->Init("holed");
        if (c.texture)
            m->SetTexture(0, &texture);
        m->SetDiffuse({1.0f, 0.5f, 0.0f});
        m->SetOpacity(0.5f);
        m->SetLighting(c.lit);
        m->LoadToStep(1);
        // Zeroing the factor and invalidating the current material forces the render to send its
        // states and record again; lit cases then leave 0 in the factor.
        renderer->SetRenderState(D3DRS_TEXTUREFACTOR, 0);
        renderer->InvalidateMaterial();
        RenderItem item;
        item.geometry = &geometry;
        item.arguments.resize(1);
        item.arguments.at(0) = c.a;
        renderer->SetTexture(0, nullptr);
        d3d::clearJournal();
        m->Render(item);
        EXPECT_EQ(renderState(D3DRS_ALPHATESTENABLE), 1u);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);
        EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
        EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), 1u);
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(stageState(0, D3DTSS_ALPHAARG2), c.alphaArg2);
        EXPECT_EQ(renderer->GetTexture(0), c.texture ? &texture : nullptr);
        D3DMATERIAL8 record{};
        renderer->GetDevice()->GetMaterial(&record);
        if (c.recordAlpha >= 0.0f)
        {
            EXPECT_EQ(d3d::journalCount("SetMaterial"), 1u);
            EXPECT_EQ(record.Diffuse.a, c.recordAlpha);
        }
        else
            EXPECT_EQ(d3d::journalCount("SetMaterial"), 0u);
        // The material's own records keep alpha 0.5 after the draw; the scaled alpha reached only
        // the device.
        EXPECT_EQ(m->GetTexturedMaterial().Diffuse.a, 0.5f) << "the record is put back";
        EXPECT_EQ(m->GetPlainMaterial().Diffuse.a, 0.5f);
        m->Unload(0);
        renderer->SetTexture(0, nullptr);
        // ApplyTextures pushes the unbound texture to the device before the next case.
        renderer->ApplyTextures();
    }
    EXPECT_EQ(geometry.draws, 5);
    d3dTexture->Release();
}
} // namespace
