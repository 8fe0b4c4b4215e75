// The canopy scratch and glass materials: loading on capable and weak devices, the lookup texture
// and colour table, the sun-driven constants and the two-sided shader draw.
#include "MaterialTestSupport.h"

#include "AssertCapture.h"
#include "Pendrel/Include/Lights/DXLight.h"
#include "Pendrel/Include/Lookups/PhongLookup.h"
#include "Pendrel/Include/Materials/CanopyGlass.h"
#include "Pendrel/Include/Materials/CanopyScratch.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "tools/testing/HeldRead.h"
#include "tools/testing/TempDir.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Graphics;
using mattest::DrawCounter;
using mattest::FakeTexture;
namespace d3d = platform::d3d8;

namespace
{
using V = std::array<float, 4>;

// The smallest shader texts the device accepts, written under the names the materials load.
const char* const vertexText = "vs.1.1\nmov oPos, v0\n";
const char* const pixelText = "ps.1.1\nmov r0, v0\n";

// Remembers the cull mode and the device's textures of stages 0 and 2 at each draw.
class DrawProbe : public DrawCounter
{
public:
    explicit DrawProbe(uint32_t fvf) : DrawCounter(fvf) {}
    // Counts the draw through DrawCounter, then samples the device's cull mode and the textures of
    // stages 0 and 2 as they are during the draw.
    void Draw(const RenderItem& item) override
    {
        DrawCounter::Draw(item);
        IDirect3DDevice8* device = renderer->GetDevice();
        DWORD cull = 0;
        device->GetRenderState(D3DRS_CULLMODE, &cull);
        culls.push_back(cull);
        for (DWORD stage : {0u, 2u})
        {
            IDirect3DBaseTexture8* t = nullptr;
            device->GetTexture(stage, &t);
            bound[stage] = t;
            // GetTexture adds a reference, which is given back at once; the kept pointer is only
            // compared, never used.
            if (t) t->Release();
        }
    }
    std::vector<DWORD> culls;
    // Overwritten on each draw, so it holds the textures of the latest draw only.
    std::map<DWORD, IDirect3DBaseTexture8*> bound;
};

// The renderer on an adapter with the given shader versions, in a scratch data folder.
class CanopyTest : public mattest::RendererFixture
{
protected:
    // Left empty so that each test chooses its shader versions through start before the renderer
    // exists.
    void SetUp() override {}
    void start(DWORD vertexVersion = 0xFFFE0101, DWORD pixelVersion = 0xFFFF0104)
    {
        d3d::Adapter adapter = d3d::defaultAdapter();
        adapter.caps.VertexShaderVersion = vertexVersion;
        adapter.caps.PixelShaderVersion = pixelVersion;
        // The base SetUp starts the renderer on the default adapter; the lines below detach the
        // module, install one adapter with the asked caps, attach again and start the renderer
        // anew with the base fixture's config and window.
        mattest::RendererFixture::SetUp();
        // SetUp resets the table: set it again and start the renderer anew on it.
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        d3d::setAdapters({adapter});
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        ASSERT_TRUE(renderer->initialize(config.get(), window));
        d3d::recordJournal(true);
        // Recording is switched on and cleared last, so journalCount counts only calls the test
        // makes after start.
        d3d::clearJournal();
    }
    void writeScratchShaders()
    {
        dir.write("Vudur/Effects/Canopy/canopy_v.dat", vertexText);
        dir.write("Vudur/Effects/Canopy/canopy_p.dat", pixelText);
    }
    void writeGlassShaders()
    {
        dir.write("Vudur/Effects/Canopy/specshad_v7.dat", vertexText);
        dir.write("Vudur/Effects/Canopy/specshad_pGlass.dat", pixelText);
    }
    // The colour table file: record k has the colour (k, 10 k, 100 k) / 1000 and alpha 0.5.
    void writeColours(int records = 12)
    {
        std::string bytes;
        for (int k = 0; k < records; ++k)
        {
            // Five floats of 4 bytes make 20 bytes per record, so the default 12 records give 240
            // bytes; a smaller count leaves a short file.
            const float r[5] = {0.0f, k / 1000.0f, k / 100.0f, k / 10.0f, 0.5f};
            bytes.append(reinterpret_cast<const char*>(r), sizeof r);
        }
        dir.write("Vudur/Effects/Canopy/scrclr.bin", bytes);
    }
    V vertexConstant(DWORD reg)
    {
        V v{};
        renderer->GetDevice()->GetVertexShaderConstant(reg, v.data(), 1);
        return v;
    }
    V pixelConstant(DWORD reg)
    {
        V v{};
        renderer->GetDevice()->GetPixelShaderConstant(reg, v.data(), 1);
        return v;
    }
    // A sun light shining down at `degrees` of elevation.
    DXLight* sunAt(float degrees)
    {
        auto* sun = new DXLight;
        // Degrees are turned to radians; row 0 of the frame, (−cos a, −sin a, 0), is the light's
        // direction, so 30 degrees gives (−0.866, −0.5, 0).
        const float a = degrees * 3.14159265f / 180.0f;
        Matrix4 frame;
        frame[0] = Vector3(-std::cos(a), -std::sin(a), 0.0f);
        sun->SetTransform(frame);
        renderer->SetSun(sun);
        return sun;
    }

