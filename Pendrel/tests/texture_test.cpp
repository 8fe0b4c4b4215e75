// Textures on the headless device: image files found along the search paths and loaded through
// D3DX, stage binding, cube maps, render-target textures and surfaces, and their failures.
#include "AssertCapture.h"
#include "ResourceTestSupport.h"
#include "TextureTestSupport.h"

#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Textures/DXAviTexture.h"
#include "Pendrel/Include/Textures/DXCubeTexture.h"
#include "Pendrel/Include/Textures/DXDefTexture.h"
#include "Pendrel/Include/Textures/DXDefTextureManager.h"
#include "Pendrel/Include/Textures/DXProceduralTexture.h"
#include "Pendrel/Include/Textures/DXSurface.h"
#include "Pendrel/Include/Textures/TextureKinds.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/tests/ImageFiles.h"
#include "platform/win32/windows_ui.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using image_files::ddsHeader;
using image_files::put32;
using restest::PrintCapture;
using textest::parseConfig;
using textest::texels;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// An A8R8G8B8 DDS of `levels` mip levels (of `faces` faces, 6 making a cube map); the texel at
// (face, level, i) is `texel(face, level, i)`.
template <class F>
std::string ddsArgb(uint32_t size, uint32_t levels, int faces, F texel)
{
    // The header is square at `size` and 32 bits per texel, with the four A8R8G8B8 channel masks.
    // Only six faces add the flags that mark a cube map.
    std::string s = ddsHeader(size, size, levels, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u,
                              faces == 6 ? 0x200 | 0xFC00 : 0);
    // Texels are written face by face, and within a face from the largest level down, halving the
    // edge each level but never below 1. For example, size 4 with 3 levels writes 16, 4 and 1
    // texels per face.
    for (int face = 0; face < faces; ++face)
        for (uint32_t level = 0, edge = size; level < levels; ++level, edge = edge > 1 ? edge / 2 : 1)
            for (uint32_t i = 0; i < edge * edge; ++i) put32(s, texel(face, level, i));
    return s;
}

// A 24-bit BMP of one colour.
std::string bmpOf(int width, int height, uint32_t rgb)
{
    // The 24-bit texels of each row are written low byte first, so 0x123456 becomes the bytes
    // 0x56, 0x34, 0x12.
    std::string s = image_files::bmpHeader(width, height, 24, 0, 0, 0);
    const uint32_t stride = image_files::bmpStride(width, 24);
    for (int y = 0; y < height; ++y)
    {
        std::string row;
        for (int x = 0; x < width; ++x)
        {
            row.push_back(static_cast<char>(rgb & 0xFF));
            row.push_back(static_cast<char>((rgb >> 8) & 0xFF));
            row.push_back(static_cast<char>((rgb >> 16) & 0xFF));
        }
        // Each row is padded with zeros to the stride bmpStride reports.
        row.resize(stride, '\0');
        s += row;
    }
    return s;
}

// Reads one level of a plain 2D texture and returns an empty vector when the level cannot be had.
// The surface is released here because GetSurfaceLevel hands back a counted reference.
std::vector<DWORD> levelTexels(IDirect3DBaseTexture8* texture, UINT level)
{
    IDirect3DSurface8* s = nullptr;
    if (FAILED(static_cast<IDirect3DTexture8*>(texture)->GetSurfaceLevel(level, &s))) return {};
    std::vector<DWORD> out = texels(s);
    s->Release();
    return out;
}

// Ignores failure; the zeroed description then makes the result 0.
UINT levelWidth(IDirect3DBaseTexture8* texture, UINT level)
{
    D3DSURFACE_DESC d{};
    static_cast<IDirect3DTexture8*>(texture)->GetLevelDesc(level, &d);
    return d.Width;
}

// Keeps the textures the renderer announces as targets.
class TargetListener : public RendererCallback
{
public:
    // Records each announced pair of colour and depth textures in call order.
    std::vector<std::pair<Texture*, Texture*>> seen;
    void OnSetRenderTarget(Texture* color, Texture* depth) override { seen.emplace_back(color, depth); }
};

// The start-up order of the tool: the renderer module registers the texture kinds and the type
// manager, the resource manager initialises them, and the renderer's initialise event brings the
// configuration.
class TextureTest : public textest::ModuleTest
{
protected:
    // Looks the name up through the resource manager. A wrong kind or a missing resource fails the
    // test but still returns null, so callers must check the result.
    template <class T>
    T* fetch(const std::string& name)
    {
        Resource* r = resourcer->getResource(resourceTexture, name);
        auto* t = dynamic_cast<T*>(r);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    // Creates an unnamed resource of `kind`, then names it and registers it. If the kind cannot be
    // made or cast, it returns null without naming anything.
    template <class T>
    T* make(const std::string& kind, const std::string& name)
    {
        auto* t = dynamic_cast<T*>(resourcer->createResource(resourceTexture, kind));
        EXPECT_NE(t, nullptr) << kind;
        if (!t) return nullptr;
        t->SetName(name);
        t->Register();
        return t;
    }
    static std::string printed() { return PrintCapture::text(); }

    TempDir dir;
    std::unique_ptr<ConfigParser> config;
};

// Level 0 adds the texel index to its colour, so its 16 texels run 0x80112233 to 0x80112242.
// Levels 1 and 2 are each one colour.
const uint32_t levelColours[3] = {0x80112233u, 0xFF445566u, 0x01778899u};
std::string threeLevels()
{
    return ddsArgb(4, 3, 1, [](int, uint32_t level, uint32_t i) { return levelColours[level] + (level ? 0 : i); });
}
} // namespace

