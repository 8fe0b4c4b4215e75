// The headless Direct3D 8: resources and pitches, copies, states, draws, journal, faults and loss.
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/d3d8/formats.h"
#include "platform/d3d8/shader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace d3d = platform::d3d8;

namespace
{
// A nonzero window handle value for device creation; nothing in these tests creates a real window
// behind it.
HWND fakeWindow()
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000));
}

// Present parameters for a windowed 64 by 32 X8R8G8B8 chain with one back buffer and a D24S8 auto
// depth buffer. Tests change single fields of the result to build the chains they expect to be
// accepted or refused.
D3DPRESENT_PARAMETERS windowed(UINT w = 64, UINT h = 32)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = fakeWindow();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    return pp;
}

// Gives each test one Direct3D object and one device on adapter 0, built from windowed(). TearDown
// expects both Release calls to return 0, because every resource holds its device. A test must
// therefore release all it made, or take over the device itself as
// DeviceLivesUntilItsLastResourceGoes does by nulling dev_.
class D3D8 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // resetAll runs before creation so adapters, faults and journal entries left by an earlier
        // test do not reach this one. The journal test shows it also switches recording off.
        d3d::resetAll();
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp = windowed();
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_),
                  D3D_OK);
    }
    void TearDown() override
    {
        if (dev_)
        {
            EXPECT_EQ(dev_->Release(), 0u);
        }
        if (d3d_)
        {
            EXPECT_EQ(d3d_->Release(), 0u);
        }
        // Reset once more after both releases so whatever this test installed does not carry into
        // the next.
        d3d::resetAll();
    }
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* dev_ = nullptr;
};
} // namespace