    testing_support::TempDir dir;
    // Declared after dir, so it is destroyed first and restores the working folder before the
    // scratch folder goes away.
    testing_support::ScopedCwd cwd{dir.path()};
};

TEST_F(CanopyTest, ScratchStaysBlockedOnADeviceWithoutShaders)
{
    start(0xFFFE0100, 0xFFFF0104);
    writeScratchShaders();
    writeColours();
    CanopyScratch m;
    m.LoadToStep(1);
    // On this device the load leaves step 0 and lowers the highest step to 0, and no pixel shader
    // is even tried.
    EXPECT_EQ(m.GetStep(), 0);
    EXPECT_EQ(m.GetMaxStep(), 0) << "no new load is asked for";
    EXPECT_EQ(d3d::journalCount("CreatePixelShader"), 0u);
}

TEST_F(CanopyTest, ScratchLoadFailuresUnloadEverythingAndAllowARetry)
{
    start();
    struct Case
    {
        const char* name;
        bool shaders;
        const char* colours;   // null: none; "pipe": a pipe holding a whole table; else a device linked
        const char* message;
    };
    // Every case fails at a different point, yet each must end with step 0, highest step still 1
    // so that a retry is allowed, no lookup texture and both shader references back to 0, so what
    // was created before the failure is released.
    const Case cases[] = {
        {"no shader files", false, nullptr, "CanopyScratch: failed to create pixel shader"},
        {"no colour table", true, nullptr, "CanopyScratch: failed to load scratch colors table"},
        {"colour table a pipe", true, "pipe", "CanopyScratch: failed to load scratch colors table"},
        {"colour table a device", true, "/dev/zero", "CanopyScratch: failed to load scratch colors table"},
    };
    const std::string tableFile = dir / "Vudur/Effects/Canopy/scrclr.bin";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.shaders) writeScratchShaders();
        int writer = -1;   // holds the pipe open, so that a read past its bytes would wait
        if (c.colours && std::string(c.colours) == "pipe")
        {
            ASSERT_EQ(::mkfifo(tableFile.c_str(), 0600), 0);
            // Opening for read and write, without blocking, lets open return although no other
            // reader exists and keeps a writer on the pipe.
            writer = ::open(tableFile.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(writer, 0);
            const std::string bytes(sizeof(CanopyScratch::ColourTable), '\0');
            // Exactly one table's worth of zero bytes is waiting in the pipe, yet the table is
            // still refused.
            ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        else if (c.colours)
            std::filesystem::create_symlink(c.colours, tableFile);
        // Cleared so that find sees only this case's messages.
        restest::PrintCapture::text().clear();
        CanopyScratch m;
        m.LoadToStep(1);
        EXPECT_EQ(m.GetStep(), 0);
        EXPECT_EQ(m.GetMaxStep(), 1);
        EXPECT_EQ(m.GetLookupTexture(), nullptr);
        EXPECT_NE(restest::PrintCapture::text().find(c.message), std::string::npos);
        EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 0);
        EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::vertexShaderFile, true), 0);
        if (writer >= 0) ::close(writer);
        // The table is removed so that the next case starts without one.
        std::filesystem::remove(tableFile);
    }
    writeColours(1);
    CanopyScratch m;
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    const CanopyScratch::ColourTable& table = *m.GetColourTable();
    // With one record, entry 0 comes from the file (blue 0/10 = 0), while entries 1 and up keep
    // their defaults, blue 1 and key −30 for entry 11.
    EXPECT_EQ(table[0].blue, 0.0f) << "read from the file";
    EXPECT_EQ(table[1].blue, 1.0f) << "a short file keeps the defaults";
    EXPECT_EQ(table[11].key, -30.0f);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 1);

    // A new description colour unloads, and the next load builds it again.
    m.SetDiffuse({0.5f, 0.5f, 0.5f});
    // The new colour unloads at once: step 0, no table, and the pixel shader reference dropped to
    // 0.
    EXPECT_EQ(m.GetStep(), 0);
    EXPECT_EQ(m.GetColourTable(), nullptr);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 0);
}