TEST_F(TextureTest, NamesFindTheirFilesAlongTheSearchPathsAndChooseTheirKind)
{
    // a.dds exists only under the search path, while b.dds exists both there and in the working
    // folder. folder.dds is a directory with a file inside it.
    dir.write("Vudur/textures/a.dds", threeLevels());
    dir.write("Vudur/textures/b.dds", threeLevels());
    dir.write("b.dds", threeLevels());
    dir.write("folder.dds/x", "");
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(start(R"(TexturePaths = {"Vudur\\Textures\\"};)"));
    ASSERT_NE(globalTextureManager, nullptr);
    // The configured path comes second, after an empty path that stands for the name itself.
    EXPECT_EQ(globalTextureManager->GetSearchPaths(), (std::vector<std::string>{"", "Vudur\\Textures\\"}));

    // Kinds without a class of their own here: a recorder stands in for them.
    static std::vector<std::string> kinds;
    // The list is static so the capture-free recorder lambda can reach it.
    kinds.clear();
    auto recorder = [](int type, const std::string& kind) -> Resource* {
        kinds.push_back(kind);
        return new restest::TestResource(nullptr, type, 1);
    };
    resourcer->registerKind(resourceTexture, "reference", recorder);
    resourcer->registerKind(resourceTexture, "DXAviTexture", recorder);

    struct Case
    {
        const char* asked;
        const char* name;
        const char* path; // of a DXDefTexture; null for the recorded kinds
        const char* kind;
    } cases[] = {
        {"a.dds:7", "a.dds", "Vudur\\Textures\\a.dds", nullptr},
        {"b.dds", "b.dds", "b.dds", nullptr}, // the name itself is tried first
        {"c:d.dds", "c:d.dds", "c:d.dds", nullptr}, // a colon before the extension stays
        {"missing.dds", "missing.dds", "missing.dds", nullptr},
        {"folder.dds", "folder.dds", "folder.dds", nullptr}, // a folder is no file
        {"REFERENCE cockpit.dds:3", "REFERENCE cockpit.dds", nullptr, "reference"},
        {"clip.AVI", "clip.AVI", nullptr, "DXAviTexture"},
        {"film.avi:1", "film.avi", "film.avi", nullptr}, // the uncut name decides the kind
    };
    // Every asked name must come back registered, with any ":N" suffix cut from its name. A
    // DXDefTexture records the path where its file was found, or the bare name when none was.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.asked);
        kinds.clear();
        Resource* r = resourcer->getResource(resourceTexture, c.asked);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->IsRegistered());
        EXPECT_EQ(r->GetName(), c.name);
        if (c.path)
        {
            auto* t = dynamic_cast<DXDefTexture*>(r);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->GetPath(), c.path);
        }
        else
            EXPECT_EQ(kinds, std::vector<std::string>{c.kind});
    }
    // A reference texture is named, not initialised: the test kind would have renamed it.
    EXPECT_EQ(resourcer->getResource(resourceTexture, "REFERENCE cockpit.dds")->GetName(), "REFERENCE cockpit.dds");

    // A kind the resource manager cannot make gives nothing.
    resourcer->registerKind(resourceTexture, "reference", nullptr);
    // With the reference kind's maker set to null, the lookup returns null rather than a resource.
    EXPECT_EQ(resourcer->getResource(resourceTexture, "reference other"), nullptr);

    // Without a configuration only the name itself is tried.
    dir.write("Vudur/textures/e.dds", threeLevels());
    // Initialising with no configuration drops the search paths. e.dds exists only under the old
    // path, so its path stays the bare name.
    globalTextureManager->OnInitialize(nullptr);
    EXPECT_EQ(dynamic_cast<DXDefTexture*>(resourcer->getResource(resourceTexture, "e.dds:2"))->GetPath(), "e.dds");
}