TEST_F(D3D8, TextureLevelsHaveDocumentedSizesAndPitches)
{
    // pitch0 is the expected pitch of level 0. levels is the full chain length, since
    // CreateTexture is given 0 levels and builds every level down to 1 by 1.
    struct Case
    {
        const char* name;
        D3DFORMAT format;
        UINT width, height;
        INT pitch0;
        UINT levels;
    };
    // Rows are expected padded to four bytes: R5G6B5 3 wide is 6 bytes padded to 8, L8 5 wide is
    // 8, A8L8 7 wide is 14 padded to 16. DXT pitches are one row of 4 by 4 blocks: DXT1 8 wide is
    // 2 blocks of 8 bytes, 16, and DXT5 is 2 of 16, 32. Each side halves with a floor of 1 until
    // both reach 1, so 5 by 3 gives 5x3, 2x1 and 1x1, three levels, and 16 square gives five.
    const Case cases[] = {
        {"A8R8G8B8", D3DFMT_A8R8G8B8, 5, 3, 20, 3},  {"X8R8G8B8", D3DFMT_X8R8G8B8, 16, 16, 64, 5},
        {"R5G6B5 odd", D3DFMT_R5G6B5, 3, 2, 8, 2},   {"A4R4G4B4", D3DFMT_A4R4G4B4, 4, 4, 8, 3},
        {"L8 padded", D3DFMT_L8, 5, 1, 8, 3},         {"A8L8", D3DFMT_A8L8, 7, 7, 16, 3},
        {"DXT1 blocks", D3DFMT_DXT1, 8, 8, 16, 4},    {"DXT5 blocks", D3DFMT_DXT5, 8, 4, 32, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* tex = nullptr;
        ASSERT_EQ(dev_->CreateTexture(c.width, c.height, 0, 0, c.format, D3DPOOL_MANAGED, &tex), D3D_OK);
        EXPECT_EQ(tex->GetLevelCount(), c.levels);
        D3DSURFACE_DESC desc{};
        // The last level must be 1 by 1 whatever the aspect ratio. A chain that stopped when
        // either side reached 1 would end at 2 by 1 for 5 by 3 and fail here.
        ASSERT_EQ(tex->GetLevelDesc(tex->GetLevelCount() - 1, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, 1u);
        EXPECT_EQ(desc.Height, 1u);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        EXPECT_EQ(lr.Pitch, c.pitch0);
        // Chooses the row count for the write. Block formats cover (height + 3) / 4 rows of
        // blocks, so DXT1 8 by 8 writes 2 rows of 16 bytes rather than 8.
        const bool blocks = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT5;
        // The whole locked area is writable (the sanitizer checks the bounds).
        std::memset(lr.pBits, 0xAB, static_cast<size_t>(lr.Pitch) * (blocks ? (c.height + 3) / 4 : c.height));
        EXPECT_EQ(tex->UnlockRect(0), D3D_OK);
        EXPECT_EQ(tex->Release(), 0u);
    }
}

TEST_F(D3D8, LocksFollowPoolAndUsageRules)
{
    IDirect3DTexture8* plain = nullptr;
    IDirect3DTexture8* dynamic = nullptr;
    IDirect3DTexture8* target = nullptr;
    // Of these three default-pool textures only the dynamic one may be locked; the plain and
    // render-target ones refuse LockRect.
    ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(plain->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(dynamic->LockRect(0, &lr, nullptr, 0), D3D_OK);
    BYTE* base = static_cast<BYTE*>(lr.pBits);
    // Locks must pair exactly: a level already locked refuses a second lock, and UnlockRect on an
    // unlocked level is refused as well.
    EXPECT_EQ(dynamic->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "second lock";
    EXPECT_EQ(dynamic->UnlockRect(0), D3D_OK);
    EXPECT_EQ(dynamic->UnlockRect(0), D3DERR_INVALIDCALL) << "unlock without lock";
    // A sub-rectangle lock points at its top-left texel. With pitch 32 (8 texels of 4 bytes),
    // {2,3} is 3 * 32 + 2 * 4 = 104 bytes past the whole-level pointer kept in base.
    RECT r{2, 3, 4, 5};
    ASSERT_EQ(dynamic->LockRect(0, &lr, &r, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(lr.pBits), base + 3 * 32 + 2 * 4);
    dynamic->UnlockRect(0);
    // Right edge 9 passes the 8-texel width, so this rectangle is refused. Level 1 does not exist
    // because the texture was made with one level.
    RECT outside{6, 6, 9, 8};
    EXPECT_EQ(dynamic->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dynamic->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "no such level";

    // Creation arguments the device refuses.
    IDirect3DTexture8* bad = nullptr;
    // Each of these is refused: zero width; 5 levels where 8 by 8 has only 4 (8, 4, 2, 1); a
    // render target outside the default pool; the palettized P8 format. bad must stay null through
    // every refusal.
    EXPECT_EQ(dev_->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(bad, nullptr);
    plain->Release();
    dynamic->Release();
    target->Release();
}

TEST_F(D3D8, SurfacesOfATextureShareItsReferenceCount)
{
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    IDirect3DSurface8* level1 = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(1, &level1), D3D_OK);
    // The level surface holds its texture, so the caller's release leaves a count of 1 and the
    // texture stays alive.
    EXPECT_EQ(tex->Release(), 1u) << "the surface keeps the texture";
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(level1->GetDesc(&desc), D3D_OK);
    // Level 1 of a 4 by 4 texture is 2 by 2.
    EXPECT_EQ(desc.Width, 2u);
    IDirect3DTexture8* container = nullptr;
    // GetContainer hands back the same texture with a new reference, which is released at once.
    // The final surface release returning 0 ends surface and texture together.
    ASSERT_EQ(level1->GetContainer(IID_IDirect3DTexture8, reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, tex);
    container->Release();
    EXPECT_EQ(level1->Release(), 0u);
}

TEST_F(D3D8, UpdateTextureCopiesDirtySystemTexturesToTheDefaultPool)
{
    IDirect3DTexture8* sys = nullptr;
    IDirect3DTexture8* vid = nullptr;
    IDirect3DTexture8* managed = nullptr;
    // The system texture is 8 by 8 with four levels and the default one is 4 by 4 with three. The
    // test expects UpdateTexture to match levels by size. Source levels 1 and 2 therefore land in
    // destination levels 0 and 1, and source level 0 has no destination.
    ASSERT_EQ(dev_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    // Writes value into every texel of one system level. flags go to LockRect so
    // D3DLOCK_NO_DIRTY_UPDATE can keep the lock from marking the level dirty.
    auto fill = [&](UINT level, DWORD value, DWORD flags) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(sys->LockRect(level, &lr, nullptr, flags), D3D_OK);
        D3DSURFACE_DESC d{};
        sys->GetLevelDesc(level, &d);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &value, 4);
        sys->UnlockRect(level);
    };
    fill(1, 0x11223344u, 0);
    fill(2, 0x55667788u, 0);
    ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);

    // Read the default-pool texture back through a copy into an image surface.
    auto readBack = [&](UINT level) {
        IDirect3DSurface8* s = nullptr;
        IDirect3DSurface8* img = nullptr;
        vid->GetSurfaceLevel(level, &s);
        D3DSURFACE_DESC d{};
        s->GetDesc(&d);
        dev_->CreateImageSurface(d.Width, d.Height, D3DFMT_A8R8G8B8, &img);
        // A default-pool texture cannot be locked. The level is instead copied whole into a
        // lockable image surface of its size, and that surface's first texel is read.
        EXPECT_EQ(dev_->CopyRects(s, nullptr, 0, img, nullptr), D3D_OK);
        D3DLOCKED_RECT lr{};
        img->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        DWORD v;
        std::memcpy(&v, lr.pBits, 4);
        img->UnlockRect();
        img->Release();
        s->Release();
        return v;
    };
    EXPECT_EQ(readBack(0), 0x11223344u) << "source level 1 is the 4x4 level";
    EXPECT_EQ(readBack(1), 0x55667788u);

    // Without a dirty region nothing is copied.
    fill(1, 0x99999999u, D3DLOCK_NO_DIRTY_UPDATE);
    // The first update left nothing dirty, and the no-dirty-update lock added nothing, so the old
    // value stays.
    ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);
    EXPECT_EQ(readBack(0), 0x11223344u);
    // A null rectangle marks the whole texture dirty, so the next update carries 0x99999999
    // across.
    ASSERT_EQ(sys->AddDirtyRect(nullptr), D3D_OK);
    ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);
    EXPECT_EQ(readBack(0), 0x99999999u);

    EXPECT_EQ(dev_->UpdateTexture(sys, managed), D3DERR_INVALIDCALL) << "destination must be default pool";
    // The roles are not interchangeable: a default-pool source copied into a system-memory texture
    // is refused too.
    EXPECT_EQ(dev_->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
    sys->Release();
    vid->Release();
    managed->Release();
}

TEST_F(D3D8, CopyRectsChecksFormatsAndBounds)
{
    IDirect3DSurface8* a = nullptr;
    IDirect3DSurface8* b = nullptr;
    IDirect3DSurface8* other = nullptr;
    // a is 4 by 4 at 2 bytes, so its pitch is 4 * 2 = 8. Each texel is filled with y * 16 + x, so
    // a copied texel shows where it came from.
    ASSERT_EQ(dev_->CreateImageSurface(4, 4, D3DFMT_R5G6B5, &a), D3D_OK);
    ASSERT_EQ(dev_->CreateImageSurface(8, 8, D3DFMT_R5G6B5, &b), D3D_OK);
    ASSERT_EQ(dev_->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &other), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(a->LockRect(&lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            WORD v = static_cast<WORD>(y * 16 + x);
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 2, &v, 2);
        }
    a->UnlockRect();
    RECT r{1, 1, 3, 3};
    POINT p{6, 5};
    // The 2 by 2 rectangle from (1,1) lands at (6,5). Source (1,1) = 17 goes to (6,5) and source
    // (2,2) = 34 to (7,6). (5,5), outside it, keeps the 0 the surface was created with.
    ASSERT_EQ(dev_->CopyRects(a, &r, 1, b, &p), D3D_OK);
    ASSERT_EQ(b->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto at = [&](int x, int y) {
        WORD v;
        std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 2, 2);
        return v;
    };
    EXPECT_EQ(at(6, 5), 17);
    EXPECT_EQ(at(7, 6), 34);
    EXPECT_EQ(at(5, 5), 0);
    b->UnlockRect();
    // From (7,7) a 2 by 2 rectangle would reach index 8, past the last row and column of the 8 by
    // 8 surface. Null rectangles copy the whole source to the origin, which needs equal formats
    // and a source no larger than the destination.
    POINT outside{7, 7};
    EXPECT_EQ(dev_->CopyRects(a, &r, 1, b, &outside), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->CopyRects(a, nullptr, 0, other, nullptr), D3DERR_INVALIDCALL) << "formats differ";
    EXPECT_EQ(dev_->CopyRects(b, nullptr, 0, a, nullptr), D3DERR_INVALIDCALL) << "source larger";
    a->Release();
    b->Release();
    other->Release();
}

TEST_F(D3D8, ClearPresentAndFrontBufferReadBack)
{
    // D3DRECT corners are exclusive on the right and bottom. {2,2,4,3} covers only (2,2) and
    // (3,2), which the checks against (4,2) and (2,3) below confirm.
    D3DRECT rect{2, 2, 4, 3};
    // Target, depth and stencil are cleared together first, so the rectangle clear paints over a
    // known color.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF102030u, 1.0f, 5),
              D3D_OK);
    ASSERT_EQ(dev_->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFA0B0C0u, 0.0f, 0), D3D_OK);
    // Present moves the back buffer to the front, which GetFrontBuffer reads below.
    ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    D3DDISPLAYMODE mode{};
    // The front buffer has the display's size, 1024 wide rather than the 64 by 32 back buffer. The
    // screenshot surface is sized from the display mode, and the cleared pixels are read at its
    // top-left corner.
    ASSERT_EQ(dev_->GetDisplayMode(&mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1024u);
    IDirect3DSurface8* shot = nullptr;
    ASSERT_EQ(dev_->CreateImageSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, &shot), D3D_OK);
    ASSERT_EQ(dev_->GetFrontBuffer(shot), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto px = [&](int x, int y) {
        DWORD v;
        std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
        return v;
    };
    EXPECT_EQ(px(0, 0), 0xFF102030u);
    EXPECT_EQ(px(2, 2), 0xFFA0B0C0u);
    EXPECT_EQ(px(3, 2), 0xFFA0B0C0u);
    EXPECT_EQ(px(4, 2), 0xFF102030u);
    EXPECT_EQ(px(2, 3), 0xFF102030u);
    shot->UnlockRect();
    shot->Release();

    IDirect3DSurface8* small = nullptr;
    ASSERT_EQ(dev_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &small), D3D_OK);
    EXPECT_EQ(dev_->GetFrontBuffer(small), D3DERR_INVALIDCALL) << "must be the display's size";
    small->Release();

    // A clear with no flags, or a rectangle count of 1 with a null array, is refused. Scenes do
    // not nest: Present inside a scene, a second BeginScene and an unmatched EndScene all fail.
    EXPECT_EQ(dev_->Clear(0, nullptr, 0, 0, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << "inside a scene";
    EXPECT_EQ(dev_->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->EndScene(), D3D_OK);
    EXPECT_EQ(dev_->EndScene(), D3DERR_INVALIDCALL);
}

TEST_F(D3D8, StatesReadBackWithDocumentedDefaults)
{
    DWORD v = 0;
    struct Case
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Float-valued render states are kept as their 32-bit patterns. 0x3F800000 is 1.0f, the
    // expected default for fog end and both point sizes.
    for (Case c : {Case{D3DRS_ZENABLE, D3DZB_TRUE}, Case{D3DRS_CULLMODE, D3DCULL_CCW},
                   Case{D3DRS_LIGHTING, TRUE}, Case{D3DRS_SRCBLEND, D3DBLEND_ONE},
                   Case{D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu}, Case{D3DRS_COLORWRITEENABLE, 0xF},
                   Case{D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, Case{D3DRS_FOGEND, 0x3F800000u},
                   Case{D3DRS_POINTSIZE, 0x3F800000u}, Case{D3DRS_POINTSIZE_MIN, 0x3F800000u}})
    {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(dev_->GetRenderState(c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value);
    }
    ASSERT_EQ(dev_->SetRenderState(D3DRS_ZBIAS, 3), D3D_OK);
    dev_->GetRenderState(D3DRS_ZBIAS, &v);
    EXPECT_EQ(v, 3u);
    // An unknown state number is refused rather than stored.
    EXPECT_EQ(dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(500), 1), D3DERR_INVALIDCALL);

    // Stage 0 defaults to modulate and higher stages to disable. Each stage's texture-coordinate
    // index defaults to its own number, 3 for stage 3. Stages run 0 to 7, so 8 is refused.
    dev_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    dev_->GetTextureStageState(3, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    dev_->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    ASSERT_EQ(dev_->SetTextureStageState(2, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    dev_->GetTextureStageState(2, D3DTSS_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(dev_->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);

    // World starts as identity. The view is then identity with _41 = 5, and multiplying it by the
    // same matrix adds the translations, 5 + 5 = 10. MultiplyTransform thus composes with the
    // stored matrix rather than replacing it.
    D3DMATRIX m{};
    ASSERT_EQ(dev_->GetTransform(D3DTS_WORLD, &m), D3D_OK);
    EXPECT_EQ(m._11, 1.0f);
    m._41 = 5.0f;
    ASSERT_EQ(dev_->SetTransform(D3DTS_VIEW, &m), D3D_OK);
    D3DMATRIX back{};
    dev_->GetTransform(D3DTS_VIEW, &back);
    EXPECT_EQ(back._41, 5.0f);
    ASSERT_EQ(dev_->MultiplyTransform(D3DTS_VIEW, &m), D3D_OK);
    dev_->GetTransform(D3DTS_VIEW, &back);
    EXPECT_EQ(back._41, 10.0f);

    D3DMATERIAL8 mat{};
    mat.Power = 12.0f;
    ASSERT_EQ(dev_->SetMaterial(&mat), D3D_OK);
    D3DMATERIAL8 matBack{};
    dev_->GetMaterial(&matBack);
    EXPECT_EQ(matBack.Power, 12.0f);

    // The viewport must fit the 64 by 32 render target; a width of 65 passes its right edge.
    D3DVIEWPORT8 vp{0, 0, 64, 32, 0.0f, 1.0f};
    EXPECT_EQ(dev_->SetViewport(&vp), D3D_OK);
    vp.Width = 65;
    EXPECT_EQ(dev_->SetViewport(&vp), D3DERR_INVALIDCALL) << "outside the render target";

    // Clip planes are stored and read back whole, all four coefficients; indices 0 to 5 are
    // accepted.
    float plane[4] = {1, 2, 3, 4}, planeBack[4] = {};
    ASSERT_EQ(dev_->SetClipPlane(5, plane), D3D_OK);
    dev_->GetClipPlane(5, planeBack);
    EXPECT_EQ(planeBack[3], 4.0f);
    EXPECT_EQ(dev_->SetClipPlane(6, plane), D3DERR_INVALIDCALL) << "six planes in the table";
}

TEST_F(D3D8, LightsAreValidatedAndLimited)
{
    // Index 0 was never set, so GetLight fails. Enabling an unset index such as 20 creates it with
    // the default light, directional along +z with white diffuse.
    D3DLIGHT8 light{};
    EXPECT_EQ(dev_->GetLight(0, &light), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev_->LightEnable(20, TRUE), D3D_OK);
    ASSERT_EQ(dev_->GetLight(20, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.Direction.z, 1.0f);
    EXPECT_EQ(light.Diffuse.r, 1.0f);
    BOOL on = FALSE;
    dev_->GetLightEnable(20, &on);
    EXPECT_TRUE(on);

    light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    // SetLight checks the light itself: a directional light needs a nonzero direction, and a point
    // light needs a range that is not negative.
    EXPECT_EQ(dev_->SetLight(1, &light), D3DERR_INVALIDCALL) << "zero direction";
    light.Type = D3DLIGHT_POINT;
    light.Range = -1.0f;
    EXPECT_EQ(dev_->SetLight(1, &light), D3DERR_INVALIDCALL) << "negative range";
    light.Range = 100.0f;
    EXPECT_EQ(dev_->SetLight(1, &light), D3D_OK);

    // Light 20 is already on, so enabling 0 to 6 brings the active count to eight, the
    // MaxActiveLights value the adapter test reads. A ninth is refused until 20 is switched off.
    for (DWORD i = 0; i < 7; ++i) ASSERT_EQ(dev_->LightEnable(i, TRUE), D3D_OK) << i;
    EXPECT_EQ(dev_->LightEnable(7, TRUE), D3DERR_INVALIDCALL) << "eight already active";
    ASSERT_EQ(dev_->LightEnable(20, FALSE), D3D_OK);
    EXPECT_EQ(dev_->LightEnable(7, TRUE), D3D_OK);
}

TEST_F(D3D8, DrawCallsCheckTheirBuffersAndAreCounted)
{
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE; // 16 bytes
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // Four 16-byte vertices and six 16-bit indices describing two triangles of a quad.
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * 16, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const WORD idx[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(data, idx, sizeof idx);
    ib->Unlock();

    // The refusals below follow the order in which a draw checks its requirements: a scene, then a
    // vertex shader, then stream 0.
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "outside a scene";
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "no vertex shader";
    ASSERT_EQ(dev_->SetVertexShader(fvf), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "no stream";
    ASSERT_EQ(dev_->SetStreamSource(0, vb, 16), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // Starting at vertex 2, one triangle needs vertices 2 to 4, but the buffer holds 0 to 3. A
    // strip of 2 triangles needs exactly 4 vertices and passes.
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL) << "past the buffer";
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL) << "no indices";
    ASSERT_EQ(dev_->SetIndices(ib, 0), D3D_OK);
    // Indices are checked against MinIndex and NumVertices. With NumVertices 3, index 3 falls
    // outside 0 to 2. StartIndex 3 plus 6 indices passes the 6 in the buffer.
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 2), D3DERR_INVALIDCALL) << "index 3 outside";
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 2), D3DERR_INVALIDCALL) << "past the indices";
    // A base vertex of 1 shifts every index up by one, so index 3 reads vertex 4, past the four
    // declared.
    ASSERT_EQ(dev_->SetIndices(ib, 1), D3D_OK);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL) << "base vertex shifts";
    float verts[3][4] = {};
    // Three 16-byte vertices from user memory. A stride of 12 is smaller than the 16-byte format
    // and is refused.
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, verts, 16), D3D_OK);
    IDirect3DVertexBuffer8* bound = nullptr;
    UINT stride = 0;
    dev_->GetStreamSource(0, &bound, &stride);
    EXPECT_EQ(bound, nullptr) << "drawing from user memory unbinds stream 0";
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, verts, 12), D3DERR_INVALIDCALL) << "stride too small";
    dev_->EndScene();

    // Only accepted draws count: the list (1), the strip (2), the indexed draw (2) and the
    // user-memory draw (1). That gives 4 calls and 6 primitives; refused calls add nothing.
    d3d::DeviceStats s = d3d::deviceStats(dev_);
    EXPECT_EQ(s.drawCalls, 4u);
    EXPECT_EQ(s.primitives, 1u + 2u + 2u + 1u);
    // Only the index buffer is unbound here; stream 0 lost vb when DrawPrimitiveUP ran.
    dev_->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}

TEST_F(D3D8, DrawsRefuseLockedSourcesAndNoVertexFormat)
{
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * 16, 0, fvf, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    ASSERT_EQ(dev_->SetVertexShader(fvf), D3D_OK);
    EXPECT_EQ(dev_->SetVertexShader(0), D3DERR_INVALIDCALL) << "0 is no vertex format";
    DWORD current = 0;
    dev_->GetVertexShader(&current);
    EXPECT_EQ(current, fvf) << "a refused handle leaves the shader in place";
    dev_->SetStreamSource(0, vb, 16);
    dev_->SetIndices(ib, 0);
    dev_->SetTexture(5, tex);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    auto draw = [&] { return dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2); };
    auto drawPlain = [&] { return dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); };
    ASSERT_EQ(draw(), D3D_OK);

    // lock and unlock hold one resource locked across both draws. plainToo says whether the
    // non-indexed draw fails as well; it is false only for the index buffer, which DrawPrimitive
    // does not read.
    struct Case
    {
        const char* name;
        std::function<void()> lock, unlock;
        bool plainToo; // DrawPrimitive fails as well
    };
    BYTE* data = nullptr;
    D3DLOCKED_RECT lr{};
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(1, &level), D3D_OK);
    // A lock on any level of the texture bound at stage 5 blocks both draws. The third case locks
    // level 0 through the texture, the fourth locks level 1 through its surface.
    const Case cases[] = {
        {"vertex buffer", [&] { vb->Lock(0, 0, &data, 0); }, [&] { vb->Unlock(); }, true},
        {"index buffer", [&] { ib->Lock(0, 0, &data, D3DLOCK_READONLY); }, [&] { ib->Unlock(); }, false},
        {"texture level", [&] { tex->LockRect(0, &lr, nullptr, 0); }, [&] { tex->UnlockRect(0); }, true},
        {"surface of a texture", [&] { level->LockRect(&lr, nullptr, 0); }, [&] { level->UnlockRect(); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.lock();
        EXPECT_EQ(draw(), D3DERR_INVALIDCALL);
        EXPECT_EQ(drawPlain(), c.plainToo ? D3DERR_INVALIDCALL : D3D_OK);
        c.unlock();
        // After each unlock the indexed draw succeeds again, so no case leaves the device refusing
        // later draws.
        EXPECT_EQ(draw(), D3D_OK);
    }
    dev_->EndScene();
    level->Release();
    dev_->SetTexture(5, nullptr);
    dev_->SetStreamSource(0, nullptr, 0);
    dev_->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
    tex->Release();
}

TEST_F(D3D8, ShadersAreCheckedAndDeclarationConstantsLoaded)
{
    // A vs 1.1 stream holding mov r0, v0 and the end token. D3DVSD_CONST(4, 1) carries one
    // register of four floats, 1, 2, 3 and 4, which the test reads back from c4 once the shader is
    // set.
    const DWORD function[] = {D3DVS_VERSION(1, 1), 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};
    const DWORD declaration[] = {D3DVSD_CONST(4, 1), 0x3F800000, 0x40000000, 0x40400000, 0x40800000,
                                 D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    DWORD vs = 0;
    ASSERT_EQ(dev_->CreateVertexShader(declaration, function, &vs, 0), D3D_OK);
    // The test expects the handle's low bit set; the FVF code XYZ | DIFFUSE used earlier, 0x42,
    // has it clear.
    EXPECT_EQ(vs & 1, 1u);
    ASSERT_EQ(dev_->SetVertexShader(vs), D3D_OK);
    float c[4] = {};
    ASSERT_EQ(dev_->GetVertexShaderConstant(4, c, 1), D3D_OK);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[3], 4.0f);
    // Two registers starting at 95 run past the last constant register the device accepts.
    EXPECT_EQ(dev_->SetVertexShaderConstant(95, c, 2), D3DERR_INVALIDCALL);

    const DWORD badDecl[] = {D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    DWORD h = 0;
    // A D3DVSD_REG must come after a D3DVSD_STREAM that names the stream it reads.
    EXPECT_EQ(dev_->CreateVertexShader(badDecl, function, &h, 0), D3DERR_INVALIDCALL) << "register before stream";

    const DWORD ps14[] = {D3DPS_VERSION(1, 4), 0x0000FFFF};
    const DWORD ps20[] = {D3DPS_VERSION(2, 0), 0x0000FFFF};
    DWORD ps = 0;
    EXPECT_EQ(dev_->CreatePixelShader(ps14, &ps), D3D_OK);
    EXPECT_EQ(dev_->SetPixelShader(ps), D3D_OK);
    DWORD other = 0;
    // Version 2.0 is above the 1.4 the caps report, so it is refused. A deleted pixel handle can
    // no longer be set, and deleting the current vertex shader sets the current one to 0.
    EXPECT_EQ(dev_->CreatePixelShader(ps20, &other), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->DeletePixelShader(ps), D3D_OK);
    EXPECT_EQ(dev_->SetPixelShader(ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->DeleteVertexShader(vs), D3D_OK);
    DWORD current = 1;
    dev_->GetVertexShader(&current);
    EXPECT_EQ(current, 0u);
}

namespace
{
// Raw token values for hand-built shader streams. Opcodes sit in the low 16 bits. Parameter tokens
// carry the marker bit 0x80000000, which the "missing its marker bit" case below drops.
constexpr DWORD endToken = 0x0000FFFF;
constexpr DWORD defOp = 0x00000051;
constexpr DWORD movOp = 0x00000001;
constexpr DWORD texOp = 0x00000042;
constexpr DWORD destR0 = 0x800F0000;  // r0, all components
constexpr DWORD destC0 = 0xA00F0000;  // c0, all components
constexpr DWORD srcC0 = 0xA0E40000;   // c0, identity swizzle
constexpr DWORD srcV0 = 0x90E40000;   // v0
constexpr DWORD destT0 = 0xB00F0000;  // t0
constexpr DWORD srcT0 = 0xB0E40000;
constexpr DWORD nearlyOne = 0x3F7FFFFE; // 0.99999988: its low half reads as a comment opcode

// Builds a comment token: the word count in the high 16 bits above the 0xFFFE comment opcode.
// comment(3) is 0x0003FFFE, and the walker skips the three words that follow it.
DWORD comment(DWORD words)
{
    return (words << 16) | 0xFFFE;
}
} // namespace

TEST(ShaderTokens, StreamsAreWalkedInstructionByInstruction)
{
    struct Case
    {
        const char* name;
        bool vertex;
        std::vector<DWORD> tokens;
        // The token count shaderTokenCount must return, version and end token included.
        size_t length; // 0: refused
    };
    // The only versions accepted in these cases are pixel 1.1 and 1.4 and vertex 1.1. Pixel 2.0,
    // vertex 1.2 and a pixel version in a vertex stream are refused.
    const DWORD ps14 = D3DPS_VERSION(1, 4), ps11 = D3DPS_VERSION(1, 1), vs11 = D3DVS_VERSION(1, 1);
    // The first case counts 1 version, 6 for def with its register and four constants, 3 for mov
    // and 1 end: 11. def's constants are skipped by its fixed length; read as a comment, nearlyOne
    // would skip 0x3F7F words. The comment case counts 1, then comment(3) with its three words,
    // then 3 and 1: 9, although one skipped word is the end token. texld takes a source only from
    // 1.4, and the 0xFFFD phase token is accepted only in 1.4.
    const Case cases[] = {
        {"def constant that looks like a comment", false,
         {ps14, defOp, destC0, nearlyOne, nearlyOne, 0xBF7FFFFE, nearlyOne, movOp, destR0, srcC0, endToken}, 11},
        {"def constant equal to the end token", false,
         {ps14, defOp, destC0, endToken, endToken, endToken, endToken, endToken}, 8},
        {"comment skipped by its length", false,
         {ps11, comment(3), endToken, 0x80000000, 0x1234FFFE, movOp, destR0, srcC0, endToken}, 9},
        {"texld takes a source in 1.4", false, {ps14, texOp, destR0, srcT0, endToken}, 5},
        {"tex takes only its destination before 1.4", false, {ps11, texOp, destT0, endToken}, 4},
        {"tex with a source before 1.4", false, {ps11, texOp, destT0, srcT0, endToken}, 0},
        {"phase once in 1.4", false, {ps14, 0x0000FFFD, movOp, destR0, srcC0, endToken}, 6},
        {"phase in 1.1", false, {ps11, 0x0000FFFD, endToken}, 0},
        {"vertex def and mov", true, {vs11, defOp, destC0, nearlyOne, 0, 0, 0, movOp, destR0, srcV0, endToken}, 11},
        {"unknown opcode", false, {ps14, 0x00000030, destR0, srcC0, endToken}, 0},
        {"texture opcode in a vertex shader", true, {vs11, texOp, destT0, endToken}, 0},
        {"rcp in a pixel shader", false, {ps11, 0x00000006, destR0, srcC0, endToken}, 0},
        {"parameter missing its marker bit", false, {ps11, movOp, destR0, 0x20E40000, endToken}, 0},
        {"parameter where an instruction belongs", false, {ps11, srcC0, endToken}, 0},
        {"pixel version in a vertex stream", true, {ps11, endToken}, 0},
        {"version 2.0", false, {D3DPS_VERSION(2, 0), endToken}, 0},
        {"vertex 1.2", true, {D3DVS_VERSION(1, 2), endToken}, 0},
        {"no end token", false, {ps11, movOp, destR0, srcC0}, 0},
        {"instruction cut short", false, {ps11, movOp, destR0}, 0},
        {"def cut short", false, {ps14, defOp, destC0, nearlyOne, nearlyOne}, 0},
        {"comment longer than the stream", false, {ps11, comment(0x3F7F), endToken}, 0},
        {"co-issue in a vertex shader", true, {vs11, 0x40000001, destR0, srcV0, endToken}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The exact size: the sanitizer sees any read past the stream.
        std::vector<DWORD> exact(c.tokens);
        // vertex selects the opcode set and versions the walker accepts. The same opcode, tex, is
        // accepted in a pixel stream and refused in a vertex one.
        EXPECT_EQ(d3d::detail::shaderTokenCount(exact.data(), exact.size(), c.vertex), c.length);
    }
}

TEST_F(D3D8, ShaderCreationWalksTheStreamAndRefusesBadOnes)
{
    // The constant 0.99999988 once made the scan jump 64 KB past the stream.
    std::vector<DWORD> ps = {D3DPS_VERSION(1, 4), defOp, destC0, nearlyOne, nearlyOne, nearlyOne, nearlyOne,
                             movOp, destR0, srcC0, endToken};
    DWORD handle = 0;
    // Creation walks the stream the same way, so the def constants are skipped by length and the
    // shader can be set and deleted.
    ASSERT_EQ(dev_->CreatePixelShader(ps.data(), &handle), D3D_OK);
    EXPECT_EQ(dev_->SetPixelShader(handle), D3D_OK);
    EXPECT_EQ(dev_->DeletePixelShader(handle), D3D_OK);

    std::vector<DWORD> vs = {D3DVS_VERSION(1, 1), defOp, destC0, nearlyOne, nearlyOne, nearlyOne, nearlyOne,
                             movOp, 0xC00F0000 /* oPos */, srcV0, endToken};
    const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    ASSERT_EQ(dev_->CreateVertexShader(declaration, vs.data(), &handle, 0), D3D_OK);
    EXPECT_EQ(dev_->DeleteVertexShader(handle), D3D_OK);

    std::vector<DWORD> unknown = {D3DPS_VERSION(1, 1), 0x00000030, destR0, srcC0, endToken};
    // handle still held the deleted vertex shader's value, so the refusal is seen writing 0 into
    // it.
    EXPECT_EQ(dev_->CreatePixelShader(unknown.data(), &handle), D3DERR_INVALIDCALL);
    EXPECT_EQ(handle, 0u);
    // A stream whose end token lies beyond the longest shader the device takes.
    std::vector<DWORD> endless(d3d::detail::maxShaderTokens + 1, 0u); // nop after nop
    endless[0] = D3DPS_VERSION(1, 1);
    endless.back() = endToken;
    // maxShaderTokens + 1 tokens with the end token last is one token more than the device takes.
    // Pixel and vertex creation both refuse it.
    EXPECT_EQ(dev_->CreatePixelShader(endless.data(), &handle), D3DERR_INVALIDCALL);
    endless[0] = D3DVS_VERSION(1, 1);
    EXPECT_EQ(dev_->CreateVertexShader(declaration, endless.data(), &handle, 0), D3DERR_INVALIDCALL);
}

TEST_F(D3D8, JournalRecordsCallsAndFaultsFailTheNextOne)
{
    // The journal is cleared and recording switched on, so the three calls below are all it will
    // hold.
    d3d::clearJournal();
    d3d::recordJournal(true);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // The queued fault makes the next CreateTexture return this error and leave tex null. The
    // failed call is still journaled, so CreateTexture is counted twice.
    d3d::failNextCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DTexture8* tex = nullptr;
    EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(tex, nullptr);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    tex->Release();
    auto j = d3d::journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].name, "SetRenderState");
    // Arguments are recorded as decimal values joined by ", ": D3DRS_LIGHTING is 137 and FALSE is
    // 0.
    EXPECT_EQ(j[0].arguments, "137, 0");
    EXPECT_EQ(d3d::journalCount("CreateTexture"), 2u);

    // A fault on Direct3DCreate8 makes it return null; a wrong SDK version also returns null with
    // no fault queued.
    d3d::failNextCall("Direct3DCreate8");
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION), nullptr);
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION + 1), nullptr) << "wrong SDK version";
}

