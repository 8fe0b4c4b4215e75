// The instrument-symbol and display materials: per-item switches, stencil tables, tints, shader
// constants, paths and textures, read back from the device and its journal.
#include "MaterialTestSupport.h"

#include "Pendrel/Include/Materials/CanopyGlass.h"
#include "Pendrel/Include/Materials/DX_MFDMaterial.h"
#include "Pendrel/Include/Materials/IlsMaterial.h"
#include "common/include/Serializer/Bufferizer.h"
#include "platform/win32/comptr.h"
#include "tools/testing/TempDir.h"

#include <array>
#include <cmath>
#include <map>
#include <vector>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
namespace d3d = platform::d3d8;

namespace
{
// Remembers the device's states and pixel shader at each draw.
class StateProbe : public DrawCounter
{
public:
    // The vertex format goes to DrawCounter unchanged; every probe in this file keeps the default.
    explicit StateProbe(uint32_t fvf = 0x112) : DrawCounter(fvf) {}
    void Draw(const RenderItem& item) override
    {
        // The count is taken first so draws and snapshots stay in step. The snapshot is taken
        // inside the draw because materials put some states back after it, as the colour-write
        // checks show.
        DrawCounter::Draw(item);
        IDirect3DDevice8* device = renderer->GetDevice();
        // Render states are keyed by their own D3D8 values, stage colour operations at 1000 plus
        // the stage, and the pixel shader handle at 2000. D3D8 render state values stay below
        // 1000, so the ranges do not collide.
        std::map<int, DWORD> seen;
        for (D3DRENDERSTATETYPE s : {D3DRS_COLORWRITEENABLE, D3DRS_CULLMODE, D3DRS_ZENABLE, D3DRS_LIGHTING})
            device->GetRenderState(s, &seen[s]);
        for (DWORD stage = 0; stage < 3; ++stage)
            device->GetTextureStageState(stage, D3DTSS_COLOROP, &seen[1000 + stage]);
        // D3D8 reports the bound pixel shader as a DWORD handle; the tests read 0 here as no
        // shader bound.
        device->GetPixelShader(&seen[2000]);
        // There is one map per draw, kept in draw order, so tests use states[n] for the n-th draw
        // or back() for the latest.
        states.push_back(seen);
    }
    std::vector<std::map<int, DWORD>> states;
};

// An item with `values` as its arguments.
RenderItem itemWith(Geometry* geometry, const std::vector<float>& values)
{
    // Only geometry and arguments are filled; the material and the other fields keep their
    // defaults, and geometry may be null until a test sets it.
    RenderItem item;
    item.geometry = geometry;
    // The vector is sized before filling so at() can write each slot; an empty list leaves the
    // item with no arguments at all.
    item.arguments.resize(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) item.arguments.at(static_cast<int>(i)) = values[i];
    return item;
}

// Serializes r into a fresh bufferizer built without bytes, then copies the result out so the
// bytes outlive the bufferizer its ComPtr gives up at return.
std::string store(Resource& r)
{
    platform::ComPtr<Brastel::Common::Bufferizer> out(new Brastel::Common::Bufferizer);
    r.serialize(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    // Built from a pointer and a size, so zero bytes inside the stream are kept.
    return std::string(static_cast<const char*>(bytes), size);
}

// The same serialize call reads here because the bufferizer is built over existing bytes; the
// round-trip test depends on this pairing with store().
void restore(Resource& r, const std::string& bytes)
{
    platform::ComPtr<Brastel::Common::Bufferizer> in(
        new Brastel::Common::Bufferizer(bytes.data(), static_cast<uint32_t>(bytes.size())));
    r.serialize(*in);
}

// Adds a direct readback of pixel shader constants to the shared renderer fixture.
class InstrumentMaterialTest : public mattest::RendererFixture
{
protected:
    // Reads one four-float register straight from the device; the array starts zeroed, so a read
    // that writes nothing shows zeros.
    std::array<float, 4> pixelConstant(DWORD reg)
    {
        std::array<float, 4> v{};
        renderer->GetDevice()->GetPixelShaderConstant(reg, v.data(), 1);
        return v;
    }
};

// Ten arguments switch nothing. With eleven, argument 1 sets depth, 2 the stencil mode (cut to a
// whole number, so 2.9 acts as 2), 3 the reference, 5 the mip filter and 10 the additive blend.
TEST_F(InstrumentMaterialTest, IlsSwitchesNeedElevenArgumentsAndStencilModesFollowTheTable)
{
    // The stencil checks mean nothing on a surface without stencil bits, so the test stops there.
    ASSERT_GT(renderer->GetStencilBits(), 0u);
    struct Case
    {
        const char* name;
        std::vector<float> arguments;
        // A case with stencil 0 never has func, pass, writeMask or ref compared (see the if
        // below), so their zeros are not checked.
        DWORD zenable, stencil, func, pass, writeMask, ref, mip, destBlend;
    };
    const std::vector<float> ten(10, 1.0f);
    // Every other slot stays 0, so only the named switches vary between cases.
    auto eleven = [](float depth, float mode, float ref, float mip, float additive) {
        return std::vector<float>{0, depth, mode, ref, 0, mip, 0, 0, 0, 0, additive};
    };
    const DWORD all = 0xFFFFFFFF;
    // An unknown mode (7, or the huge one) still enables the stencil, with ALWAYS, KEEP and a zero
    // write mask. A huge reference saturates to 0x7FFFFFFF, the largest positive 32-bit int. A NaN
    // mode turns the stencil off altogether.
    const Case cases[] = {
        {"ten arguments switch nothing", ten, 0, 0, 0, 0, 0, 0, D3DTEXF_NONE, D3DBLEND_INVSRCALPHA},
        {"mode 1", eleven(1, 1, 3, 1, 0), 1, 1, D3DCMP_EQUAL, D3DSTENCILOP_KEEP, 0, 3, D3DTEXF_LINEAR,
         D3DBLEND_INVSRCALPHA},
        {"mode 2", eleven(0, 2.9f, 5, 0, 1), 0, 1, D3DCMP_ALWAYS, D3DSTENCILOP_REPLACE, all, 5, D3DTEXF_NONE,
         D3DBLEND_ONE},
        {"mode 4", eleven(0, 4, 1, 0, 0), 0, 1, D3DCMP_EQUAL, D3DSTENCILOP_INCRSAT, all, 1, D3DTEXF_NONE,
         D3DBLEND_INVSRCALPHA},
        {"mode 6", eleven(0, 6, 1, 0, 0), 0, 1, D3DCMP_EQUAL, D3DSTENCILOP_DECRSAT, all, 1, D3DTEXF_NONE,
         D3DBLEND_INVSRCALPHA},
        {"mode 7 is not in the table", eleven(0, 7, 2, 0, 0), 0, 1, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, 0, 2,
         D3DTEXF_NONE, D3DBLEND_INVSRCALPHA},
        {"mode 10", eleven(0, 10, 2, 0, 0), 0, 1, D3DCMP_GREATEREQUAL, D3DSTENCILOP_KEEP, 0, 2, D3DTEXF_NONE,
         D3DBLEND_INVSRCALPHA},
        {"mode 11", eleven(0, 11, 2, 0, 0), 0, 1, D3DCMP_ALWAYS, D3DSTENCILOP_INVERT, all, 2, D3DTEXF_NONE,
         D3DBLEND_INVSRCALPHA},
        // Arguments may come from files: out-of-range values saturate instead of overflowing.
        {"huge mode and reference", eleven(0, 1e20f, 1e20f, 0, 0), 0, 1, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, 0,
         0x7FFFFFFF, D3DTEXF_NONE, D3DBLEND_INVSRCALPHA},
        {"NaN mode is no mode", eleven(0, std::nanf(""), 1, 0, 0), 0, 0, 0, 0, 0, 0, D3DTEXF_NONE,
         D3DBLEND_INVSRCALPHA},
    };
    // One material serves every case, so each case must overwrite what the one before left.
    IlsMaterial m;
    // Diffuse (1, 0.5, 0) gives the factor 0xFFFF7F00 checked below: alpha FF, red FF, green 0.5 x
    // 255 = 127.5 cut to 7F, blue 00.
    m.SetDiffuse({1.0f, 0.5f, 0.0f});
    StateProbe geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from states the material must overwrite.
        for (D3DRENDERSTATETYPE s : {D3DRS_ZENABLE, D3DRS_STENCILENABLE, D3DRS_STENCILFUNC, D3DRS_STENCILPASS,
                                     D3DRS_STENCILWRITEMASK, D3DRS_STENCILREF})
            renderer->SetRenderState(s, 0);
        RenderItem item = itemWith(&geometry, c.arguments);
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_ZENABLE), c.zenable);
        EXPECT_EQ(renderState(D3DRS_STENCILENABLE), c.stencil);
        // Stencil details are compared only where the stencil is on; the read mask is then all
        // bits.
        if (c.stencil)
        {
            EXPECT_EQ(renderState(D3DRS_STENCILFUNC), c.func);
            EXPECT_EQ(renderState(D3DRS_STENCILPASS), c.pass);
            EXPECT_EQ(renderState(D3DRS_STENCILWRITEMASK), c.writeMask);
            EXPECT_EQ(renderState(D3DRS_STENCILREF), c.ref);
            EXPECT_EQ(renderState(D3DRS_STENCILMASK), all);
        }
        // A nonzero argument 5 gives a linear mip filter; zero, or no switches at all, gives none.
        EXPECT_EQ(stageState(0, D3DTSS_MIPFILTER), c.mip);
        // Argument 10 set to 1 switches the destination blend to ONE; every other case keeps
        // INVSRCALPHA.
        EXPECT_EQ(renderState(D3DRS_DESTBLEND), c.destBlend);
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0xFFFF7F00u) << "the description's colour";
    }
    // Every case draws once, even when nothing is switched or the mode is NaN, so the count equals
    // the number of cases.
    EXPECT_EQ(geometry.draws, static_cast<int>(std::size(cases)));
}

