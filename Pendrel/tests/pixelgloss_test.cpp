// The per-pixel specular material: its flag word, the gloss lookup, the states and constants of
// its shader drawing and of the colour-shadow pass, and when the default drawing takes over.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Materials/DXDefMaterial_Shad.h"
#include "Pendrel/Include/Materials/PixelGlossMaterial.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"

#include <limits>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
using mattest::row;
namespace d3d = platform::d3d8;

namespace
{
class PixelSpecularTest : public mattest::ShaderFixture
{
protected:
    void writeAll()
    {
        // The flag is true for the two files later counted with GetShaderReferences(..., true).
        writeShaders({{PixelSpecularMaterial::shadowPixelFile, false},
                      {PixelSpecularMaterial::plainPixelFile, false},
                      {PixelSpecularMaterial::vertexFile, true},
                      {PixelSpecularMaterial::radiancePixelFile, false},
                      {PixelSpecularMaterial::radianceVertexFile, true}});
    }
    // Argument 0 holds the factor. With a shadow record the list grows to four, and slot 3 carries
    // the record pointer while slots 1 and 2 keep their defaults.
    RenderItem item(DrawCounter& geometry, float factor, const ShadowProjection* record = nullptr)
    {
        RenderItem it;
        it.geometry = &geometry;
        it.arguments.resize(record ? 4 : 1);
        it.arguments.at(0) = factor;
        if (record)
            it.arguments.at(3) = ArgumentValue(static_cast<const void*>(record));
        return it;
    }
    // Clears stages 0 to 5 and applies the change, so the renderer holds no stage pointing at this
    // test's textures.
    void forgetTextures()
    {
        for (DWORD s = 0; s < 6; ++s)
            renderer->SetTexture(s, nullptr);
        renderer->ApplyTextures();
    }
};

TEST_F(PixelSpecularTest, DrawsThroughItsShadersWithTheGlossLookupOfItsPower)
{
    writeAll();
    FakeTexture* base = loadedTexture("hull.tga");
    ASSERT_NE(renderer->GetFog(), nullptr);
    renderer->GetFog()->SetEnd(5000);
    PixelSpecularMaterial m;
    m.SetTexture(0, base);
    m.SetOpacity(0.5f);
    // A power of 37.9 selects gloss lookup 37, with the fraction dropped, while the lookup's
    // exponent keeps 37.9.
    m.SetSpecularPower(37.9f);
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    EXPECT_EQ(m.GetFlags(), 12u) << "whatever the opacity";
    EXPECT_FALSE(m.AcceptsProjectedLights());
    EXPECT_TRUE(m.HasShaderPath());
    EXPECT_TRUE(m.HasRadiance());

    DrawCounter geometry;
    RenderItem it = item(geometry, 0.8f);
    m.Render(it);
    EXPECT_EQ(geometry.draws, 1);
    PhongLookup* gloss = m.GetGlossLookup();
    ASSERT_NE(gloss, nullptr);
    EXPECT_EQ(gloss, renderer->GetGlossLookup(37));
    EXPECT_FLOAT_EQ(gloss->GetExponent(), 37.9f);
    EXPECT_EQ(gloss->GetStep(), 1);
    EXPECT_EQ(gloss->GetLevels(), 1u);
    // The base texture goes to stage 1 and the gloss lookup to stage 2. Stage 0 stays empty
    // without a shadow record.
    EXPECT_EQ(renderer->GetTexture(1), base);
    EXPECT_EQ(renderer->GetTexture(2), gloss);
    EXPECT_EQ(renderer->GetTexture(0), nullptr) << "no shadow record";
    EXPECT_EQ(vertexShader(), m.GetVertexShader());
    EXPECT_EQ(pixelShader(), 0u) << "put back after the draw";
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CW});
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 1u);
    EXPECT_EQ(stageState(0, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP});
    EXPECT_EQ(stageState(2, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT3});

    EXPECT_EQ(vertexConstant(4), row(0, 0, 0.5f, 1));
    EXPECT_EQ(vertexConstant(13), row(0, 1, 0, 0)) << "light from above without a sun";
    EXPECT_EQ(vertexConstant(31), row(0, 1, 0, 0)) << "the basis row of the light direction";
    EXPECT_EQ(vertexConstant(39), row(0, -1, 0, 0.2f));
    // The w of 0.5 matches the opacity set above.
    EXPECT_EQ(vertexConstant(40), row(1, 1, 1, 0.5f));
    const std::array<float, 4> fog = vertexConstant(80);
    EXPECT_EQ(fog[0], 0.001f);
    EXPECT_EQ(fog[3], 0.0f) << "a fog ending at 5000 would divide by zero";
    // The w of 0.8 is the factor the item carried in argument 0.
    EXPECT_EQ(pixelConstant(0), row(0.1f, 0.1f, 0.1f, 0.8f));
    // The unrounded power 37.9 reaches the pixel shader, not the lookup index 37.
    EXPECT_EQ(pixelConstant(2), row(1, 1, 1, 37.9f));
    forgetTextures();
}