TEST_F(TextureTest, SuffixedNamesFindTheTextureAlreadyMadeForTheirCutName)
{
    dir.write("Vudur/textures/s.dds", threeLevels());
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(start(R"(TexturePaths = {"Vudur\\Textures\\"};)"));
    // Counts maker calls across each case. It is static for the same reason as the recorder list
    // above.
    static int made = 0;
    resourcer->registerKind(resourceTexture, "reference", [](int type, const std::string&) -> Resource* {
        ++made;
        return new restest::TestResource(nullptr, type, 1);
    });
    struct Case
    {
        const char* name;
        std::vector<std::string> asked;
    } cases[] = {
        {"a file found along the paths", {"s.dds:1", "s.dds:2", "s.dds:1", "s.dds"}},
        {"a missing file", {"gone.tga:3", "gone.tga", "gone.tga:3"}},
        {"a reference", {"Reference panel.dds:1", "Reference panel.dds:2", "Reference panel.dds:1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        made = 0;
        // The first name makes the resource, and every later name, with or without a suffix, must
        // return the same one. The reference case may call the maker only once.
        Resource* first = resourcer->getResource(resourceTexture, c.asked.front());
        ASSERT_NE(first, nullptr);
        for (const std::string& again : c.asked) EXPECT_EQ(resourcer->getResource(resourceTexture, again), first) << again;
        EXPECT_LE(made, 1);
    }
    // A new suffix on an already made name still finds that texture, along with the path it found
    // along the search paths.
    EXPECT_EQ(dynamic_cast<DXDefTexture*>(resourcer->getResource(resourceTexture, "s.dds:9"))->GetPath(),
              "Vudur\\Textures\\s.dds");

    // A suffixed name asks for a still texture: the video filed under its cut name is not it.
    Resource* video = resourcer->getResource(resourceTexture, "clip.avi");
    ASSERT_NE(dynamic_cast<DXAviTexture*>(video), nullptr);
    // The suffix asks for a still texture, so "clip.avi:1" becomes a DXDefTexture even though the
    // video is filed under "clip.avi".
    Resource* still = resourcer->getResource(resourceTexture, "clip.avi:1");
    EXPECT_NE(dynamic_cast<DXDefTexture*>(still), nullptr);
    // The lookup ignores case and the suffix number: "CLIP.avi:2" returns the still made for
    // "clip.avi:1".
    EXPECT_EQ(resourcer->getResource(resourceTexture, "CLIP.avi:2"), still);
    EXPECT_EQ(resourcer->getResource(resourceTexture, "clip.avi"), video);
}

TEST_F(TextureTest, ATextureLoadsItsFileWithEveryLevelAndBindsOnlyWhenApplied)
{
    dir.write("t/stone.dds", threeLevels());
    dir.write("t/plain.BMP", bmpOf(2, 2, 0x123456));
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(start(R"(TexturePaths = {"t/"};)"));

    auto* stone = fetch<DXDefTexture>("stone.dds");
    auto* plain = fetch<DXDefTexture>("plain.BMP");
    ASSERT_TRUE(stone && plain);
    // Alpha is known before any load: the ARGB DDS reports it and the bitmap does not.
    EXPECT_TRUE(stone->HasAlpha());
    EXPECT_FALSE(plain->HasAlpha()) << "a bitmap has no alpha, even before it loads";
    EXPECT_EQ(stone->GetD3DTexture(), nullptr);
    EXPECT_EQ(stone->GetMaxStep(), 1);

    // Asking for step 5 still stops at step 1, the maximum GetMaxStep reported.
    stone->LoadTo(5);
    plain->LoadTo(1);
    ASSERT_EQ(stone->GetStep(), 1);
    IDirect3DBaseTexture8* d3dStone = stone->GetD3DTexture();
    ASSERT_NE(d3dStone, nullptr);
    EXPECT_EQ(d3dStone->GetLevelCount(), 3u);
    EXPECT_EQ(levelTexels(d3dStone, 0), (std::vector<DWORD>{0x80112233u, 0x80112234u, 0x80112235u, 0x80112236u,
                                                              0x80112237u, 0x80112238u, 0x80112239u, 0x8011223Au,
                                                              0x8011223Bu, 0x8011223Cu, 0x8011223Du, 0x8011223Eu,
                                                              0x8011223Fu, 0x80112240u, 0x80112241u, 0x80112242u}));
    // Level 2 of the file is the single texel of levelColours[2]. Level 1 is not checked.
    EXPECT_EQ(levelTexels(d3dStone, 2), std::vector<DWORD>{levelColours[2]});
    int w = 0, h = 0;
    stone->GetSize(w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_FALSE(plain->HasAlpha());
    // Only the low 24 bits are compared, so whatever alpha the loader gives the bitmap does not
    // matter.
    EXPECT_EQ(levelTexels(plain->GetD3DTexture(), 0)[3] & 0xFFFFFF, 0x123456u);
    // A 2 by 2 bitmap gets two levels, 2 by 2 and 1 by 1.
    EXPECT_EQ(plain->GetD3DTexture()->GetLevelCount(), 2u) << "a full chain for a file without levels";
    // A file texture hands out no surfaces, and giving one back returns 0 whatever pointer is
    // passed.
    EXPECT_EQ(stone->GetSurface(0), nullptr);
    EXPECT_EQ(stone->ReleaseSurface(reinterpret_cast<IDirect3DSurface8*>(stone)), 0);

    // Binding records; applying calls the device for changed stages only.
    IDirect3DDevice8* device = renderer->GetDevice();
    d3d::recordJournal(true);
    // Bind only records the stage, so no SetTexture reaches the device yet. The first
    // ApplyTextures sends one call for each of stages 0 and 2, and the second sends none.
    EXPECT_TRUE(stone->Bind(2));
    EXPECT_TRUE(plain->Bind(0));
    EXPECT_EQ(d3d::journalCount("SetTexture"), 0u);
    renderer->ApplyTextures();
    renderer->ApplyTextures();
    EXPECT_EQ(d3d::journalCount("SetTexture"), 2u);
    IDirect3DBaseTexture8* bound = nullptr;
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, d3dStone);
    if (bound) bound->Release();
    // After ForgetTextures, the next apply sends two more SetTexture calls and leaves stage 2
    // empty.
    renderer->ForgetTextures();
    renderer->ApplyTextures();
    EXPECT_EQ(d3d::journalCount("SetTexture"), 4u);
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, nullptr);

    // A new size drops the texture at once; the next load asks D3DX for it.
    stone->SetSize(2, 2);
    EXPECT_EQ(stone->GetStep(), 0);
    EXPECT_EQ(stone->GetD3DTexture(), nullptr);
    stone->LoadTo(1);
    ASSERT_NE(stone->GetD3DTexture(), nullptr);
    EXPECT_EQ(levelWidth(stone->GetD3DTexture(), 0), 2u);
    stone->GetSize(w, h);
    EXPECT_EQ(w, 4) << "the size reported is the file's";

    // Device loss unloads every texture; the next touch loads it again.
    d3d::loseDevices(true);
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(stone->GetStep(), 0);
    stone->LoadTo(1);
    EXPECT_NE(stone->GetD3DTexture(), nullptr);
}

TEST_F(TextureTest, MissingOrDamagedFilesFailOnceAndAreNeverRetried)
{
    // The damaged files are: cut short by one byte, a 60-byte header with no texels, 64 bytes of
    // noise, and a bitmap of only its two signature bytes. An empty string means no file is
    // written, so none.dds is missing.
    const std::string good = threeLevels();
    struct Case
    {
        const char* name;
        std::string bytes; // empty: no file
    } cases[] = {
        {"none.dds", ""},
        {"short.dds", good.substr(0, good.size() - 1)},
        {"header.dds", good.substr(0, 60)},
        {"noise.tga", std::string(64, '\x7F')},
        {"empty.bmp", std::string("BM")},
    };
    for (const Case& c : cases)
        if (!c.bytes.empty()) dir.write(c.name, c.bytes);
    ScopedCwd cwd(dir.path());
    // Starting without a configuration means each name is looked up as it stands in the working
    // folder.
    ASSERT_TRUE(start());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* t = fetch<DXDefTexture>(c.name);
        ASSERT_NE(t, nullptr);
        PrintCapture::text().clear();
        t->LoadTo(1);
        // rfind at position 0 finds the message only when the printed text starts with it.
        EXPECT_EQ(printed().rfind(std::string("DXDefTexture: failed to load ") + c.name + ", D3DXERR_INVALIDDATA.\n",
                                  0),
                  0u)
            << printed();
        EXPECT_EQ(t->GetD3DTexture(), nullptr);
        EXPECT_EQ(t->GetStep(), 0);
        EXPECT_EQ(t->GetMaxStep(), 0) << "the manager stops asking";
        PrintCapture::text().clear();
        // Neither a second load nor an unload followed by a load prints anything. A file that
        // failed once is not read again, unlike the procedural texture further on.
        t->LoadToStep(1);
        t->Unload(0);
        t->LoadToStep(1);
        EXPECT_EQ(printed(), "");
        // Binding still succeeds and binds no texture, as the check after the loop shows.
        EXPECT_TRUE(t->Bind(0)) << "a failed texture binds as no texture";
    }
    renderer->ApplyTextures();
    // The output is preset to a non-null value, so the check proves GetTexture wrote null into it.
    IDirect3DBaseTexture8* bound = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    renderer->GetDevice()->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(TextureTest, CubeFacesAreHandedOutCountedAndTheCubeReportsItsOwnLevels)
{
    // Faces of three levels each; the loader keeps one level.
    dir.write("sky.dds", ddsArgb(4, 3, 6, [](int face, uint32_t level, uint32_t i) {
                  // Bits 16 to 23 hold the face, bits 8 to 15 the level and the low byte the texel
                  // index, under full alpha. For example, face 3 (negative Y), level 0, texel 5 is
                  // 0xFF030005.
                  return 0xFF000000u | static_cast<uint32_t>(face) << 16 | level << 8 | i;
              }));
    dir.write("flat.dds", threeLevels());
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(start());

    DXCubeTexture sky;
    ASSERT_TRUE(sky.Init("sky.dds"));
    EXPECT_EQ(sky.GetName(), "sky.dds");
    EXPECT_TRUE(sky.HasAlpha());
    EXPECT_EQ(sky.GetFaceSurface(0, 0), nullptr) << "not loaded";
    sky.LoadTo(1);
    ASSERT_NE(sky.GetD3DTexture(), nullptr);
    EXPECT_NE(printed().find("DXCubeTexture: sky.dds successfully loaded\n"), std::string::npos);
    EXPECT_EQ(sky.GetEdgeLength(), 4u);
    EXPECT_EQ(sky.GetFormat(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(sky.GetLevels(), 1u) << "the levels the cube has, not the file's three";
    EXPECT_TRUE(sky.HasAlpha());
    // A cube leaves GetSize's outputs untouched, so the preset values survive.
    int w = -7, h = -9;
    sky.GetSize(w, h);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -9);

    d3d::recordJournal(true);
    // A second request for the same face and level returns the cached surface, making only one
    // GetCubeMapSurface call.
    IDirect3DSurface8* first = sky.GetFaceSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sky.GetFaceSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0), first);
    EXPECT_EQ(d3d::journalCount("GetCubeMapSurface"), 1u);
    EXPECT_EQ(texels(first)[5], 0xFF030005u);
    // Face 6, face -1, and levels 1 and 12 are all out of range for a six-faced, one-level cube.
    // They are refused without a call to the device.
    for (auto [face, level] : {std::pair{6, 0u}, std::pair{-1, 0u}, std::pair{0, 1u}, std::pair{0, 12u}})
    {
        SCOPED_TRACE(std::to_string(face) + "/" + std::to_string(level));
        EXPECT_EQ(sky.GetFaceSurface(face, level), nullptr);
    }
    EXPECT_EQ(d3d::journalCount("GetCubeMapSurface"), 1u) << "refused without a device call";

    // Two give-backs release the surface; a third finds nothing.
    EXPECT_EQ(sky.ReleaseSurface(first), 0);
    EXPECT_EQ(sky.GetFaceSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0), first);
    sky.ReleaseSurface(first);
    sky.ReleaseSurface(first);
    sky.ReleaseSurface(first);
    d3d::clearJournal();
    // A new GetCubeMapSurface call shows the releases above dropped the cache entry.
    IDirect3DSurface8* again = sky.GetFaceSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0);
    EXPECT_EQ(d3d::journalCount("GetCubeMapSurface"), 1u) << "the entry was cleared";
    ASSERT_NE(again, nullptr);

    // An unload with a surface still cached lets go of it, and the next load starts afresh.
    PrintCapture::text().clear();
    // Unloading with a surface still cached prints the unload, drops the texture, and lets the
    // next load hand out faces again.
    sky.Unload(0);
    EXPECT_EQ(printed(), "DXCubeTexture: sky.dds unloaded\n");
    EXPECT_EQ(sky.GetD3DTexture(), nullptr);
    sky.LoadTo(1);
    EXPECT_NE(sky.GetFaceSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0), nullptr);

    // A file that is no cube: reported, loaded without a cube, not tried again.
    DXCubeTexture flat;
    // flat.dds is a plain texture. Loading it as a cube reports the failure but still reaches step
    // 1, with no texture and no faces, and the second load prints nothing.
    flat.Init("flat.dds");
    PrintCapture::text().clear();
    flat.LoadTo(1);
    EXPECT_EQ(printed(), "DXCubeTexture: failed to load flat.dds, D3DXERR_INVALIDDATA.\n");
    EXPECT_EQ(flat.GetStep(), 1);
    EXPECT_EQ(flat.GetD3DTexture(), nullptr);
    EXPECT_EQ(flat.GetFaceSurface(0, 0), nullptr);
    PrintCapture::text().clear();
    flat.LoadTo(1);
    EXPECT_EQ(printed(), "");
}