TEST_F(InstrumentMaterialTest, IlsColourChannelsAreClampedAndColourWritesComeBack)
{
    IlsMaterial m;
    m.SetOpacity(0.5f);
    StateProbe geometry;
    // Colour from the arguments, colour writes off: red above 1 must not spill into alpha.
    RenderItem item = itemWith(&geometry, {1, 0, 0, 0, 1, 0, 0, 2.0f, -1.0f, 0.5f, 0});
    // Arguments 7 to 9 are the colour (2.0, -1.0, 0.5). Red clamps to FF, green to 00 and blue
    // becomes 7F. Alpha 7F matches the opacity 0.5, so the factor is 0x7FFF007F.
    m.Render(item);
    EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), 0x7FFF007Fu);
    ASSERT_EQ(geometry.states.size(), 1u);
    // Colour writes are off during the draw and back at 15, all four channels, once it ends.
    EXPECT_EQ(geometry.states[0][D3DRS_COLORWRITEENABLE], 0u);
    EXPECT_EQ(renderState(D3DRS_COLORWRITEENABLE), 15u);
    EXPECT_EQ(geometry.states[0][D3DRS_LIGHTING], 0u);
    EXPECT_EQ(stageState(0, D3DTSS_COLOROP), DWORD{D3DTOP_SELECTARG2}) << "no texture: the factor alone";
    EXPECT_EQ(d3d::journalCount("SetVertexShader"), 2u) << "through the renderer and on the device";

    // An empty item has no geometry: Render returns without drawing, so the count stays at 1.
    m.Render(RenderItem{});
    EXPECT_EQ(geometry.draws, 1);
}