TEST_F(PixelSpecularTest, TheDefaultDrawingTakesWhatTheShadersCannot)
{
    struct Case
    {
        const char* name;
        bool files;
        bool lit;
        uint32_t fvf;
    };
    const Case cases[] = {
        {"lighting off", true, false, 0x112},
        {"no normals", true, true, D3DFVF_XYZ | D3DFVF_TEX1},
        {"no texture coordinates", true, true, D3DFVF_XYZ | D3DFVF_NORMAL},
        {"shader files missing", false, true, 0x112},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The shader folder is removed before every case and rewritten only when the case has
        // files.
        std::filesystem::remove_all(dir / "Vudur");
        if (c.files)
            writeAll();
        PixelSpecularMaterial m;
        m.SetLighting(c.lit);
        // Clears the captured text, so only this load's messages are searched.
        restest::PrintCapture::text().clear();
        m.LoadToStep(1);
        ASSERT_EQ(m.GetStep(), 1);
        // The shader path depends only on the files. Lighting off or a vertex format lacking
        // normals or coordinates still leaves it true, and the default drawing is chosen at
        // Render.
        EXPECT_EQ(m.HasShaderPath(), c.files);
        EXPECT_EQ(restest::PrintCapture::text().find("PixelSpecular: failed to create vertex shader") !=
                      std::string::npos,
                  !c.files);
        DrawCounter geometry(c.fvf);
        RenderItem it = item(geometry, 1.0f);
        m.Render(it);
        EXPECT_EQ(geometry.draws, 1);
        // The vertex shader is set to the geometry's vertex format.
        EXPECT_EQ(vertexShader(), c.fvf) << "the fixed pipeline, never handle 0";
    }
}

TEST_F(PixelSpecularTest, ColourShadowPassTapsTheMapAroundEachTexel)
{
    writeAll();
    FakeTexture* base = loadedTexture("hull.tga");
    new FakeTexture("clrTexShadowMap");
    ShadowProjection record;
    D3DXMatrixIdentity(reinterpret_cast<D3DXMATRIX*>(&record.first));
    D3DXMatrixIdentity(reinterpret_cast<D3DXMATRIX*>(&record.second));
    record.colour = 1;
    record.size = 512;
    struct Case
    {
        const char* name;
        bool texture;
        uint32_t fvf;
        int draws;
        bool pass;
    };
    const Case cases[] = {
        {"textured", true, 0x112, 1, true},
        {"no base texture: not drawn at all", false, 0x112, 0, true},
        {"diffuse colours: the default drawing", true, 0x152, 1, false},
    };
    // t is 1/1024, exactly representable as a float, so EXPECT_EQ compares it exactly. It equals
    // 0.5 / 512 with record.size set to 512.
    const float t = 0.0009765625f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PixelSpecularMaterial m;
        if (c.texture)
            m.SetTexture(0, base);
        m.LoadToStep(1);
        DrawCounter geometry(c.fvf);
        RenderItem it = item(geometry, 0.75f, &record);
        d3d::clearJournal();
        m.Render(it);
        EXPECT_EQ(geometry.draws, c.draws);
        // A case drawn by the default drawing is checked only for the vertex format it leaves set.
        if (!c.pass)
        {
            EXPECT_EQ(vertexShader(), c.fvf);
            continue;
        }
        // With no base texture nothing draws, but the constants below are still checked, so the
        // pass sets them either way.
        if (c.draws)
        {
            EXPECT_EQ(vertexShader(), 0x112u) << "put back after the draw";
        }
        // Row 0 of each transposed tap holds the shifted x translation in w, row 1 the y one.
        EXPECT_EQ(vertexConstant(15)[3], -t);
        EXPECT_EQ(vertexConstant(16)[3], -t);
        EXPECT_EQ(vertexConstant(19)[3], t);
        EXPECT_EQ(vertexConstant(20)[3], -t);
        EXPECT_EQ(vertexConstant(23)[3], t);
        EXPECT_EQ(vertexConstant(24)[3], t);
        EXPECT_EQ(vertexConstant(4), row(2000, 0, 0.5f, 1));
        EXPECT_EQ(vertexConstant(33), row(0, 0, 0, 1));
        EXPECT_EQ(vertexConstant(39), row(0, -1, 0, 0.1f));
        EXPECT_FLOAT_EQ(pixelConstant(0)[0], 0.16f);
        EXPECT_EQ(pixelConstant(0)[3], 0.75f);
        EXPECT_EQ(pixelConstant(3), row(1, 1, 1, 1));
        // After the pass every stage is empty and uses two-coordinate texture transforms.
        for (DWORD s = 0; s < 6; ++s)
        {
            EXPECT_EQ(renderer->GetTexture(s), nullptr) << "stage " << s;
            EXPECT_EQ(stageState(s, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT2}) << "stage " << s;
        }
    }
}

