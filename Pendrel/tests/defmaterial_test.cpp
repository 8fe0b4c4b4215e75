// The default material: blend flags from the description, loading on the fog maps, and the
// states of its texture-factor and fog-map paths.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/DXDefMaterial.h"
#include "Pendrel/Include/Renderer/VolumeEffect.h"
#include "platform/d3dx/d3dx8math.h"

#include <cmath>
#include <limits>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;

namespace
{
// Tests on this fixture call fogMaps() when the material is meant to load; the flags test uses no
// fixture and expects the material to stay at step 0 after LoadToStep.
class DefMaterialTest : public mattest::RendererFixture
{
protected:
    // The fog maps belong to the manager once registered.
    void fogMaps()
    {
        // The pointers are not kept; the three-argument test later finds stage 0 bound to the
        // texture named FogMap.
        new FakeTexture("FogMap");
        new FakeTexture("FogMap2");
    }
};

// The fog-map matrix is put back after the draw: read it while drawing.
class FogMatrixProbe : public mattest::StillGeometry
{
public:
    FogMatrixProbe() : StillGeometry(0x112) {}
    const std::string& GetClassName() const override
    {
        static const std::string name = "FogMatrixProbe";
        return name;
    }
    void Draw(const RenderItem&) override
    {
        ++draws;
        // Reads the texture-0 transform inside Draw, while the material's fog-map matrix is still
        // set; each test compares seen entry by entry.
        renderer->GetDevice()->GetTransform(D3DTS_TEXTURE0, &seen);
    }
    D3DMATRIX seen{};
    int draws = 0;
};

// Rows that differ in one input show the rule: an unlit material at opacity 1 gives 4|8 (12), at
// 0.5 it gives 1|2|32 (35); the lit opaque material with the DOT.BMP texture gives 8|16 (24), and
// with an alpha texture it gives 31, as half opacity does.
TEST(DefMaterialFlagsTest, FlagsFollowOpacityLightingAndDecalTextures)
{
    struct Case
    {
        const char* name;
        float opacity;
        bool lighting;
        const char* texture;
        bool alpha;
        uint32_t flags;
    };
    const Case cases[] = {
        {"half opaque, lit", 0.5f, true, nullptr, false, 1 | 2 | 4 | 8 | 16},
        {"half opaque, unlit", 0.5f, false, nullptr, false, 1 | 2 | 32},
        {"opaque, unlit", 1.0f, false, nullptr, false, 4 | 8},
        {"decal in capitals", 1.0f, true, "DOT.BMP", false, 8 | 16},
        {"alpha texture, lit", 1.0f, true, "bark.tga", true, 1 | 2 | 4 | 8 | 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DXDefMaterial m;
        // The texture is made for every case so its alpha setting exists, but it is bound to stage
        // 0 only when the case names a file.
        FakeTexture t("", c.alpha);
        if (c.texture)
        {
            t.SetName(c.texture);
            m.SetTexture(0, &t);
        }
        m.SetOpacity(c.opacity);
        m.SetLighting(c.lighting);
        // The flags are checked after a load attempt that leaves step 0, so they must not depend
        // on the load succeeding.
        m.LoadToStep(1);
        EXPECT_EQ(m.GetFlags(), c.flags);
        EXPECT_EQ(m.AcceptsProjectedLights(), c.lighting);
        EXPECT_EQ(m.GetStep(), 0) << "no fog maps, no load";
    }
}

TEST_F(DefMaterialTest, LoadsWithTheFogMapsAndSettersUnload)
{
    fogMaps();
    DXDefMaterial m;
    m.LoadToStep(1);
    EXPECT_EQ(m.GetStep(), 1);
    // An emissive change keeps step 1; the plain material's emissive is still 0 until the next
    // load.
    m.SetEmissive({1, 0, 0});
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_EQ(m.GetPlainMaterial().Emissive.r, 0.0f) << "emissive waits for the next load";
    // A diffuse change drops the material to step 0, unlike the emissive change above.
    m.SetDiffuse({0.5f, 0.25f, 1});
    EXPECT_EQ(m.GetStep(), 0);
    m.LoadToStep(1);
    EXPECT_EQ(m.GetPlainMaterial().Diffuse.g, 0.25f);
    // The textured variant keeps a diffuse green of 1 whatever diffuse colour is set.
    EXPECT_EQ(m.GetTexturedMaterial().Diffuse.g, 1.0f);
    EXPECT_EQ(m.GetParameterMask(), 183u);
}

TEST_F(DefMaterialTest, TextureFactorCarriesOpacityAndColourWithoutFog)
{
    fogMaps();
    DXDefMaterial m;
    m.SetDiffuse({1.0f, 0.5f, 0.0f});
    m.SetOpacity(0.5f);
    m.SetSpecularPower(1.0f);
    m.LoadToStep(1);
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    // Two arguments take the texture-factor path; argument 0 multiplies the opacity.
    item.arguments.resize(2);
    item.arguments.at(0) = 0.5f;
    m.Render(item);
    ASSERT_EQ(geometry.draws, 1);
    // alpha trunc(0.5 x 0.5 x 255) = 63, colour 255, 127, 0.
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x3FFF7F00u);
    EXPECT_EQ(stageState(0, D3DTSS_COLORARG1), DWORD{D3DTA_TFACTOR});
    // At opacity 0.5, z-writes are off and z-bias is 2; a specular power of 1 still leaves
    // specular off.
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), 0u);
    EXPECT_EQ(renderState(D3DRS_ZBIAS), 2u);
    EXPECT_EQ(renderState(D3DRS_SPECULARENABLE), 0u);
}