// The colour table is read in one read of its bytes, as one state of the file: a table that grows
// while it is read is refused as one that cannot be read, and the next load reads it.
TEST_F(CanopyTest, ScratchColourTableChangedWhileItIsReadIsRefused)
{
    start();
    writeScratchShaders();
    writeColours();
    restest::PrintCapture::text().clear();
    CanopyScratch m;
    EXPECT_TRUE(testing_support::readWhileChanged(
        dir / "Vudur/Effects/Canopy/scrclr.bin",
        [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; },
        [&] { m.LoadToStep(1); }));
    EXPECT_EQ(m.GetStep(), 0);
    EXPECT_EQ(m.GetColourTable(), nullptr);
    EXPECT_NE(restest::PrintCapture::text().find("CanopyScratch: failed to load scratch colors table"), std::string::npos);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 0);
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    // The four appended bytes do not stop the second load, which finds record 11's blue at 11/10 =
    // 1.1.
    EXPECT_FLOAT_EQ((*m.GetColourTable())[11].blue, 1.1f);
}

// A lost device takes every shader and needs every default-pool texture gone before its reset: a
// loaded material of the manager gives both up and builds them again on its next load.
TEST_F(CanopyTest, ScratchGivesUpItsDeviceObjectsWhenTheDeviceIsLost)
{
    start();
    writeScratchShaders();
    writeColours();
    auto* m = new CanopyScratch;
    m->Init("scratch");
    // Init and Register put the material in the manager, so the device-loss handling reaches it.
    m->Register();
    m->LoadToStep(1);
    ASSERT_EQ(m->GetStep(), 1);
    ASSERT_NE(m->GetLookupTexture(), nullptr);

    d3d::loseDevices(true);
    EXPECT_TRUE(renderer->Present()) << "the reset goes through";
    // After the reset no default-pool resource is left on the device, so the material gave up its
    // lookup texture.
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources, 0u);
    EXPECT_EQ(m->GetStep(), 0);
    EXPECT_EQ(m->GetLookupTexture(), nullptr);

    m->LoadToStep(1);
    EXPECT_EQ(m->GetStep(), 1);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 1);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::vertexShaderFile, true), 1);
    delete m;
    // Deleting the loaded material releases its shader references.
    EXPECT_EQ(renderer->GetShaderReferences(CanopyScratch::pixelShaderFile, false), 0);
}

TEST_F(CanopyTest, ScratchLookupTextureRisesSteeplyInItsLastRows)
{
    start();
    writeScratchShaders();
    writeColours();
    CanopyScratch m;
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    IDirect3DTexture8* lookup = m.GetLookupTexture();
    ASSERT_NE(lookup, nullptr);
    // A default-pool texture cannot be locked: read it back through a system-memory copy.
    IDirect3DTexture8* copy = nullptr;
    // The copy is 256 by 256, the size this test assumes for the lookup texture.
    ASSERT_EQ(renderer->GetDevice()->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy), D3D_OK);
    IDirect3DSurface8* from = nullptr;
    IDirect3DSurface8* to = nullptr;
    ASSERT_EQ(lookup->GetSurfaceLevel(0, &from), D3D_OK);
    ASSERT_EQ(copy->GetSurfaceLevel(0, &to), D3D_OK);
    ASSERT_EQ(renderer->GetDevice()->CopyRects(from, nullptr, 0, to, nullptr), D3D_OK);
    from->Release();
    to->Release();
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto texel = [&locked](int row, int column) {
        uint32_t v = 0;
        // 4 bytes per A8R8G8B8 texel: the offset is row × pitch + column × 4.
        std::memcpy(&v, static_cast<const BYTE*>(locked.pBits) + row * locked.Pitch + column * 4, 4);
        return v;
    };
    EXPECT_EQ(texel(0, 0), 0xFF000000u);
    EXPECT_EQ(texel(244, 17), 0xFF000000u);
    EXPECT_EQ(texel(245, 0), 0xFF000001u);
    EXPECT_EQ(texel(245, 255), 0xFF000001u);
    // The samples depend only on the row: the same value through row 244, a step up at row 245
    // across the whole row, and the top value in row 255.
    EXPECT_EQ(texel(255, 128), 0xFF0000FFu);
    copy->UnlockRect(0);
    copy->Release();
    // The texture is filled with one UpdateTexture.
    EXPECT_EQ(d3d::journalCount("UpdateTexture"), 1u);
}