TEST_F(TextureTest, EmptyCubesFollowTheirDescription)
{
    ASSERT_TRUE(start());
    // The built-in direction cube is registered and described.
    auto* renorm = fetch<DXCubeTexture>("RenormMap");
    ASSERT_EQ(renorm, globalRenormMap);
    renorm->LoadTo(1);
    ASSERT_NE(renorm->GetD3DTexture(), nullptr);
    EXPECT_EQ(renorm->GetEdgeLength(), 128u);
    EXPECT_EQ(renorm->GetD3DTexture()->GetLevelCount(), 1u);
    EXPECT_FALSE(renorm->HasAlpha());

    DXCubeTexture chain;
    // With 0 in the second place, the cube gets the full chain for an edge of 8: 8, 4, 2 and 1, so
    // face 5 has a level 3.
    chain.SetDesc(8, 0, 0, D3DFMT_X8R8G8B8);
    chain.LoadTo(1);
    EXPECT_EQ(chain.GetLevels(), 4u) << "a full chain of an edge of 8";
    EXPECT_NE(chain.GetFaceSurface(5, 3), nullptr);
    EXPECT_EQ(chain.GetUsage(), 0u);

    DXCubeTexture refused;
    refused.SetDesc(8, 1, 0, D3DFMT_DXT3);
    // The next CreateCubeTexture fails, and the report calls the cube "empty".
    d3d::failNextCall("CreateCubeTexture", D3DERR_OUTOFVIDEOMEMORY);
    PrintCapture::text().clear();
    refused.LoadTo(1);
    EXPECT_EQ(printed(), "DXCubeTexture: failed to create empty, D3DERR_OUTOFVIDEOMEMORY.\n");
    EXPECT_EQ(refused.GetD3DTexture(), nullptr);
    EXPECT_EQ(refused.GetFaceSurface(0, 0), nullptr);
}