TEST_F(InstrumentMaterialTest, IlsFixedStatesOnlyForTheFirstOfARun)
{
    // Material a has a texture in slot 0 and b has none; items one and two share a, and item three
    // uses b.
    IlsMaterial a;
    IlsMaterial b;
    FakeTexture texture;
    a.SetTexture(0, &texture);
    // A null texture in slot 1 leaves the texture count at one.
    a.SetTexture(1, nullptr);
    EXPECT_EQ(a.GetMaterialTexture(0), &texture);
    EXPECT_EQ(a.GetMaterialTexture(1), nullptr);
    EXPECT_EQ(a.GetTextureCount(), 1);
    // The items are built without geometry; all three get the probe below, after the copies are
    // made.
    RenderItem first = itemWith(nullptr, {});
    RenderItem second = first;
    RenderItem third = first;
    first.material = second.material = &a;
    third.material = &b;
    RenderItem* items[] = {&first, &second, &third};
    // Each draw disturbs the cull mode; only an item that sets the fixed block puts it back.
    struct Disturb : StateProbe
    {
        // Disturbing after the snapshot means the next item sees CCW unless its material sets the
        // fixed states again.
        void Draw(const RenderItem& item) override
        {
            StateProbe::Draw(item);
            renderer->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        }
    } probe;
    for (RenderItem* i : items) i->geometry = &probe;
    // a's first item sets CULL_NONE. The second item has the same material, so it skips the fixed
    // block and sees CCW. b is a new material and sets NONE again. Stage 0's colour op is MODULATE
    // with a texture and SELECTARG2 without.
    renderer->DrawItems(items, 3);
    ASSERT_EQ(probe.states.size(), 3u);
    EXPECT_EQ(probe.states[0][D3DRS_CULLMODE], DWORD{D3DCULL_NONE});
    EXPECT_EQ(probe.states[1][D3DRS_CULLMODE], DWORD{D3DCULL_CCW}) << "same material again";
    EXPECT_EQ(probe.states[2][D3DRS_CULLMODE], DWORD{D3DCULL_NONE}) << "another material";
    EXPECT_EQ(probe.states[0][1000], DWORD{D3DTOP_MODULATE}) << "with a texture";
    EXPECT_EQ(probe.states[2][1000], DWORD{D3DTOP_SELECTARG2});
    EXPECT_EQ(d3d::journalCount("SetPixelShader"), 2u);

    // Item three's material b was the last one drawn. Without this reset its fixed states would be
    // skipped and it would see the CCW the previous draw left.
    renderer->SetRenderMode(0);
    // Cleared so that at(0) is the draw below.
    probe.states.clear();
    RenderItem* again[] = {&third};
    renderer->DrawItems(again, 1);
    EXPECT_EQ(probe.states.at(0)[D3DRS_CULLMODE], DWORD{D3DCULL_NONE}) << "a new render mode forgets the last";
}