TEST_F(CanopyTest, ScratchColourFollowsTheSunsElevation)
{
    start();
    writeScratchShaders();
    writeColours();
    CanopyScratch m;
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    // The same colour as writeColours puts in record k, with alpha left for the case.
    auto record = [](int k) { return V{k / 1000.0f, k / 100.0f, k / 10.0f, 0.0f}; };
    struct Case
    {
        float elevation;
        V colour;  // alpha set below
        float alpha;
    };
    const V r0 = record(0), r1 = record(1), r8 = record(8), r9 = record(9), r11 = record(11);
    // mix(a, b, f) is f × a + (1 − f) × b; at 75 degrees, halfway from r0 (0, 0, 0) to r1 (0.001,
    // 0.01, 0.1), it gives (0.0005, 0.005, 0.05).
    auto mix = [](const V& a, const V& b, float f) {
        return V{f * a[0] + (1 - f) * b[0], f * a[1] + (1 - f) * b[1], f * a[2] + (1 - f) * b[2], 0};
    };
    // High sun uses record 0 at full alpha; −2 degrees gives 0.8 of record 8 with 0.2 of record 9
    // at alpha 0.6; from −30 degrees down it is record 11 at alpha 0.
    const Case cases[] = {
        {85.0f, r0, 1.0f},
        {75.0f, mix(r0, r1, 0.5f), 1.0f},
        {-2.0f, mix(r8, r9, 0.8f), 0.6f},
        {-40.0f, r11, 0.0f},
        {-30.0f, r11, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elevation);
        const V got = m.ScratchColour(c.elevation);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.colour[i], 1e-5f) << i;
        EXPECT_NEAR(got[3], c.alpha, 1e-5f);
    }
}

TEST_F(CanopyTest, ScratchDrawsOnlyItsOwnGeometryInModeTwoWithASunAndItsTexture)
{
    start();
    writeScratchShaders();
    writeColours();
    restest::AssertCapture asserts;
    // The scratch texture exists but has nothing to bind yet.
    auto* scratch = new FakeTexture(CanopyScratch::scratchTextureName);
    CanopyScratch m;
    m.LoadToStep(1);
    ASSERT_EQ(m.GetStep(), 1);
    // Only geometry in the material's own vertex format is drawn; the second probe gives another
    // format to be turned down.
    DrawProbe scratchGeometry(CanopyScratch::scratchFormat);
    DrawProbe ordinary(0x112);
    RenderItem item;
    item.geometry = &scratchGeometry;

    m.Render(item);
    EXPECT_EQ(scratchGeometry.draws, 0) << "render mode 0";
    renderer->SetRenderMode(2);
    m.Render(item);
    EXPECT_EQ(scratchGeometry.draws, 0) << "no sun";
    std::unique_ptr<DXLight> sun(sunAt(85.0f));
    m.Render(item);
    EXPECT_EQ(scratchGeometry.draws, 0) << "no scratch picture";
    // The missing picture is reported once through an assert named scratchTexture.
    EXPECT_EQ(asserts.reports(), (std::vector<std::string>{"scratchTexture"}));

    IDirect3DTexture8* picture = nullptr;
    ASSERT_EQ(renderer->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &picture), D3D_OK);
    scratch->d3d = picture;
    RenderItem other;
    other.geometry = &ordinary;
    m.Render(other);
    EXPECT_EQ(ordinary.draws, 0) << "an ordinary vertex format";

    // A texture the renderer bound on stage 2 before the draw, which the draw replaces.
    FakeTexture next;
    next.d3d = picture;
    renderer->SetTexture(2, &next);
    renderer->ApplyTextures();
    Matrix4 world(Vector3(10, 0, 0));
    // The item is moved by 10 along x so that the eye constant can be checked below.
    item.world = &world;
    m.Render(item);
    ASSERT_EQ(scratchGeometry.draws, 1);
    // The draw loaded the scratch texture to step 1.
    EXPECT_EQ(scratch->step, 1);
    EXPECT_EQ(scratchGeometry.bound[0], picture);
    EXPECT_EQ(scratchGeometry.bound[2], m.GetLookupTexture());
    IDirect3DBaseTexture8* after = nullptr;
    renderer->GetDevice()->GetTexture(2, &after);
    EXPECT_EQ(after, nullptr) << "unbound after the draw";
    // Record 0 is all zero, and the high sun gives alpha 1.
    EXPECT_EQ(pixelConstant(0), (V{0, 0, 0, 1})) << "record 0 of the table, sun high";
    EXPECT_EQ(vertexConstant(11), (V{0.99f, 0, 25.5f, 1}));
    // The eye at the origin seen from the item's space, which is moved by 10 along x.
    const V eye = vertexConstant(15);
    EXPECT_NEAR(eye[0], -10.0f, 1e-5f);
    EXPECT_NEAR(eye[1] + eye[2], 0.0f, 1e-5f);
    DWORD shader = 1;
    renderer->GetDevice()->GetPixelShader(&shader);
    // The pixel shader is back to 0 once the draw ends.
    EXPECT_EQ(shader, 0u);
    EXPECT_EQ(stageState(2, D3DTSS_ADDRESSU), DWORD{D3DTADDRESS_WRAP});

    // The renderer's record of the stages matches the device again: binding through it works.
    renderer->SetTexture(2, &next);
    renderer->ApplyTextures();
    renderer->GetDevice()->GetTexture(2, &after);
    EXPECT_EQ(after, picture);
    if (after) after->Release();
    renderer->SetTexture(2, nullptr);
    renderer->ApplyTextures();
    // The fake texture lets go of the picture before the last reference is released.
    scratch->d3d = nullptr;
    picture->Release();
}