TEST_F(D3D8, JournalStaysEmptyUnlessSwitchedOnWhileFaultsStillFire)
{
    d3d::clearJournal();
    // Recording is off after the fixture's resetAll, so 100000 calls leave the journal empty.
    for (int i = 0; i < 100000; ++i) dev_->SetRenderState(D3DRS_LIGHTING, i & 1);
    EXPECT_TRUE(d3d::journal().empty()) << "nothing is kept while recording is off";
    // A fault fires even while recording is off, and it is used up by the single call it fails.
    d3d::failNextCall("SetRenderState", D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(dev_->SetRenderState(D3DRS_LIGHTING, TRUE), D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(dev_->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK) << "one fault, one failed call";
    EXPECT_TRUE(d3d::journal().empty());

    // Only the call made between switching recording on and off is kept; D3DRS_ZENABLE is 7 and
    // FALSE is 0.
    d3d::recordJournal(true);
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    d3d::recordJournal(false);
    dev_->SetRenderState(D3DRS_ZENABLE, TRUE);
    ASSERT_EQ(d3d::journal().size(), 1u);
    EXPECT_EQ(d3d::journal()[0].arguments, "7, 0");
    d3d::recordJournal(true);
    d3d::resetAll();
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    EXPECT_TRUE(d3d::journal().empty()) << "resetAll switches recording off";
}

TEST_F(D3D8, LostDeviceComesBackAfterResetOnceDefaultPoolIsReleased)
{
    // The default-pool texture must block Reset and the managed one must survive it. Lighting is
    // switched off so the test can see Reset restore state defaults.
    IDirect3DTexture8* vid = nullptr;
    IDirect3DTexture8* managed = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);

    // After loseDevices(false) the device is lost but not yet resettable. Present,
    // TestCooperativeLevel and Reset all report DEVICELOST until makeLostDevicesResettable moves
    // it to DEVICENOTRESET.
    d3d::loseDevices(false);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = windowed(128, 64);
    EXPECT_EQ(dev_->Reset(&pp), D3DERR_DEVICELOST);
    d3d::makeLostDevicesResettable();
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Reset needs every default-pool resource released and no outside reference to the back
    // buffer; each refusal here keeps the device waiting for a reset.
    EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL) << "a default-pool texture is alive";
    EXPECT_EQ(d3d::deviceStats(dev_).liveDefaultPoolResources, 1u);
    vid->Release();

    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL) << "the back buffer is still held";
    back->Release();

    // The accepted reset applies the new 128 by 64 size, and deviceStats counts exactly one reset.
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 128u);
    back->Release();
    DWORD lighting = 0;
    dev_->GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, static_cast<DWORD>(TRUE)) << "states return to their defaults";
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK) << "managed textures survive";
    managed->UnlockRect(0);
    managed->Release();
    EXPECT_EQ(d3d::deviceStats(dev_).resets, 1u);
}