// Read back into fresh materials, both kinds point at the very same texture objects they stored; a
// slot never set reads back null.
TEST_F(InstrumentMaterialTest, TexturesSurviveStoringAndReadingBack)
{
    auto* symbols = new FakeTexture("symbols.tga");
    auto* picture = new FakeTexture("picture.tga");
    IlsMaterial ils;
    ils.SetTexture(0, symbols);
    IlsMaterial ilsCopy;
    restore(ilsCopy, store(ils));
    EXPECT_EQ(ilsCopy.GetBaseTexture(), symbols);

    DX_MFDMaterial display;
    display.SetTexture(0, symbols);
    display.SetTexture(1, picture);
    DX_MFDMaterial displayCopy;
    restore(displayCopy, store(display));
    EXPECT_EQ(displayCopy.GetMaterialTexture(0), symbols);
    EXPECT_EQ(displayCopy.GetMaterialTexture(1), picture);
    EXPECT_EQ(displayCopy.GetMaterialTexture(2), nullptr);
}

// Runs each display test in a temporary directory made current, so the material's relative shader
// path resolves inside it.
class DisplayMaterialTest : public InstrumentMaterialTest
{
protected:
    // The display's pixel shader where the material looks for it.
    void writeShader()
    {
        // A minimal ps.1.1 shader that moves the vertex colour to the output.
        dir.write("Vudur/Graphics/mfd.ps", "ps.1.1\nmov r0, v0\n");
    }
    testing_support::TempDir dir;
    // Declared after dir, so dir exists when its path is taken. On teardown the old directory is
    // made current again before dir goes away.
    testing_support::ScopedCwd cwd{dir.path()};
};