TEST_F(TextureTest, DepthKindsFollowTheRenderersDepthFormat)
{
    // Each pass restarts the renderer on an adapter that offers only one depth format. The depth
    // kinds must then take that format.
    for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24S8})
    {
        SCOPED_TRACE(static_cast<int>(format));
        d3d::Adapter adapter = d3d::defaultAdapter();
        adapter.depthFormats = {format};
        d3d::setAdapters({adapter});
        // Releasing first makes start() build the device again on the new adapter.
        renderer->Release();
        ASSERT_TRUE(start());
        ASSERT_EQ(renderer->GetDepthStencilFormat(), format);

        auto* texture = dynamic_cast<DXProceduralTexture*>(resourcer->createResource(resourceTexture, "ZTexture"));
        auto* surface = dynamic_cast<DXSurface*>(resourcer->createResource(resourceTexture, "ZBuffer"));
        ASSERT_TRUE(texture && surface);
        EXPECT_EQ(texture->GetFormat(), format);
        EXPECT_EQ(texture->GetUsage(), static_cast<DWORD>(D3DUSAGE_DEPTHSTENCIL));
        EXPECT_EQ(texture->GetLevels(), 1u);
        EXPECT_EQ(surface->GetFormat(), format);
        surface->LoadTo(1);
        IDirect3DSurface8* s = surface->GetSurface(0);
        ASSERT_NE(s, nullptr);
        D3DSURFACE_DESC desc{};
        s->GetDesc(&desc);
        EXPECT_EQ(desc.Format, format);
        EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_DEPTHSTENCIL));
        surface->ReleaseSurface(s);
        // Both were created but never registered, so the test deletes them itself.
        delete texture;
        delete surface;
    }
    // A target surface made with an empty name takes the display format.
    auto* target = dynamic_cast<DXSurface*>(DXSurface::CreateTarget(resourceTexture, ""));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetFormat(), renderer->GetDisplaySettings().format);
    delete target;
}