namespace
{
// What a holder that owns one device reference sees of the others: take one and give it back.
ULONG othersOf(IDirect3DDevice8* device)
{
    // AddRef followed by Release leaves the count unchanged and returns it. Subtracting the
    // fixture's own reference gives the others, so 0 means only the fixture holds the device.
    device->AddRef();
    return device->Release() - 1;
}
} // namespace

TEST_F(D3D8, ResourcesCountTheirDeviceButBindingsDoNot)
{
    EXPECT_EQ(othersOf(dev_), 0u);
    IDirect3DTexture8* managed = nullptr;
    IDirect3DTexture8* target = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    IDirect3DSurface8* image = nullptr;
    // Each of these five resources adds one device reference, whatever its pool or kind.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
    ASSERT_EQ(dev_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
    ASSERT_EQ(dev_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &image), D3D_OK);
    EXPECT_EQ(othersOf(dev_), 5u) << "each resource holds its device";

    // A level of a texture counts as its texture.
    IDirect3DSurface8* level = nullptr;
    // The level holds its texture, not the device, so the device count stays 5. The texture's
    // count becomes 3: the caller's reference, the level's, and this AddRef.
    ASSERT_EQ(managed->GetSurfaceLevel(1, &level), D3D_OK);
    EXPECT_EQ(othersOf(dev_), 5u);
    EXPECT_EQ(managed->AddRef(), 3u);
    managed->Release();
    level->Release();

    // Bound resources whose holders let go no longer count, yet stay usable while bound.
    IDirect3DSurface8* targetLevel = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &targetLevel), D3D_OK);
    IDirect3DSurface8* autoDepth = nullptr;
    ASSERT_EQ(dev_->GetDepthStencilSurface(&autoDepth), D3D_OK);
    // Once bound, the caller's references are dropped and each Release returns 0. The bound
    // resources stay usable but add no device reference, so only the unbound image surface is
    // counted.
    ASSERT_EQ(dev_->SetRenderTarget(targetLevel, autoDepth), D3D_OK);
    targetLevel->Release();
    autoDepth->Release();
    ASSERT_EQ(dev_->SetTexture(5, managed), D3D_OK);
    ASSERT_EQ(dev_->SetStreamSource(0, vb, 16), D3D_OK);
    ASSERT_EQ(dev_->SetIndices(ib, 0), D3D_OK);
    EXPECT_EQ(managed->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
    EXPECT_EQ(othersOf(dev_), 1u) << "only the image surface";
    image->Release();
    EXPECT_EQ(othersOf(dev_), 0u) << "what the device binds does not hold it";

    IDirect3DBaseTexture8* bound = nullptr;
    // GetTexture returns a new reference, so the texture counts toward the device again until
    // released. Reading its level 0 shows it is still alive.
    ASSERT_EQ(dev_->GetTexture(5, &bound), D3D_OK);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(othersOf(dev_), 1u) << "a reference handed out counts again";
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(static_cast<IDirect3DTexture8*>(bound)->GetLevelDesc(0, &desc), D3D_OK);
    bound->Release();

    // The swap chain's surfaces count while someone else holds them.
    IDirect3DSurface8* back = nullptr;
    // Holding the back buffer or the auto depth surface counts one device reference; releasing it
    // brings the count back to 0.
    ASSERT_EQ(dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(othersOf(dev_), 1u);
    back->Release();
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(dev_->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(othersOf(dev_), 1u);
    depth->Release();
    EXPECT_EQ(othersOf(dev_), 0u);

    // With nothing else counted, a reset goes through (the bound render target is dropped).
    D3DPRESENT_PARAMETERS pp = windowed(128, 64);
    EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
    EXPECT_EQ(othersOf(dev_), 0u);
}

TEST_F(D3D8, DeviceLivesUntilItsLastResourceGoes)
{
    IDirect3DTexture8* tex = nullptr;
    IDirect3DVertexBuffer8* bound = nullptr;
    // The vertex buffer is bound and then released, so only the binding keeps it. The texture is
    // left as the only resource holding a device reference.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    ASSERT_EQ(dev_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &bound), D3D_OK);
    ASSERT_EQ(dev_->SetStreamSource(0, bound, 16), D3D_OK);
    bound->Release(); // kept alive by the binding alone
    EXPECT_EQ(dev_->Release(), 1u) << "the texture still holds the device";
    IDirect3DDevice8* again = nullptr;
    // GetDevice hands back dev_ with a new reference; releasing it leaves 1, the texture's.
    ASSERT_EQ(tex->GetDevice(&again), D3D_OK);
    EXPECT_EQ(again, dev_);
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(tex->Release(), 0u) << "the last reference ends the device and what it binds";
    dev_ = nullptr; // the sanitizer's leak check sees whether it was freed
}

TEST(D3D8Adapters, TableDrivesEnumerationAndCreation)
{
    // This test makes its own Direct3D object, so it resets first and installs a two-adapter
    // table. It holds a copy of the default adapter and a second one with a single 800 by 600
    // R5G6B5 mode and no HAL.
    d3d::resetAll();
    d3d::Adapter first = d3d::defaultAdapter();
    d3d::Adapter second = d3d::defaultAdapter();
    std::snprintf(second.identifier.Description, sizeof second.identifier.Description, "%s", "Second");
    second.modes = {{800, 600, 75, D3DFMT_R5G6B5}};
    second.hal = false;
    d3d::setAdapters({first, second});
    IDirect3D8* d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d8, nullptr);
    EXPECT_EQ(d3d8->GetAdapterCount(), 2u);
    D3DADAPTER_IDENTIFIER8 id{};
    ASSERT_EQ(d3d8->GetAdapterIdentifier(1, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Second");
    EXPECT_EQ(d3d8->GetAdapterModeCount(1), 1u);
    D3DDISPLAYMODE m{};
    ASSERT_EQ(d3d8->EnumAdapterModes(1, 0, &m), D3D_OK);
    EXPECT_EQ(m.RefreshRate, 75u);
    // Index 1 is past the single mode of adapter 1.
    EXPECT_EQ(d3d8->EnumAdapterModes(1, 1, &m), D3DERR_INVALIDCALL);
    // Adapter 1 has no HAL, so HAL checks and device creation on it report NOTAVAILABLE. On
    // adapter 0, R5G6B5 passes full screen but not windowed.
    EXPECT_EQ(d3d8->CheckDeviceType(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d8->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE), D3D_OK);
    EXPECT_EQ(d3d8->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE), D3DERR_NOTAVAILABLE)
        << "windowed needs the desktop format";
    // D24S8 is offered as a depth format on adapter 0 and D24X4S4 is not.
    EXPECT_EQ(d3d8->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                      D3DFMT_D24S8),
              D3D_OK);
    EXPECT_EQ(d3d8->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                      D3DFMT_D24X4S4),
              D3DERR_NOTAVAILABLE);
    D3DCAPS8 caps{};
    ASSERT_EQ(d3d8->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 4));
    EXPECT_EQ(caps.MaxActiveLights, 8u);

    IDirect3DDevice8* dev = nullptr;
    D3DPRESENT_PARAMETERS pp = windowed();
    EXPECT_EQ(d3d8->CreateDevice(1, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_NOTAVAILABLE);
    // Creation needs a vertex-processing flag, and a windowed back buffer must match the desktop
    // format.
    EXPECT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), 0, &pp, &dev), D3DERR_INVALIDCALL)
        << "no vertex processing flag";
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    EXPECT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
              D3DERR_INVALIDCALL)
        << "windowed back buffer must match the desktop";
    // A full-screen 800 by 600 R5G6B5 chain with BackBufferCount 0. Creation writes 1 back into pp
    // and switches the display mode to the back buffer's format.
    pp = windowed();
    pp.Windowed = FALSE;
    pp.BackBufferWidth = 800;
    pp.BackBufferHeight = 600;
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    pp.BackBufferCount = 0;
    ASSERT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev),
              D3D_OK);
    EXPECT_EQ(pp.BackBufferCount, 1u) << "0 means one back buffer";
    D3DDISPLAYMODE dm{};
    dev->GetDisplayMode(&dm);
    EXPECT_EQ(dm.Format, D3DFMT_R5G6B5);
    // The device keeps its Direct3D object alive.
    EXPECT_EQ(d3d8->Release(), 1u);
    // The device's own hold on the Direct3D object ends with this release, so both reach 0.
    EXPECT_EQ(dev->Release(), 0u);
    d3d::resetAll();
}