TEST_F(DefMaterialTest, ThreeArgumentsBindTheFogMapAboveTheFogLevel)
{
    fogMaps();
    DXDefMaterial m;
    m.LoadToStep(1);
    ViewParams view;
    // The camera sits at height 100, above the fog level, so the six-argument item draws with the
    // fog map.
    view.frame = Matrix4(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, 100, 0));
    renderer->SetViewParams(view);
    DrawCounter geometry;
    RenderItem item;
    item.geometry = &geometry;
    item.arguments.resize(6);
    item.arguments.at(5) = 2.7f;
    m.Render(item);
    ASSERT_EQ(geometry.draws, 1);
    EXPECT_EQ(renderState(D3DRS_ZWRITEENABLE), 1u);
    // The draw changes this stage state and the material restores it afterwards, so reading it
    // after Render gives 0.
    EXPECT_EQ(stageState(0, D3DTSS_TEXCOORDINDEX), 0u) << "put back after the draw";
    EXPECT_EQ(renderer->GetTexture(0)->GetName(), "FogMap");
}

// The fog map's v grows with the drop below the eye: the world's down direction is taken along
// the camera's right, up and forward axes of a frame turned about every axis.
TEST_F(DefMaterialTest, FogMapCoordinatesFollowTheDownDirectionOfARotatedCamera)
{
    fogMaps();
    DXDefMaterial m;
    m.LoadToStep(1);
    D3DXMATRIX turn;
    const D3DXVECTOR3 axis(0.36f, 0.48f, 0.8f);
    D3DXMatrixRotationAxis(&turn, &axis, 0.9f);
    const Vector3 forward(turn._11, turn._12, turn._13);
    const Vector3 up(turn._21, turn._22, turn._23);
    const Vector3 right(turn._31, turn._32, turn._33);
    ViewParams view;
    view.frame = Matrix4(forward, up, right, Vector3(30, 120, -40));
    view.reserved = Vector3(0, 15, 0);
    renderer->SetViewParams(view);
    ASSERT_NE(renderer->GetFog(), nullptr);
    renderer->GetFog()->SetParams(0.5f, 40.0f, 3.0f);
    // h is view.reserved's y of 15 plus the camera's y of 120, less the fog's second parameter of
    // 40: 95. Each expected v entry is 0.25 × down component / 95.
    const float h = 15 + 120 - 40;
    const Vector3 down(0, -1, 0);
    const float along[3] = {down.dot(right), down.dot(up), down.dot(forward)};
    // If right and forward were swapped, or an axis dropped, some expected v entry would change.
    for (float component : along) ASSERT_GT(std::fabs(component), 0.05f) << "every axis leans";
    ASSERT_GT(std::fabs(along[0] - along[2]), 0.05f);

    FogMatrixProbe geometry;
    RenderItem item;
    item.geometry = &geometry;
    item.arguments.resize(6);
    // Argument 5 of 20000 gives 20000 / 10000 = 2, the value expected at row 2, column 0.
    item.arguments.at(5) = 20000.0f;
    m.Render(item);
    ASSERT_EQ(geometry.draws, 1);
    const float expected[4][4] = {{0, 0.25f * along[0] / h, 0, 0},
                                  {0, 0.25f * along[1] / h, 0, 0},
                                  {2, 0.25f * along[2] / h, 0, 0},
                                  {0, -0.25f, 0, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(geometry.seen.m[r][c], expected[r][c], 1e-7f) << r << ", " << c;
}

// Argument 5 (a distance from the file) is truncated: saturated beyond the int range, 0 for NaN.
TEST_F(DefMaterialTest, FogDistanceArgumentIsTruncatedAndSaturated)
{
    fogMaps();
    DXDefMaterial m;
    m.LoadToStep(1);
    ViewParams view;
    view.frame = Matrix4(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, 100, 0));
    renderer->SetViewParams(view);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float argument;
        float k;
    };
    // k is the truncated argument / 10000. For 2.7 that is 2 / 10000, for −3.9 it is −3 / 10000
    // (toward zero), and infinity and 1e30 both give 2147483647 / 10000.
    const Case cases[] = {
        {2.7f, 2.0f / 10000.0f},
        {-3.9f, -3.0f / 10000.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {inf, 2147483647.0f / 10000.0f},
        {1e30f, 2147483647.0f / 10000.0f},
        {-inf, -2147483648.0f / 10000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        FogMatrixProbe geometry;
        RenderItem item;
        item.geometry = &geometry;
        item.arguments.resize(6);
        item.arguments.at(5) = c.argument;
        m.Render(item);
        ASSERT_EQ(geometry.draws, 1);
        EXPECT_FLOAT_EQ(geometry.seen._31, c.k);
    }
}
} // namespace

TEST_F(DefMaterialTest, OpacityFactorOutsideZeroToOneSaturatesTheAlphaByte)
{
    fogMaps();
    struct Case
    {
        float factor;
        DWORD alpha;
    };
    // Alpha is factor × opacity 1 × 255, held to 0–255. 0.5 gives 127.5, truncated to 0x7F; 1.01
    // gives 257.55, held to 0xFF.
    const Case cases[] = {
        {1.01f, 0xFF}, {4.0f, 0xFF}, {std::numeric_limits<float>::infinity(), 0xFF},
        {-1.0f, 0x00}, {std::numeric_limits<float>::quiet_NaN(), 0x00}, {0.5f, 0x7F},
    };
    DXDefMaterial m;
    m.SetDiffuse({1.0f, 0.5f, 0.0f});
    m.SetOpacity(1.0f);
    m.LoadToStep(1);
    DrawCounter geometry;
    // One material and one geometry serve every case, so each Render must set the texture factor
    // again, not keep the last case's.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        RenderItem item;
        item.geometry = &geometry;
        item.arguments.resize(2);
        item.arguments.at(0) = c.factor;
        m.Render(item);
        // The colour bytes stay 0xFF7F00 from the diffuse (1, 0.5, 0); only the alpha byte varies.
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.alpha << 24 | 0xFF7F00u);
    }
}
