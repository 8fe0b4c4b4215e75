// The shader lighting material: when it counts as loaded, and the constants, states and shaders
// of its drawing, read back from the device.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Materials/DXLightingMaterial.h"
#include "Pendrel/Include/Modeler/GeometryNode.h"
#include "common/include/Serializer/CommonSerializer.h"
#include "platform/win32/comptr.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
using mattest::row;
namespace d3d = platform::d3d8;

namespace
{
// writeBoth writes the two shader files: true goes with the vertex shader file and false with the
// pixel one, as in the reference queries.
class LightingMaterialTest : public mattest::ShaderFixture
{
protected:
    void writeBoth()
    {
        writeShaders({{DXLightingMaterial::vertexShaderFile, true}, {DXLightingMaterial::pixelShaderFile, false}});
    }
};

TEST_F(LightingMaterialTest, StepZeroLoadsOnlyTheDefaultPartAndStepOneAddsShadersAndRegistration)
{
    writeBoth();
    DXLightingMaterial m;
    m.SetName("lit");
    m.SetOpacity(0.5f);
    m.LoadToStep(0);
    // At step 0, opacity 0.5 sets both the blended and the transparent bits.
    EXPECT_EQ(m.GetFlags() & (materialBlended | materialTransparent), 3u) << "flags of the default load";
    EXPECT_EQ(m.GetVertexShader(), 0u);
    EXPECT_FALSE(m.IsRegistered());
    EXPECT_EQ(m.GetStep(), 0) << "not loaded without its shaders";

    m.LoadToStep(1);
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_EQ(m.GetFlags(), 1u) << "exactly 1 whatever the opacity";
    EXPECT_TRUE(m.IsRegistered());
    EXPECT_NE(m.GetVertexShader(), 0u);
    EXPECT_NE(m.GetPixelShader(), 0u);
    // The class name has two blanks, unlike the kind name registered in the last test.
    EXPECT_EQ(m.GetClassName(), "lighting  standart");

    // Unloading deregisters the material and gives back both shader references.
    m.Unload(0);
    EXPECT_FALSE(m.IsRegistered());
    EXPECT_EQ(renderer->GetShaderReferences(DXLightingMaterial::vertexShaderFile, true), 0);
    EXPECT_EQ(renderer->GetShaderReferences(DXLightingMaterial::pixelShaderFile, false), 0);
}

TEST_F(LightingMaterialTest, AMissingShaderLeavesItUnloadedUntilTheNextUnload)
{
    struct Case
    {
        const char* name;
        bool vertexFile;
        bool pixelFile;
    };
    // The first case has no files at all, the second only the vertex file. Both report the pixel
    // shader file and end at step 0.
    const Case cases[] = {{"no files", false, false}, {"pixel file missing", true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.vertexFile)
            writeShaders({{DXLightingMaterial::vertexShaderFile, true}});
        DXLightingMaterial m;
        m.SetName("lit");
        // Cleared so the search below sees only this load's messages.
        restest::PrintCapture::text().clear();
        m.LoadToStep(1);
        EXPECT_EQ(m.GetStep(), 0);
        EXPECT_EQ(m.GetMaxStep(), 0) << "the manager stops asking";
        EXPECT_FALSE(m.IsRegistered());
        EXPECT_NE(restest::PrintCapture::text().find(
                      "DXLightingMaterial: failed to create shader Vudur/Effects/HMaterial/h_mat.ps"),
                  std::string::npos);
        EXPECT_EQ(renderer->GetShaderReferences(DXLightingMaterial::vertexShaderFile, true), 0)
            << "a half-made pair is given back";

        DrawCounter geometry;
        RenderItem item;
        item.geometry = &geometry;
        // Cleared so the count covers this Render alone: an unloaded material neither draws nor
        // binds a vertex shader.
        d3d::clearJournal();
        m.Render(item);
        EXPECT_EQ(geometry.draws, 0);
        EXPECT_EQ(d3d::journalCount("SetVertexShader"), 0u) << "never handle 0";

        writeBoth();
        // Unload restores the max step, so a later load tries the files again.
        m.Unload(0);
        EXPECT_EQ(m.GetMaxStep(), 1);
        m.LoadToStep(1);
        EXPECT_EQ(m.GetStep(), 1) << "the files are there now";
        m.Unload(0);
        // Removing the files makes the next case start without them.
        std::filesystem::remove_all(dir / "Vudur");
    }
}

TEST_F(LightingMaterialTest, DrawsThroughItsShadersWithTheTransformAndAmbientConstants)
{
    writeBoth();
    FakeTexture* texture = loadedTexture("bark.tga");
    struct Case
    {
        const char* name;
        bool texture;
        bool lit;
        Vector3 diffuse;
        float a;
        DWORD factor;
        std::array<float, 4> pixel0;
    };
    // Argument 0 gives the factor's alpha: 1.0 becomes FF, and 3.0 clamps to FF. Diffuse (2, -1,
    // 0.5) clamps to red FF, green 00, blue 7F. The textured, lit case writes ambient to pixel c0
    // and leaves the preset factor; the unlit ones leave c0 at nine.
    const Case cases[] = {
        {"textured, opaque: ambient into pixel c0", true, true, {1, 1, 1}, 1.0f, 0xABCDEFu, row(0.25f, 0.5f, 0.75f, 0)},
        // Channels past 1 or below 0 saturate instead of wrapping into their neighbours.
        {"untextured, unlit", false, false, {2.0f, -1.0f, 0.5f}, 1.0f, 0xFFFF007Fu, row(9, 9, 9, 9)},
        {"untextured, unlit, factor above one", false, false, {0, 0, 0}, 3.0f, 0xFF000000u, row(9, 9, 9, 9)},
    };
    // World moves by (1, 2, 3), view scales by 2, and projection moves z by 5. In the row-vector
    // product the translation becomes (2, 4, 3 x 2 + 5 = 11), which the transposed rows 0 and 2
    // carry in their last column.
    D3DXMATRIX world;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMatrixTranslation(&world, 1, 2, 3);
    D3DXMatrixScaling(&view, 2, 2, 2);
    D3DXMatrixTranslation(&projection, 0, 0, 5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXLightingMaterial m;
        m.SetName("lit");
        if (c.texture)
            m.SetTexture(0, texture);
        m.SetAmbient({0.25f, 0.5f, 0.75f});
        m.SetDiffuse(c.diffuse);
        m.SetLighting(c.lit);
        m.LoadToStep(1);
        ASSERT_EQ(m.GetStep(), 1);
        setTransform(D3DTS_WORLD, world);
        setTransform(D3DTS_VIEW, view);
        setTransform(D3DTS_PROJECTION, projection);
        // The preset factor and pixel c0 show which of them Render writes.
        renderer->SetRenderState(D3DRS_TEXTUREFACTOR, 0xABCDEF);
        const float nine[4] = {9, 9, 9, 9};
        renderer->GetDevice()->SetPixelShaderConstant(0, nine, 1);
        DrawCounter geometry;
        RenderItem item;
        item.geometry = &geometry;
        item.arguments.resize(1);
        item.arguments.at(0) = c.a;
        m.Render(item);
        EXPECT_EQ(geometry.draws, 1);
        EXPECT_EQ(vertexShader(), m.GetVertexShader());
        EXPECT_EQ(pixelShader(), m.GetPixelShader());
        // Transpose of world x view x projection: row 0 is (2, 0, 0, 2 x 1).
        EXPECT_EQ(vertexConstant(0), row(2, 0, 0, 2));
        EXPECT_EQ(vertexConstant(2), row(0, 0, 2, 11));
        EXPECT_EQ(vertexConstant(4), row(1, 1, 1, 0.5f));
        EXPECT_EQ(pixelConstant(0), c.pixel0);
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_NONE});
        EXPECT_EQ(renderState(D3DRS_ALPHATESTENABLE), 1u);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);
        EXPECT_EQ(renderer->GetTexture(0), c.texture ? texture : nullptr);
        // Unloaded and unbound so the next case starts with an empty stage 0.
        m.Unload(0);
        renderer->SetTexture(0, nullptr);
        renderer->ApplyTextures();
    }
}