TEST_F(D3D8, TextureMemoryShrinksWithDefaultPoolResources)
{
    // Available memory is reported in whole megabytes. A 1024 by 1024 A8R8G8B8 default-pool
    // texture takes 1024 * 1024 * 4 = 4 MB of it.
    const UINT before = dev_->GetAvailableTextureMem();
    EXPECT_EQ(before % (1u << 20), 0u) << "rounded to megabytes";
    IDirect3DTexture8* big = nullptr;
    ASSERT_EQ(dev_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &big), D3D_OK);
    EXPECT_EQ(before - dev_->GetAvailableTextureMem(), 4u << 20);
    IDirect3DTexture8* huge = nullptr;
    std::vector<IDirect3DTexture8*> all;
    HRESULT hr = D3D_OK;
    // Textures of 2048 square at 16 MB each are made until one is refused. The cap of 32 ends the
    // loop if memory never runs out, and the expectation below then fails.
    while (hr == D3D_OK && all.size() < 32)
    {
        hr = dev_->CreateTexture(2048, 2048, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &huge);
        if (hr == D3D_OK) all.push_back(huge);
    }
    EXPECT_EQ(hr, D3DERR_OUTOFVIDEOMEMORY);
    for (auto* t : all) t->Release();
    big->Release();
    // Releasing every default-pool texture restores the available memory to exactly its starting
    // value.
    EXPECT_EQ(dev_->GetAvailableTextureMem(), before);
}