TEST_F(DisplayMaterialTest, ShaderLoadFailureLeavesTheFixedPathLoaded)
{
    // Without the shader file the load still reaches step 1 and reports the failure; the material
    // then draws by its fixed path.
    DX_MFDMaterial m;
    m.LoadToStep(1);
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_FALSE(m.HasShader());
    EXPECT_EQ(m.GetShader(), 0u);
    EXPECT_NE(print.text().find("DX_MFDMaterial: failed to create Pixel Shader"), std::string::npos);

    // The fixed path draws with no pixel shader, whatever an earlier item left bound.
    renderer->GetDevice()->SetPixelShader(77);
    // Shader 77 was bound first, so a 0 seen in the draw shows the fixed path unbinds it. During
    // the draw stage 0 adds and stage 1 takes a dot product; afterwards stage 1 is disabled.
    StateProbe geometry;
    RenderItem item = itemWith(&geometry, {0});
    m.Render(item);
    ASSERT_EQ(geometry.states.size(), 1u);
    EXPECT_EQ(geometry.states[0][2000], 0u);
    EXPECT_EQ(geometry.states[0][1000], DWORD{D3DTOP_ADD});
    EXPECT_EQ(geometry.states[0][1001], DWORD{D3DTOP_DOTPRODUCT3});
    EXPECT_EQ(stageState(1, D3DTSS_COLOROP), DWORD{D3DTOP_DISABLE}) << "after the draw";
}

TEST_F(DisplayMaterialTest, ShaderIsMadeOnceAndReleasedByName)
{
    writeShader();
    // With the file present the load makes the shader and holds one reference under
    // DX_MFDMaterial::shaderFile; unloading to step 0 gives it back.
    DX_MFDMaterial m;
    m.LoadToStep(1);
    ASSERT_TRUE(m.HasShader());
    EXPECT_NE(m.GetShader(), 0u);
    EXPECT_EQ(renderer->GetShaderReferences(DX_MFDMaterial::shaderFile, false), 1);
    m.Unload(0);
    EXPECT_EQ(m.GetStep(), 0);
    EXPECT_EQ(renderer->GetShaderReferences(DX_MFDMaterial::shaderFile, false), 0);
}

