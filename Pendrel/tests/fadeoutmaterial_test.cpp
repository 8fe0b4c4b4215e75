// The cable material: the fade-out shader's constants, and the fixed-pipeline fallback when the
// shader cannot be made.
#include "ShaderMaterialSupport.h"

#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Materials/DXFadeOutMaterial.h"

using namespace Graphics;
using mattest::DrawCounter;
using mattest::row;
namespace d3d = platform::d3d8;

namespace
{
// Fixture that renders a material over a counting geometry with an XYZ format and reads back the
// shader constants and states it set.
class FadeOutMaterialTest : public mattest::ShaderFixture
{
protected:
    void draw(DXFadeOutMaterial& m, std::initializer_list<float> arguments)
    {
        RenderItem item;
        item.geometry = &geometry;
        // The arguments are copied in order into a list sized to match, so an empty list gives no
        // arguments.
        item.arguments.resize(static_cast<int>(arguments.size()));
        int i = 0;
        for (float a : arguments)
            item.arguments.at(i++) = a;
        m.Render(item);
    }
    DrawCounter geometry{D3DFVF_XYZ};
};

// Constant 12 holds near and 1/(far - near): 50 and 500 give 1/450. With fewer than three
// arguments, near 200 and far 1000 apply. Constant 10 is the sun's diffuse times the material's:
// (0.5·0.5, 1·0.5, 0.25·1).
TEST_F(FadeOutMaterialTest, ShaderTakesNearAndRangeFromTheArgumentsAndTheSunTimesDiffuseAsColour)
{
    struct Case
    {
        const char* name;
        std::initializer_list<float> arguments;
        std::array<float, 4> fade;
    };
    const Case cases[] = {
        {"near 50, far 500", {0.5f, 50, 500}, row(50, 1.0f / 450, 0, 0)},
        {"two arguments: near 200, far 1000", {0.5f, 50}, row(200, 1.0f / 800, 0, 0)},
        // An empty range would divide by zero.
        {"near equals far", {0.5f, 100, 100}, row(100, 0, 0, 0)},
    };
    DXLight sun;
    sun.SetDiffuse({0.5f, 1.0f, 0.25f});
    renderer->SetSun(&sun);
    DXFadeOutMaterial m;
    EXPECT_EQ(m.GetFlags(), 3u);
    m.SetDiffuse({0.5f, 0.5f, 1.0f});
    m.LoadToStep(1);
    ASSERT_NE(m.GetShader(), 0u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        draw(m, c.arguments);
        EXPECT_EQ(vertexConstant(12), c.fade);
        EXPECT_EQ(vertexConstant(10), row(0.25f, 0.5f, 0.25f, 1));
        EXPECT_EQ(vertexConstant(4), row(0, 0, 0.5f, 1));
        EXPECT_EQ(vertexShader(), m.GetShader());
        EXPECT_EQ(pixelShader(), 0u);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(renderState(D3DRS_SRCBLEND), DWORD{D3DBLEND_SRCALPHA});
        EXPECT_EQ(renderState(D3DRS_DESTBLEND), DWORD{D3DBLEND_INVSRCALPHA});
    }
    renderer->SetSun(nullptr);
    draw(m, {});
    EXPECT_EQ(vertexConstant(10), row(0.5f, 0.5f, 1, 1)) << "white light without a sun";
    // Three cases plus the sunless draw make four draws.
    EXPECT_EQ(geometry.draws, 4);
}

// When the vertex shader cannot be made, the material still loads and blends through the texture
// factor. The factor's alpha is argument 0, and it is 0 with no arguments.
TEST_F(FadeOutMaterialTest, WithoutTheShaderTheFixedPipelineBlendsWithArgumentZero)
{
    d3d::failNextCall("CreateVertexShader");
    DXFadeOutMaterial m;
    m.SetDiffuse({2.0f, 0.5f, -1.0f});
    m.LoadToStep(1);
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_EQ(m.GetShader(), 0u);
    EXPECT_NE(restest::PrintCapture::text().find(
                  "DXFadeOutMaterial: failed to create Vertex Shader, resorting to fixed pipeline"),
              std::string::npos);
    struct Case
    {
        const char* name;
        std::initializer_list<float> arguments;
        DWORD factor;
    };
    // Channels saturate: red 2 is 255 and blue -1 is 0, not wrapped.
    const Case cases[] = {{"no arguments: fully transparent", {}, 0x00FF7F00u},
                          {"argument 0 = 0.5", {0.5f}, 0x7FFF7F00u}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        draw(m, c.arguments);
        // Green 0.5 gives 0x7F and alpha 0.5 gives 0x7F.
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
        EXPECT_EQ(stageState(0, D3DTSS_COLORARG1), DWORD{D3DTA_TFACTOR});
        EXPECT_EQ(stageState(1, D3DTSS_COLOROP), DWORD{D3DTOP_DISABLE});
        // In the fixed pipeline the geometry's FVF is set as the vertex shader.
        EXPECT_EQ(vertexShader(), DWORD{D3DFVF_XYZ});
    }
    EXPECT_EQ(geometry.draws, 2);
}

// A setter drops the material to step 0 and releases its reference to the shared shader. Each
// loaded material holds one reference until it unloads or is destroyed.
TEST_F(FadeOutMaterialTest, ASetterUnloadsAndGivesTheSharedShaderBack)
{
    DXFadeOutMaterial m;
    m.LoadToStep(1);
    EXPECT_EQ(renderer->GetShaderReferences(DXFadeOutMaterial::shaderName, true), 1);
    m.SetOpacity(0.5f);
    EXPECT_EQ(m.GetStep(), 0);
    EXPECT_EQ(renderer->GetShaderReferences(DXFadeOutMaterial::shaderName, true), 0);
    draw(m, {0.5f});
    EXPECT_EQ(geometry.draws, 0) << "nothing while unloaded";
    m.LoadToStep(1);
    EXPECT_EQ(m.GetD3DMaterial().Diffuse.a, 0.5f);
    {
        DXFadeOutMaterial other;
        other.LoadToStep(1);
        EXPECT_EQ(renderer->GetShaderReferences(DXFadeOutMaterial::shaderName, true), 2);
    }
    EXPECT_EQ(renderer->GetShaderReferences(DXFadeOutMaterial::shaderName, true), 1) << "the destructor unloads";
}
} // namespace