TEST(D3D8Formats, SurfaceSizesAreCountedIn64Bits)
{
    // 32768 square at 4 bytes is 2^32 bytes, one past the 32-bit range. 46341 * 4 = 185364 per
    // row, times 46341 rows, is 8589953124 bytes, which a 32-bit product would wrap to 18532. DXT1
    // 4 wide is one 8-byte block per row. 0xFFFFFFFF rows round up to (0xFFFFFFFF + 3) / 4 =
    // 0x40000000 block rows in 64 bits, where a 32-bit sum would wrap to 2 and give 0. Past 64
    // bits the size saturates at UINT64_MAX.
    struct Case
    {
        const char* name;
        D3DFORMAT format;
        UINT width, height;
        uint64_t pitch, bytes;
    } cases[] = {
        {"32768 square", D3DFMT_X8R8G8B8, 32768, 32768, 131072, uint64_t{1} << 32},
        {"65536 square", D3DFMT_D24S8, 65536, 65536, 262144, uint64_t{1} << 34},
        {"wraps to a small size", D3DFMT_A8R8G8B8, 46341, 46341, 185364, uint64_t{185364} * 46341},
        {"widest row", D3DFMT_A8R8G8B8, 0xFFFFFFFFu, 1, uint64_t{0xFFFFFFFFu} * 4, uint64_t{0xFFFFFFFFu} * 4},
        {"tallest blocks", D3DFMT_DXT1, 4, 0xFFFFFFFFu, 8, uint64_t{0x40000000u} * 8},
        {"past 64 bits", D3DFMT_A8R8G8B8, 0xFFFFFFFFu, 0xFFFFFFFFu, uint64_t{0xFFFFFFFFu} * 4, UINT64_MAX},
        {"padded row", D3DFMT_R5G6B5, 3, 5, 8, 40},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d3d::surfacePitch(c.format, c.width), c.pitch);
        EXPECT_EQ(d3d::surfaceBytes(c.format, c.width, c.height), c.bytes);
    }
    // addBytes saturates at UINT64_MAX instead of wrapping.
    EXPECT_EQ(d3d::addBytes(UINT64_MAX - 1, 2), UINT64_MAX);
}