TEST_F(DisplayMaterialTest, PathsConstantsAndTint)
{
    writeShader();
    FakeTexture map0, map1;
    // Both textures are set before the load; every case expects them bound in stages 0 and 1.
    DX_MFDMaterial m;
    m.SetTexture(0, &map0);
    m.SetTexture(1, &map1);
    m.LoadToStep(1);
    ASSERT_TRUE(m.HasShader());
    using V = std::array<float, 4>;
    struct Case
    {
        const char* name;
        std::vector<float> arguments;
        V c0, c1, c2, c3;
    };
    // c0 holds the grey weights, negated when inverted; c1 is black or white; c2 and c3 are the
    // levels, which default to none and 0.3.
    const V grey{0.299f, 0.587f, 0.114f, 0};
    const V inverse{-0.299f, -0.587f, -0.114f, 0};
    const V black{0, 0, 0, 1};
    const V white{1, 1, 1, 1};
    const V none{0, 0, 0, 0};
    const V dim{0.3f, 0.3f, 0.3f, 0};
    // Argument 6 inverts, so inversion needs at least seven arguments. The levels come from
    // arguments 7 and 8 only when ten are given, copied over RGB with zero alpha: 0.25 into c2 and
    // 0.75 into c3.
    const Case cases[] = {
        {"no arguments", {}, grey, black, none, dim},
        {"inverted with seven", {0, 0, 0, 0, 0, 0, 1}, inverse, white, none, dim},
        {"inversion needs seven", {0, 0, 0, 0, 0, 1}, grey, black, none, dim},
        {"nine: argument 7 is only the alpha", {0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f}, grey, black, none, dim},
        {"ten: levels", {0, 0, 0, 0, 0, 0, 0, 0.25f, 0.75f, 0}, grey, black, {0.25f, 0.25f, 0.25f, 0},
         {0.75f, 0.75f, 0.75f, 0}},
    };
    StateProbe geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Registers start at 9 so each case proves all four are written, not left over from the
        // last case.
        for (DWORD r = 0; r < 4; ++r)
        {
            const float junk[4] = {9, 9, 9, 9};
            renderer->GetDevice()->SetPixelShaderConstant(r, junk, 1);
        }
        RenderItem item = itemWith(&geometry, c.arguments);
        m.Render(item);
        EXPECT_EQ(pixelConstant(0), c.c0);
        EXPECT_EQ(pixelConstant(1), c.c1);
        EXPECT_EQ(pixelConstant(2), c.c2);
        EXPECT_EQ(pixelConstant(3), c.c3);
        // With argument 0 at zero, the draw binds the material's shader.
        EXPECT_EQ(geometry.states.back()[2000], m.GetShader());
        EXPECT_EQ(renderer->GetTexture(0), &map0);
        EXPECT_EQ(renderer->GetTexture(1), &map1);
    }

    // Monochrome: the green tint, its alpha from argument 7 and clamped.
    struct Tint
    {
        std::vector<float> arguments;
        DWORD factor;
    };
    // With one argument alpha is FF; 0.5 in argument 7 gives 7F, and 3.0 clamps to FF. Stage 0
    // modulates by the factor's alpha copied over its colour, and stage 1 magnifies by point.
    for (const Tint& t : {Tint{{1}, 0xFF90FF90u}, Tint{{1, 0, 0, 0, 0, 0, 0, 0.5f}, 0x7F90FF90u},
                          Tint{{1, 0, 0, 0, 0, 0, 0, 3.0f}, 0xFF90FF90u}})
    {
        SCOPED_TRACE(t.arguments.size());
        RenderItem item = itemWith(&geometry, t.arguments);
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), t.factor);
        EXPECT_EQ(stageState(0, D3DTSS_COLORARG2), D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
        EXPECT_EQ(geometry.states.back()[1000], DWORD{D3DTOP_MODULATE});
        EXPECT_EQ(geometry.states.back()[2000], 0u) << "monochrome draws without the shader";
        EXPECT_EQ(stageState(1, D3DTSS_MAGFILTER), DWORD{D3DTEXF_POINT});
    }
}