TEST_F(TextureTest, ProceduralTexturesCacheTheirLevelsAndRetryOnlyAfterAnUnload)
{
    d3d::Adapter adapter = d3d::defaultAdapter();
    // Raising the adapter's width limit to 4096 lets the 4096 by 1 size below be created.
    adapter.caps.MaxTextureWidth = 4096;
    d3d::setAdapters({adapter});
    ASSERT_TRUE(start());
    // Before any load, the procedural texture reports 256 by 256 and no alpha.
    auto* target = make<DXProceduralTexture>("Procedural", "clrTexShadowMap");
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->HasAlpha());
    int w = 0, h = 0;
    target->GetSize(w, h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    target->LoadTo(1);
    ASSERT_NE(target->GetD3DTexture(), nullptr);
    // One default-pool resource is live after the load.
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources, 1u);

    d3d::recordJournal(true);
    // Level 0 is fetched from the device only once. Even after two give-backs it stays cached
    // until the unload.
    IDirect3DSurface8* level0 = target->GetSurface(0);
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(target->GetSurface(0), level0);
    target->ReleaseSurface(level0);
    target->ReleaseSurface(level0);
    EXPECT_EQ(target->GetSurface(0), level0) << "kept until the unload";
    // The texture has one level, so level 1 is refused.
    EXPECT_EQ(target->GetSurface(1), nullptr);
    EXPECT_EQ(d3d::journalCount("GetSurfaceLevel"), 1u);
    D3DSURFACE_DESC desc{};
    level0->GetDesc(&desc);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    // More levels than the cache holds: the ones past it are refused, not written past the end.
    target->SetSize(4096, 1);
    EXPECT_EQ(target->GetD3DTexture(), nullptr);
    EXPECT_EQ(d3d::deviceStats(renderer->GetDevice()).liveDefaultPoolResources, 0u) << "cached surfaces go too";
    // Thirteen levels fit a 4096 edge: 4096, 2048 and so on down to 1. GetSurface works for level
    // 11 but not 12, so the cache covers levels 0 to 11.
    target->SetDesc(13, 0, D3DFMT_A8R8G8B8);
    target->LoadTo(1);
    ASSERT_NE(target->GetD3DTexture(), nullptr);
    EXPECT_EQ(target->GetD3DTexture()->GetLevelCount(), 13u);
    EXPECT_NE(target->GetSurface(11), nullptr);
    EXPECT_EQ(target->GetSurface(12), nullptr);

    // Here a level count of 0 gives one level, not the full chain it gives a cube.
    target->SetDesc(0, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8);
    EXPECT_EQ(target->GetLevels(), 1u);
    EXPECT_EQ(target->GetFormat(), D3DFMT_X8R8G8B8);

    // A failed creation stands until an unload (a device reset) allows another try.
    d3d::failNextCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    PrintCapture::text().clear();
    // After the failed create, GetMaxStep drops to 0 and LoadToStep makes no new attempt. Only
    // Unload restores the maximum of 1, so the next load succeeds.
    target->LoadTo(1);
    EXPECT_EQ(printed(), "DXProceduralTexture: failed to create, D3DERR_OUTOFVIDEOMEMORY.\n");
    EXPECT_EQ(target->GetMaxStep(), 0);
    EXPECT_EQ(target->GetSurface(0), nullptr);
    target->LoadToStep(1);
    EXPECT_EQ(target->GetD3DTexture(), nullptr);
    target->Unload(0);
    EXPECT_EQ(target->GetMaxStep(), 1);
    target->LoadTo(1);
    EXPECT_NE(target->GetD3DTexture(), nullptr);
}