// A swap chain the adapter cannot hold is refused as a real device refuses it, whether windowed or
// full screen, at creation and at a reset; a refused reset leaves the device lost until a good one.
TEST(D3D8Adapters, SwapChainsTheAdapterCannotHoldAreRefused)
{
    d3d::resetAll();
    d3d::Adapter adapter = d3d::defaultAdapter();
    // Modes of 32768 and 4096 square are added so the full-screen cases have matching modes in the
    // table.
    adapter.modes.push_back({32768, 32768, 60, D3DFMT_X8R8G8B8});
    adapter.modes.push_back({4096, 4096, 60, D3DFMT_X8R8G8B8});
    d3d::setAdapters({adapter});
    IDirect3D8* d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d8, nullptr);
    // Each INVALIDCALL case needs a back buffer of at least 2^32 bytes: 32768 square at 4 bytes is
    // exactly 2^32, and 0x80000000 by 1 is 2^33. The out-of-memory cases fit in 32 bits but not in
    // the adapter. 4096 square and 16384 by 1024 are each 64 MB of back buffer alone. 2048 square
    // needs 16 MB of back buffer, 16 MB of D24S8 depth and the front buffer.
    struct Case
    {
        const char* name;
        UINT width, height;
        BOOL windowed;
        HRESULT result;
    } cases[] = {
        {"32768 square in a window", 32768, 32768, TRUE, D3DERR_INVALIDCALL},
        {"32768 square full screen", 32768, 32768, FALSE, D3DERR_INVALIDCALL},
        {"65536 square in a window", 65536, 65536, TRUE, D3DERR_INVALIDCALL},
        {"a wide strip", 0x80000000u, 1, TRUE, D3DERR_INVALIDCALL},
        {"4096 square past the memory", 4096, 4096, TRUE, D3DERR_OUTOFVIDEOMEMORY},
        {"4096 square full screen", 4096, 4096, FALSE, D3DERR_OUTOFVIDEOMEMORY},
        {"16384 by 1024", 16384, 1024, TRUE, D3DERR_OUTOFVIDEOMEMORY},
        {"2048 square fits", 2048, 2048, TRUE, D3D_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3DPRESENT_PARAMETERS pp = windowed(c.width, c.height);
        pp.Windowed = c.windowed;
        IDirect3DDevice8* dev = nullptr;
        EXPECT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  c.result);
        // A refused creation leaves dev null, so only an accepted device is released here.
        if (dev)
        {
            EXPECT_EQ(dev->Release(), 0u);
        }

        // The same chain is then tried as a Reset of a working small device. A refused reset
        // leaves it in DEVICENOTRESET until a reset to the small chain succeeds; clear and present
        // must then work.
        D3DPRESENT_PARAMETERS small = windowed();
        ASSERT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &small, &dev),
                  D3D_OK);
        pp = windowed(c.width, c.height);
        pp.Windowed = c.windowed;
        EXPECT_EQ(dev->Reset(&pp), c.result);
        if (FAILED(c.result))
        {
            EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
            small = windowed();
            EXPECT_EQ(dev->Reset(&small), D3D_OK);
        }
        EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), D3D_OK);
        EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(dev->Release(), 0u);
    }
    EXPECT_EQ(d3d8->Release(), 0u);
    d3d::resetAll();
}

// The swap chain's memory counts the front buffer too (the 1024 x 768 desktop when windowed, the
// back-buffer size in full screen): a chain that leaves no room for it is refused, and one that is
// taken leaves exactly the rest of the adapter's memory for the default pool.
TEST(D3D8Adapters, SwapChainMemoryIncludesTheFrontBuffer)
{
    d3d::resetAll();
    d3d::Adapter adapter = d3d::defaultAdapter();
    ASSERT_EQ(adapter.textureMemory, 64u << 20);
    ASSERT_EQ(adapter.desktop.Width * adapter.desktop.Height, 1024u * 768u);
    // Full-screen modes for the two edges tested full screen below.
    for (UINT edge : {2364u, 2365u}) adapter.modes.push_back({edge, edge, 60, D3DFMT_X8R8G8B8});
    d3d::setAdapters({adapter});
    IDirect3D8* d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d8, nullptr);
    // A windowed chain counts the 1024 by 768 desktop as its front buffer, 3145728 bytes.
    const uint64_t desktop = uint64_t{1024} * 768 * 4;
    // Windowed costs edge * edge * 8 for back buffer and D24S8 plus the desktop. 2827 gives
    // 63935432 + 3145728 = 67081160, under 64 MB (67108864); 2828 gives 67126400 and is refused.
    // Full screen costs edge * edge * 12, adding a front buffer of the back buffer's size. 2364
    // gives 67061952 and fits; 2365 gives 67118700 and does not.
    struct Case
    {
        UINT edge;
        BOOL windowed;
        uint64_t chain; // back buffer, D24S8 depth and front buffer
    } cases[] = {
        {2827, TRUE, uint64_t{2827} * 2827 * 8 + desktop},  {2828, TRUE, uint64_t{2828} * 2828 * 8 + desktop},
        {2840, TRUE, uint64_t{2840} * 2840 * 8 + desktop},  {2896, TRUE, uint64_t{2896} * 2896 * 8 + desktop},
        {2364, FALSE, uint64_t{2364} * 2364 * 12},           {2365, FALSE, uint64_t{2365} * 2365 * 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.edge << (c.windowed ? " windowed" : " full screen"));
        const bool fits = c.chain <= adapter.textureMemory;
        const HRESULT expected = fits ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
        D3DPRESENT_PARAMETERS pp = windowed(c.edge, c.edge);
        pp.Windowed = c.windowed;
        IDirect3DDevice8* dev = nullptr;
        ASSERT_EQ(d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  expected);
        // A refused chain leaves dev null, and the same chain given to Reset on a small device is
        // refused with the same error.
        if (!fits)
        {
            EXPECT_EQ(dev, nullptr);
            D3DPRESENT_PARAMETERS small = windowed();
            ASSERT_EQ(
                d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &small, &dev),
                D3D_OK);
            pp = windowed(c.edge, c.edge);
            pp.Windowed = c.windowed;
            EXPECT_EQ(dev->Reset(&pp), D3DERR_OUTOFVIDEOMEMORY);
            EXPECT_EQ(dev->Release(), 0u);
            continue;
        }
        // What the check left over is what the default pool still takes, to the byte.
        const UINT rest = static_cast<UINT>(adapter.textureMemory - c.chain);
        ASSERT_GT(rest, 0u);
        IDirect3DVertexBuffer8* buffer = nullptr;
        // A default-pool buffer one byte over the rest is refused, and one of exactly the rest
        // brings the available memory to 0. For 2827 windowed the rest is 67108864 - 67081160 =
        // 27704 bytes.
        EXPECT_EQ(dev->CreateVertexBuffer(rest + 1, 0, 0, D3DPOOL_DEFAULT, &buffer), D3DERR_OUTOFVIDEOMEMORY);
        ASSERT_EQ(dev->CreateVertexBuffer(rest, 0, 0, D3DPOOL_DEFAULT, &buffer), D3D_OK);
        EXPECT_EQ(dev->GetAvailableTextureMem(), 0u);
        // The buffer goes before the reset because Reset is refused while a default-pool resource
        // lives.
        EXPECT_EQ(buffer->Release(), 0u);
        EXPECT_EQ(dev->Reset(&pp), D3D_OK) << "the same chain again";
        EXPECT_EQ(dev->Release(), 0u);
    }
    EXPECT_EQ(d3d8->Release(), 0u);
    d3d::resetAll();
}