TEST_F(DisplayMaterialTest, SwitchesNeedSixArgumentsAndTheStencilTableDiffers)
{
    // Here the switches need six arguments. Mode 4 maps to ALWAYS with DECRSAT, where IlsMaterial
    // gives EQUAL with INCRSAT. Mode 6, which IlsMaterial knows, falls back to ALWAYS and KEEP.
    DX_MFDMaterial m;
    m.LoadToStep(1);
    StateProbe geometry;
    struct Case
    {
        const char* name;
        std::vector<float> arguments;
        DWORD zenable, stencil, func, pass, colourWrites;
    };
    const Case cases[] = {
        {"five arguments", {0, 1, 2, 1, 1}, 0, 0, 0, 0, 0xF},
        {"mode 4", {0, 1, 4, 1, 1, 0}, 1, 1, D3DCMP_ALWAYS, D3DSTENCILOP_DECRSAT, 0},
        {"mode 6 is not in this table", {0, 0, 6, 1, 0, 0}, 0, 1, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, 0xF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Z starts at 7, a value neither outcome uses, so the result shows the material wrote it;
        // even the five-argument case writes 0.
        renderer->SetRenderState(D3DRS_ZENABLE, 7);
        RenderItem item = itemWith(&geometry, c.arguments);
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_ZENABLE), c.zenable);
        EXPECT_EQ(renderState(D3DRS_STENCILENABLE), c.stencil);
        if (c.stencil)
        {
            EXPECT_EQ(renderState(D3DRS_STENCILFUNC), c.func);
            EXPECT_EQ(renderState(D3DRS_STENCILPASS), c.pass);
        }
        // Colour writes are read as they were during the draw; after it they are back at 0xF in
        // every case, with blending off.
        EXPECT_EQ(geometry.states.back()[D3DRS_COLORWRITEENABLE], c.colourWrites);
        EXPECT_EQ(renderState(D3DRS_COLORWRITEENABLE), 0xFu);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), 0u);
    }
}

TEST_F(InstrumentMaterialTest, DisplayObjectOpacityBrightnessAndBorrowedAlpha)
{
    // Arguments 0 and 1 are opacity and brightness; argument 2 may point to another material whose
    // alpha it borrows.
    FakeTexture texture;
    CanopyGlass blended;  // flag word 19: blended
    blended.SetTexture(0, &texture);
    IlsMaterial plain;    // flag word 0
    plain.SetTexture(0, &texture);
    struct Case
    {
        const char* name;
        std::vector<float> arguments;
        Material* source;
        DWORD blend;
        float emissive;
        DWORD alphaOp;
    };
    // Opacity below 1 turns blending on, and brightness becomes the emissive red. Only a source
    // with the blended bit makes stage 0 modulate alpha and binds that source's texture; the plain
    // source changes nothing.
    const Case cases[] = {
        {"no arguments", {}, nullptr, 0, 1.0f, D3DTOP_SELECTARG1},
        {"opacity 0.94, brightness 0.5", {0.94f, 0.5f}, nullptr, 1, 0.5f, D3DTOP_SELECTARG1},
        {"blended source lends its alpha", {1, 1, 0}, &blended, 0, 1.0f, D3DTOP_MODULATE},
        {"source without the blended bit", {1, 1, 0}, &plain, 0, 1.0f, D3DTOP_SELECTARG1},
    };
    MfdObjectMaterial m;
    EXPECT_EQ(m.GetFlags(), 16u);
    EXPECT_EQ(m.GetClassName(), "MfdObjectMaterial");
    DrawCounter geometry;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Stage 0 is emptied first, so a texture seen afterwards was bound by this Render.
        renderer->SetTexture(0, nullptr);
        RenderItem item = itemWith(&geometry, c.arguments);
        // Argument 2 is replaced by a pointer to the source material.
        if (c.source) item.arguments.at(2) = ArgumentValue(static_cast<const void*>(c.source));
        m.Render(item);
        EXPECT_EQ(renderState(D3DRS_ALPHABLENDENABLE), c.blend);
        D3DMATERIAL8 record{};
        renderer->GetDevice()->GetMaterial(&record);
        EXPECT_EQ(record.Emissive.r, c.emissive);
        // The diffuse red stays 0.1 in every case.
        EXPECT_EQ(record.Diffuse.r, 0.1f);
        EXPECT_EQ(renderer->GetMaterial(), reinterpret_cast<const D3DMATERIAL8*>(1)) << "not remembered";
        EXPECT_EQ(stageState(0, D3DTSS_ALPHAOP), c.alphaOp);
        EXPECT_EQ(renderer->GetTexture(0), c.alphaOp == D3DTOP_MODULATE ? &texture : nullptr);
    }
    EXPECT_EQ(geometry.draws, static_cast<int>(std::size(cases)));
}
} // namespace