TEST_F(PixelSpecularTest, UnloadGivesEveryShaderBack)
{
    writeAll();
    {
        PixelSpecularMaterial m;
        m.LoadToStep(1);
        // One reference to the vertex shader after a load.
        EXPECT_EQ(renderer->GetShaderReferences(PixelSpecularMaterial::vertexFile, true), 1);
        m.SetDiffuse({1, 0, 0});
        // A setter drops the material back to step 0 and releases its shaders, as the count of 0
        // on the next line shows.
        EXPECT_EQ(m.GetStep(), 0) << "a setter unloads";
        EXPECT_EQ(renderer->GetShaderReferences(PixelSpecularMaterial::vertexFile, true), 0);
        m.LoadToStep(1);
    }
    // After the scope ends, the pixel and radiance shaders all have no references left.
    for (const char* file : {PixelSpecularMaterial::shadowPixelFile, PixelSpecularMaterial::plainPixelFile,
                             PixelSpecularMaterial::radiancePixelFile})
        EXPECT_EQ(renderer->GetShaderReferences(file, false), 0) << file;
    EXPECT_EQ(renderer->GetShaderReferences(PixelSpecularMaterial::radianceVertexFile, true), 0)
        << "the destructor unloads";
}
} // namespace

// A power past the 256 gloss lookups (or not a number) draws without one; a fraction below the next
// index takes that index.
TEST_F(PixelSpecularTest, APowerOutsideTheGlossLookupsDrawsWithoutOne)
{
    writeAll();
    FakeTexture* base = loadedTexture("hull.tga");
    struct Case
    {
        float power;
        // The lookup index drops the fraction toward zero: 12.9 takes 12, 255.99 takes 255 and
        // −0.5 takes 0. A value of −1 or below, 256 or above, an infinity or NaN takes none.
        int index; // -1: none
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), -1},
                 {std::numeric_limits<float>::infinity(), -1},
                 {-std::numeric_limits<float>::infinity(), -1},
                 {1e10f, -1},
                 {-1e10f, -1},
                 {256.0f, -1},
                 {-1.0f, -1},
                 {-3.5f, -1},
                 {255.99f, 255},
                 {12.9f, 12},
                 {-0.5f, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.power);
        PixelSpecularMaterial m;
        m.SetTexture(0, base);
        m.SetSpecularPower(c.power);
        m.LoadToStep(1);
        ASSERT_EQ(m.GetStep(), 1);
        DrawCounter geometry;
        RenderItem it = item(geometry, 0.8f);
        m.Render(it);
        // A material without a lookup still draws once.
        EXPECT_EQ(geometry.draws, 1);
        if (c.index < 0)
            EXPECT_EQ(m.GetGlossLookup(), nullptr);
        else
            EXPECT_EQ(m.GetGlossLookup(), renderer->GetGlossLookup(c.index));
        forgetTextures();
    }
}