// The memory check and the default pool's count agree for every shape of swap chain: an adapter with
// exactly the chain's bytes takes it and has not one byte left, one byte less refuses it. Resets
// between chains of different shapes leave the default pool exactly what the new chain leaves over.
TEST(D3D8Adapters, SwapChainCheckAndDefaultPoolAgree)
{
    d3d::resetAll();
    const UINT w = 33, h = 17; // odd: 16-bit rows are padded
    d3d::Adapter adapter = d3d::defaultAdapter();
    // A 40 by 24 desktop keeps windowed front buffers at 40 * 24 * 4 = 3840 bytes. Both formats
    // get a mode of the chain's size for the full-screen chains.
    adapter.desktop = {40, 24, 60, D3DFMT_X8R8G8B8};
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) adapter.modes.push_back({w, h, 60, f});
    struct Chain
    {
        BOOL windowed;
        D3DFORMAT format;
        UINT count;
        D3DFORMAT depth; // D3DFMT_UNKNOWN: none
        DWORD flags;
    };
    auto params = [&](const Chain& c) {
        D3DPRESENT_PARAMETERS pp = windowed(w, h);
        pp.Windowed = c.windowed;
        pp.BackBufferFormat = c.format;
        pp.BackBufferCount = c.count;
        pp.EnableAutoDepthStencil = c.depth != D3DFMT_UNKNOWN;
        pp.AutoDepthStencilFormat = c.depth;
        pp.Flags = c.flags;
        return pp;
    };
    // Every back buffer, the depth buffer and the front buffer (the desktop's size when windowed).
    auto bytes = [&](const Chain& c) {
        // A count of 0 is charged as one back buffer, the count CreateDevice writes back for 0. At
        // 33 by 17, X8R8G8B8 is 132 * 17 = 2244 bytes, and R5G6B5 rows of 66 bytes pad to 68,
        // giving 1156. The full-screen front buffer is costed at 4 bytes a texel whatever the back
        // buffer format.
        uint64_t total = d3d::surfaceBytes(c.format, w, h) * std::max(1u, c.count);
        if (c.depth != D3DFMT_UNKNOWN) total += d3d::surfaceBytes(c.depth, w, h);
        return total + (c.windowed ? uint64_t{40} * 24 * 4 : d3d::surfaceBytes(D3DFMT_A8R8G8B8, w, h));
    };
    auto create = [&](IDirect3D8* d3d8, const Chain& c, IDirect3DDevice8** dev) {
        D3DPRESENT_PARAMETERS pp = params(c);
        return d3d8->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, dev);
    };
    // Tries one default-pool vertex buffer of size bytes, frees it at once and returns only
    // whether it fit.
    auto takes = [](IDirect3DDevice8* dev, UINT size) {
        IDirect3DVertexBuffer8* buffer = nullptr;
        const HRESULT hr = dev->CreateVertexBuffer(size, 0, 0, D3DPOOL_DEFAULT, &buffer);
        if (buffer) buffer->Release();
        return hr;
    };

    std::vector<Chain> chains;
    // Every combination except windowed chains in a format other than the desktop's, which
    // creation refuses; that leaves 20 windowed and 40 full-screen chains. A count of 2 also asks
    // for a lockable back buffer, which bytes() does not charge for.
    for (BOOL windowedChain : {TRUE, FALSE})
        for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
            for (UINT count : {0u, 1u, 2u, 3u})
                for (D3DFORMAT depth : {D3DFMT_UNKNOWN, D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D15S1, D3DFMT_D24S8})
                    if (!windowedChain || format == adapter.desktop.Format)
                        chains.push_back({windowedChain, format, count, depth,
                                          count == 2 ? DWORD{D3DPRESENTFLAG_LOCKABLE_BACKBUFFER} : 0});
    for (const Chain& c : chains)
    {
        SCOPED_TRACE(testing::Message() << (c.windowed ? "windowed" : "full screen") << " format " << c.format
                                        << ", " << c.count << " back buffers, depth " << c.depth);
        const uint64_t chain = bytes(c);
        // Memory is set one byte below the chain and then to exactly the chain. A new Direct3D
        // object is created after each setAdapters so it sees the changed table.
        adapter.textureMemory = static_cast<UINT>(chain - 1);
        d3d::setAdapters({adapter});
        IDirect3D8* d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
        IDirect3DDevice8* dev = nullptr;
        EXPECT_EQ(create(d3d8, c, &dev), D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(d3d8->Release(), 0u);

        adapter.textureMemory = static_cast<UINT>(chain);
        d3d::setAdapters({adapter});
        d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_EQ(create(d3d8, c, &dev), D3D_OK);
        EXPECT_EQ(takes(dev, 1), D3DERR_OUTOFVIDEOMEMORY) << "nothing left";
        EXPECT_EQ(dev->Release(), 0u);
        EXPECT_EQ(d3d8->Release(), 0u);
    }

    // Resets from the smallest chain to the largest and back, switching between windowed and full
    // screen: the memory is the largest chain's bytes.
    const Chain small{FALSE, D3DFMT_R5G6B5, 1, D3DFMT_UNKNOWN, 0};
    const Chain large{TRUE, D3DFMT_X8R8G8B8, 3, D3DFMT_D24S8, 0};
    const uint64_t room = bytes(large);
    ASSERT_LT(bytes(small), room);
    adapter.textureMemory = static_cast<UINT>(room);
    d3d::setAdapters({adapter});
    IDirect3D8* d3d8 = Direct3DCreate8(D3D_SDK_VERSION);
    IDirect3DDevice8* dev = nullptr;
    ASSERT_EQ(create(d3d8, small, &dev), D3D_OK);
    // With small in place the default pool holds 12816 - 3400 = 9416 bytes. Two rounds check that
    // it returns to exactly that after going to large and back.
    const UINT rest = static_cast<UINT>(room - bytes(small));
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(takes(dev, rest + 1), D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(takes(dev, rest), D3D_OK);
        D3DPRESENT_PARAMETERS pp = params(large);
        ASSERT_EQ(dev->Reset(&pp), D3D_OK);
        EXPECT_EQ(takes(dev, 1), D3DERR_OUTOFVIDEOMEMORY);
        pp = params(large);
        // One more row enlarges every surface of the large chain past the memory. The refused
        // reset leaves the device needing a reset, which the small chain then satisfies.
        pp.BackBufferHeight = h + 1;
        EXPECT_EQ(dev->Reset(&pp), D3DERR_OUTOFVIDEOMEMORY) << "one row more";
        EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
        pp = params(small);
        ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    }
    EXPECT_EQ(dev->Release(), 0u);
    EXPECT_EQ(d3d8->Release(), 0u);
    d3d::resetAll();
}

// A device binds only what it made itself, and only a dynamic buffer may be discarded.
TEST_F(D3D8, AnotherDevicesResourcesAndDiscardsOfStaticBuffersAreRefused)
{
    // A second device on the same Direct3D object supplies resources that dev_ did not create.
    IDirect3DDevice8* other = nullptr;
    D3DPRESENT_PARAMETERS pp = windowed();
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, fakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other),
              D3D_OK);
    IDirect3DVertexBuffer8* foreignVertices = nullptr;
    IDirect3DIndexBuffer8* foreignIndices = nullptr;
    IDirect3DTexture8* foreignTexture = nullptr;
    ASSERT_EQ(other->CreateVertexBuffer(96, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &foreignVertices), D3D_OK);
    ASSERT_EQ(other->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &foreignIndices), D3D_OK);
    ASSERT_EQ(other->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &foreignTexture), D3D_OK);
    // Each binding of another device's resource is refused on dev_ and accepted on the device that
    // made it.
    EXPECT_EQ(dev_->SetStreamSource(0, foreignVertices, 12), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->SetIndices(foreignIndices, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->SetTexture(0, foreignTexture), D3DERR_INVALIDCALL);
    EXPECT_EQ(other->SetStreamSource(0, foreignVertices, 12), D3D_OK);
    EXPECT_EQ(other->SetIndices(foreignIndices, 0), D3D_OK);
    EXPECT_EQ(other->SetTexture(0, foreignTexture), D3D_OK);

    BYTE* data = nullptr;
    // D3DLOCK_DISCARD on a buffer made without D3DUSAGE_DYNAMIC is refused and leaves data null;
    // the dynamic default-pool buffer below accepts it.
    EXPECT_EQ(foreignVertices->Lock(0, 0, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL) << "not dynamic";
    EXPECT_EQ(foreignIndices->Lock(0, 0, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL) << "not dynamic";
    EXPECT_EQ(data, nullptr);
    IDirect3DVertexBuffer8* dynamic = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &dynamic), D3D_OK);
    EXPECT_EQ(dynamic->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_NE(data, nullptr);
    dynamic->Unlock();
    dynamic->Release();

    // The other device's bindings are cleared before its resources are released. Its final Release
    // returning 0 shows nothing it made still holds it.
    other->SetStreamSource(0, nullptr, 0);
    other->SetIndices(nullptr, 0);
    other->SetTexture(0, nullptr);
    foreignVertices->Release();
    foreignIndices->Release();
    foreignTexture->Release();
    EXPECT_EQ(other->Release(), 0u);
}