TEST_F(CanopyTest, GlassOnAWeakDeviceTriesItsShadersAndDrawsAsTheDefaultMaterial)
{
    start(0xFFFE0101, 0xFFFF0100);
    writeGlassShaders();
    CanopyGlass m;
    // The flags hold 19 before any load.
    EXPECT_EQ(m.GetFlags(), 19u);
    m.LoadToStep(1);
    // The load still reaches step 1 on this device, with one pixel shader creation tried but
    // shaders marked unusable.
    EXPECT_EQ(m.GetStep(), 1);
    EXPECT_FALSE(m.ShadersUsable());
    EXPECT_EQ(d3d::journalCount("CreatePixelShader"), 1u);
    DrawProbe geometry(0x112);
    RenderItem item;
    item.geometry = &geometry;
    m.Render(item);
    // Drawn once through the default path.
    EXPECT_EQ(geometry.draws, 1);
    m.Unload(0);
    // Unloading to 0 drops both shader references.
    EXPECT_EQ(renderer->GetShaderReferences(CanopyGlass::pixelShaderFile, false), 0);
    EXPECT_EQ(renderer->GetShaderReferences(CanopyGlass::vertexShaderFile, true), 0);
}

TEST_F(CanopyTest, GlassFallsBackWithoutShadersCubeOrNormals)
{
    start();
    restest::AssertCapture asserts;
    DrawProbe geometry(0x112);
    DrawProbe flat(D3DFVF_XYZ | D3DFVF_TEX1);
    RenderItem item;
    item.geometry = &geometry;
    {
        // Without shader files the material loads, prints the failure and still draws on the
        // default path.
        CanopyGlass m;
        m.LoadToStep(1);
        EXPECT_FALSE(m.ShadersUsable()) << "no shader files";
        EXPECT_NE(print.text().find("CanopyGlass: failed to create pixel shader"), std::string::npos);
        m.Render(item);
    }
    writeGlassShaders();
    CanopyGlass m;
    m.LoadToStep(1);
    ASSERT_TRUE(m.ShadersUsable());
    m.Render(item);
    // With shaders but no EnvCube, drawing raises an assert report and falls back.
    EXPECT_FALSE(asserts.reports().empty()) << "no EnvCube";
    auto* cube = new DXCubeTexture;
    // The cube is registered under the name EnvCube.
    cube->SetName("EnvCube");
    cube->SetDesc(8, 1, 0, D3DFMT_A8R8G8B8);
    cube->Register();
    RenderItem flatItem;
    flatItem.geometry = &flat;
    m.Render(flatItem);
    // A cube present but geometry without normals also falls back: three draws in all, one cull
    // each, where the two-sided path records two.
    EXPECT_EQ(geometry.culls.size() + flat.culls.size(), 3u) << "one draw each, all on the default path";
    EXPECT_EQ(flat.draws, 1);
}