TEST_F(TextureTest, SurfacesAreUseCountedAndAFailedOneStaysEmpty)
{
    ASSERT_TRUE(start());
    auto* depth = make<DXSurface>("ZBuffer", "depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetD3DTexture(), nullptr);
    EXPECT_EQ(depth->GetSurface(0), nullptr);
    depth->LoadTo(1);
    // The load prints the depth format it used as a number.
    EXPECT_NE(printed().find("DXSurface(depth)::LoadToStep(...) [format = " +
                             std::to_string(renderer->GetDepthStencilFormat()) + "]\n"),
              std::string::npos);
    // The level number is ignored: levels 0 and 3 return the same surface. Every GetSurface adds a
    // use and every ReleaseSurface returns the uses left.
    IDirect3DSurface8* s = depth->GetSurface(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(depth->GetSurface(3), s);
    EXPECT_EQ(depth->ReleaseSurface(s), 2);
    EXPECT_EQ(depth->ReleaseSurface(s), 1);
    EXPECT_EQ(depth->GetSurface(0), s) << "still held with a count of 1";
    depth->ReleaseSurface(s);
    EXPECT_EQ(depth->ReleaseSurface(s), 0);
    // Once the count reaches 0, the surface is gone: GetSurface gives null and further give-backs
    // return 0.
    EXPECT_EQ(depth->GetSurface(0), nullptr);
    EXPECT_EQ(depth->ReleaseSurface(s), 0);

    // Unloading lets the surface be made again.
    depth->Unload(0);
    depth->LoadTo(1);
    EXPECT_NE(depth->GetSurface(0), nullptr);

    struct Case
    {
        UINT kind;
        const char* call;
        const char* message;
    } cases[] = {
        {DXSurface::renderTarget, "CreateRenderTarget", "DXSurface: failed to create Render Target"},
        {DXSurface::depthStencil, "CreateDepthStencilSurface", "DXSurface: failed to create Depth Stencil Surface"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        DXSurface surface;
        // A non-zero kind takes the renderer's depth format and a zero kind takes X8R8G8B8.
        surface.SetDesc(c.kind, c.kind ? renderer->GetDepthStencilFormat() : D3DFMT_X8R8G8B8, FALSE);
        d3d::failNextCall(c.call, D3DERR_OUTOFVIDEOMEMORY);
        PrintCapture::text().clear();
        surface.LoadTo(1);
        EXPECT_NE(printed().find(std::string(c.message) + ", D3DERR_OUTOFVIDEOMEMORY.\n"), std::string::npos);
        // A failed create still reaches step 1 with no surface. After Unload, the next load tries
        // again and succeeds.
        EXPECT_EQ(surface.GetStep(), 1);
        EXPECT_EQ(surface.GetSurface(0), nullptr);
        EXPECT_EQ(surface.ReleaseSurface(nullptr), 0);
        surface.Unload(0);
        surface.LoadTo(1);
        EXPECT_NE(surface.GetSurface(0), nullptr) << "made at the next load";
    }
}

TEST_F(TextureTest, RenderTargetsAreLevelZeroOfTheirTextures)
{
    ASSERT_TRUE(start());
    TargetListener listener;
    // The listener sees each of the three SetRenderTarget calls below, the refused one included.
    renderer->AddCallback(&listener, eventSetRenderTarget);
    auto* color = make<DXProceduralTexture>("Procedural", "clrTexShadowMap");
    auto* depth = make<DXSurface>("ZBuffer", "ZTexShadowMap");
    ASSERT_TRUE(color && depth);
    color->SetSize(64, 32);
    depth->SetSize(64, 32);
    color->LoadTo(1);
    depth->LoadTo(1);

    IDirect3DDevice8* device = renderer->GetDevice();
    renderer->SetRenderTarget(color, depth);
    // The renderer's size follows the colour target.
    EXPECT_EQ(renderer->GetWidth(), 64u);
    EXPECT_EQ(renderer->GetHeight(), 32u);
    IDirect3DSurface8* current = nullptr;
    device->GetRenderTarget(&current);
    IDirect3DSurface8* level0 = color->GetSurface(0);
    EXPECT_EQ(current, level0);
    // Both references are given back: the use GetSurface added and the reference GetRenderTarget
    // returned.
    color->ReleaseSurface(level0);
    if (current) current->Release();
    Texture* c = nullptr;
    Texture* d = nullptr;
    renderer->GetRenderTarget(&c, &d);
    EXPECT_EQ(c, color);
    EXPECT_EQ(d, depth);

    // The cleared target's texels are the texture's own.
    const float red[3] = {1.0f, 0.0f, 0.0f};
    renderer->Clear(true, true, false, red);
    IDirect3DSurface8* copy = nullptr;
    // The target is copied into an A8R8G8B8 image surface to read it. Its last texel must be red
    // with zero in the top byte.
    ASSERT_EQ(device->CreateImageSurface(64, 32, D3DFMT_A8R8G8B8, &copy), D3D_OK);
    ASSERT_EQ(device->CopyRects(level0, nullptr, 0, copy, nullptr), D3D_OK);
    EXPECT_EQ(texels(copy)[64 * 32 - 1], 0x00FF0000u);
    copy->Release();

    // A depth surface smaller than the colour target is refused and named in the report.
    depth->SetSize(16, 16);
    depth->LoadTo(1);
    PrintCapture::text().clear();
    renderer->SetRenderTarget(color, depth);
    EXPECT_EQ(printed(), "DXRenderer::SetRenderTarget(clrTexShadowMap, ZTexShadowMap), D3DERR_INVALIDCALL.\n");

    // No textures: the back buffer and its depth surface again.
    renderer->SetRenderTarget(nullptr, nullptr);
    EXPECT_EQ(renderer->GetWidth(), 1024u);
    IDirect3DSurface8* back = nullptr;
    device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->GetRenderTarget(&current);
    EXPECT_EQ(current, back);
    current->Release();
    back->Release();
    ASSERT_EQ(listener.seen.size(), 3u);
    EXPECT_EQ(listener.seen[0], (std::pair<Texture*, Texture*>{color, depth}));
    EXPECT_EQ(listener.seen[2], (std::pair<Texture*, Texture*>{nullptr, nullptr}));

    // Default-pool textures go with a lost device and come back at the next load.
    d3d::loseDevices(true);
    EXPECT_TRUE(renderer->Present());
    EXPECT_EQ(d3d::deviceStats(device).liveDefaultPoolResources, 0u);
    color->LoadTo(1);
    EXPECT_NE(color->GetSurface(0), nullptr);
}

// Whatever gives the renderer a fresh back buffer (a recovered loss, new parameters, a new device)
// leaves no texture as target: none is named, the size is the back buffer's, and the next view
// covers the whole back buffer.
TEST_F(TextureTest, EveryFreshBackBufferForgetsTheTextureTargets)
{
    // Owns every parsed configuration until the test ends, since SetParams is handed only the raw
    // pointer.
    std::vector<std::unique_ptr<ConfigParser>> kept;
    auto* color = make<DXProceduralTexture>("Procedural", "clrTexShadowMap");
    auto* depth = make<DXSurface>("ZBuffer", "ZTexShadowMap");
    ASSERT_TRUE(color && depth);
    color->SetSize(64, 32);
    depth->SetSize(64, 32);
    struct Path
    {
        const char* name;
        std::function<void()> reset;
        UINT width, height;
    };
    const Path paths[] = {
        {"lost device recovered",
         [] {
             d3d::loseDevices(true);
             EXPECT_TRUE(renderer->Present());
         },
         1024, 768},
        {"parameter change",
         [&] {
             kept.push_back(parseConfig("DisplayMode { frequency = 0; resolution = {640, 480}; }\n"));
             renderer->SetParams(kept.back().get());
         },
         640, 480},
        {"released and started again",
         [this] {
             // Right after Release, before any restart, no target is named and the width is
             // already the back buffer's 1024.
             renderer->Release();
             Texture* c = nullptr;
             Texture* d = nullptr;
             renderer->GetRenderTarget(&c, &d);
             EXPECT_EQ(c, nullptr);
             EXPECT_EQ(d, nullptr);
             EXPECT_EQ(renderer->GetWidth(), 1024u);
             ASSERT_TRUE(start());
         },
         1024, 768},
        {"named while released, then started again",
         [&] {
             // A target named while the renderer is released must not survive the restart.
             renderer->Release();
             renderer->SetRenderTarget(color, depth);
             ASSERT_TRUE(start());
         },
         1024, 768},
        {"parameters the device cannot take, then recovered",
         [&] {
             // A 4096 by 4096 mode the device cannot take leaves the back buffer at 1024 by 768.
             // Present then recovers with the old parameters.
             kept.push_back(parseConfig("DisplayMode { frequency = 0; resolution = {4096, 4096}; }\n"));
             renderer->SetParams(kept.back().get());
             EXPECT_EQ(renderer->GetWidth(), 1024u) << "no texture is the target";
             EXPECT_EQ(renderer->GetHeight(), 768u);
             EXPECT_TRUE(renderer->Present()) << "recovered with the old parameters";
         },
         1024, 768},
    };
    for (const Path& path : paths)
    {
        SCOPED_TRACE(path.name);
        // Each path starts the renderer, loads both textures and makes them the target at 64 by 32
        // before resetting.
        ASSERT_TRUE(start());
        color->LoadTo(1);
        depth->LoadTo(1);
        renderer->SetRenderTarget(color, depth);
        ASSERT_EQ(renderer->GetWidth(), 64u);
        ASSERT_EQ(renderer->GetHeight(), 32u);

        path.reset();
        ASSERT_TRUE(renderer->IsInitialized());
        // The outputs are preset to the textures, so the checks prove GetRenderTarget wrote null
        // into both.
        Texture* c = color;
        Texture* d = depth;
        renderer->GetRenderTarget(&c, &d);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(renderer->GetWidth(), path.width);
        EXPECT_EQ(renderer->GetHeight(), path.height);
        // The next view must cover the whole back buffer, starting at the origin.
        renderer->SetViewParams(ViewParams(0));
        D3DVIEWPORT8 viewport{};
        ASSERT_EQ(renderer->GetDevice()->GetViewport(&viewport), D3D_OK);
        EXPECT_EQ(std::make_tuple(viewport.X, viewport.Y, viewport.Width, viewport.Height),
                  std::make_tuple(0u, 0u, path.width, path.height));
        // Each path ends released so the next one starts from a fresh device.
        renderer->Release();
    }
}

TEST_F(TextureTest, UnregisteringKeepsAllButThePlainKindAndAnEarlierTypeManager)
{
    EXPECT_NE(resourcer->getTypeManager(resourceTexture), nullptr);
    // Detaching the module removes the texture type manager and the global texture manager. The
    // "Standart" kind goes with them, while "DXDefTexture" can still be created.
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(resourcer->getTypeManager(resourceTexture), nullptr);
    EXPECT_EQ(globalTextureManager, nullptr);
    EXPECT_EQ(resourcer->createResource(resourceTexture, "Standart"), nullptr);
    Resource* kept = resourcer->createResource(resourceTexture, "DXDefTexture");
    EXPECT_NE(dynamic_cast<DXDefTexture*>(kept), nullptr);
    delete kept;

    // A type manager already in place at attach time is kept through both attach and detach, and
    // no global texture manager is made.
    DefResourceManager earlier("Procedural");
    resourcer->setTypeManager(resourceTexture, &earlier);
    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(resourcer->getTypeManager(resourceTexture), &earlier);
    EXPECT_EQ(globalTextureManager, nullptr);
    graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(resourcer->getTypeManager(resourceTexture), &earlier);
    // With the slot emptied, attaching again behaves as it did at the start of the test.
    resourcer->setTypeManager(resourceTexture, nullptr);
    ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
}

TEST_F(TextureTest, DirectionCubeHoldsTheUnitVectorToEachTexel)
{
    ASSERT_TRUE(start());
    DXCubeTexture cube;
    cube.SetDesc(4, 1, 0, D3DFMT_A8R8G8B8);
    {
        // Filling a cube that is not loaded fails and raises one assertion report, named
        // texVVCubeMap.
        restest::AssertCapture asserts;
        EXPECT_FALSE(renderer->FillVectorCubeMap(&cube)) << "not loaded";
        EXPECT_EQ(asserts.reports(), std::vector<std::string>{"texVVCubeMap"});
    }
    cube.LoadTo(1);
    ASSERT_TRUE(renderer->FillVectorCubeMap(&cube));
    // Each case reads one texel of level 0 at row * 4 + column. The trailing comments give the
    // direction from the cube's centre to that texel.
    struct Case
    {
        int face;
        int row;
        int column;
        DWORD texel;
    } cases[] = {
        {D3DCUBEMAP_FACE_POSITIVE_X, 0, 0, 0xFFC9C9C9u}, // (2, 2, 2)
        {D3DCUBEMAP_FACE_NEGATIVE_Z, 2, 2, 0xFF7F7F00u}, // (0, 0, -2)
        {D3DCUBEMAP_FACE_POSITIVE_Y, 1, 3, 0xFFB3E74Bu}, // (1, 2, -1)
        {D3DCUBEMAP_FACE_NEGATIVE_X, 2, 0, 0xFF257F25u}, // (-2, 0, -2)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.face);
        IDirect3DSurface8* face = cube.GetFaceSurface(c.face, 0);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(texels(face)[c.row * 4 + c.column], c.texel);
        // Each face surface is given back after it is read.
        cube.ReleaseSurface(face);
    }
}