// The class name a stored node keeps for this material ("lighting  standart", two blanks) is not
// the kind that creates it: reading it back is reported and stops, rather than reading the
// material's record as something else.
TEST_F(LightingMaterialTest, AStoredNodeWhoseMaterialNoKindCreatesIsReportedAndStops)
{
    using Brastel::Common::CommonBufferizer;
    using Brastel::Common::Persistor;
    // The kind is registered under a single blank, but the stored material carries its class name
    // with two, so no kind matches on reading back.
    resourcer->registerKind(resourceMaterial, "lighting standart", createDXLightingMaterial);
    DXLightingMaterial written;
    written.SetName("hmat");
    GeometryNode node;
    node.SetMaterial(&written);
    // 4096 bytes hold the stored node; Close reports how many were used, and only those are read
    // back.
    std::vector<unsigned char> block(4096);
    uint32_t used = 0;
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
    node.serialize(*out);
    out->Close(used);
    node.SetMaterial(nullptr);

    GeometryNode read;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->Open(Persistor::Read, block.data(), used);
    restest::PrintCapture::text().clear();
    // Reading throws a C string and logs both the class name and the material's own name.
    EXPECT_THROW(read.serialize(*in), const char*);
    EXPECT_NE(restest::PrintCapture::text().find("can't create material lighting  standart (hmat)"),
              std::string::npos)
        << restest::PrintCapture::text();
    // The node gets no material, and no resource named hmat is left registered.
    EXPECT_EQ(read.GetMaterial(), nullptr);
    EXPECT_FALSE(resourcer->hasResource(resourceMaterial, "hmat")) << "nothing half-made is kept";
}
} // namespace