TEST_F(CanopyTest, GlassDrawsFarSideThenNearSideWithTheSunOrItsDefault)
{
    start();
    writeGlassShaders();
    auto* cube = new DXCubeTexture;
    cube->SetName("EnvCube");
    cube->SetDesc(8, 1, 0, D3DFMT_A8R8G8B8);
    cube->Register();
    CanopyGlass m;
    m.LoadToStep(1);
    ASSERT_TRUE(m.ShadersUsable());
    DrawProbe geometry(0x112);
    RenderItem item;
    item.geometry = &geometry;
    m.Render(item);
    // The far side is drawn with clockwise culling, then the near side counter-clockwise, which
    // stays set afterwards.
    ASSERT_EQ(geometry.culls, (std::vector<DWORD>{D3DCULL_CW, D3DCULL_CCW}));
    EXPECT_EQ(renderState(D3DRS_CULLMODE), DWORD{D3DCULL_CCW});
    // The gloss lookup for exponent 64 is 128 texels on a side and bound on stage 2, with the cube
    // on stage 3.
    PhongLookup* gloss = renderer->GetGlossLookup(64);
    EXPECT_EQ(renderer->GetTexture(2), gloss);
    EXPECT_EQ(gloss->GetExponent(), 64.0f);
    EXPECT_EQ(gloss->GetEdgeLength(), 128u);
    EXPECT_EQ(renderer->GetTexture(3), cube);
    EXPECT_EQ(geometry.bound[2], gloss->GetD3DTexture());
    // The stage states the draw changes are put back afterwards.
    EXPECT_EQ(stageState(3, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD{D3DTTFF_COUNT2}) << "put back";
    EXPECT_EQ(stageState(5, D3DTSS_TEXCOORDINDEX), 0u);

    // With no sun the defaults are light (0, −0.9, −0.3) and white specular.
    EXPECT_EQ(vertexConstant(13), (V{0, -0.9f, -0.3f, 1}));
    EXPECT_EQ(pixelConstant(2), (V{1, 1, 1, 1}));
    // n is √0.9 ≈ 0.9487, so the row holds about −0.9487 and −0.3162.
    const float n = std::sqrt(0.9f * 0.9f + 0.3f * 0.3f);
    const V row1 = vertexConstant(31);
    EXPECT_NEAR(row1[1], -0.9f / n, 1e-6f) << "the unit direction in the basis's second row";
    EXPECT_NEAR(row1[2], -0.3f / n, 1e-6f);
    // Red, green and blue weights 0.299, 0.587 and 0.114, with 0.1 in the fourth place.
    EXPECT_EQ(pixelConstant(0), (V{0.299f, 0.587f, 0.114f, 0.1f}));

    // With a sun: its direction and specular colour; a sun without a direction divides by nothing.
    std::unique_ptr<DXLight> sun(sunAt(30.0f));
    sun->SetSpecular({0.5f, 0.25f, 1.0f});
    m.Render(item);
    const V light = vertexConstant(13);
    // The sun's direction at 30 degrees is (−0.866, −0.5, 0); the constant's y is 0.5, the
    // direction reversed.
    EXPECT_NEAR(light[1], 0.5f, 1e-6f);
    EXPECT_EQ(pixelConstant(2)[1], 0.25f);
    Matrix4 nowhere;
    nowhere[0] = Vector3(0, 0, 0);
    sun->SetTransform(nowhere);
    // A zero direction must still leave the basis constants 30 to 32 finite.
    m.Render(item);
    for (DWORD reg = 30; reg < 33; ++reg)
        for (float v : vertexConstant(reg)) EXPECT_TRUE(std::isfinite(v)) << reg;
    // Three renders on the shader path, two draws each.
    EXPECT_EQ(geometry.draws, 6);
}

TEST(CanopyGlassKinds, HelmetCreatorAddsTheFlagAndTheName)
{
    std::unique_ptr<Resource> canopy(createCanopyGlass(2, "CanopyGlass"));
    // Both creators take a kind and a name and answer a new resource.
    std::unique_ptr<Resource> helmet(createHelmetGlass(2, "HelmetGlass"));
    EXPECT_EQ(canopy->GetClassName(), "CanopyGlass");
    EXPECT_EQ(helmet->GetClassName(), "HelmetGlass");
    // The helmet is a CanopyGlass with the flag 256 added to 19.
    EXPECT_EQ(static_cast<CanopyGlass*>(helmet.get())->GetFlags(), 19u | 256u);
    EXPECT_EQ(helmet->GetMaxStep(), 1);
}
} // namespace
