// DXAviTexture over small AVI files written in the test: odd widths shown exactly, frames moved by
// time and number, frames past the end, a size set before loading, reloads and broken files.
#include "TextureTestSupport.h"

#include "Pendrel/Include/Textures/DXAviTexture.h"
#include "platform/tests/vfw_test_support.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Graphics;
using testing_support::TempDir;
using namespace std::string_literals;

namespace
{
// Fixture for DXAviTexture: a temporary directory for the AVI files each test writes, plus helpers
// that read texels back, compare them with a frame's test picture, or paint over them.
class VideoTextureTest : public textest::ModuleTest
{
protected:
    void SetUp() override
    {
        textest::ModuleTest::SetUp();
        // A fatal failure in SetUp skips the test body, so no test runs after start() fails.
        ASSERT_TRUE(start());
    }

    // Texels of level 0 with the top byte masked off, so the unused X byte of X8R8G8B8 never
    // affects a comparison; empty when the surface cannot be had.
    static std::vector<DWORD> shown(IDirect3DTexture8* texture)
    {
        IDirect3DSurface8* level = nullptr;
        EXPECT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
        if (!level) return {};
        std::vector<DWORD> out = textest::texels(level);
        level->Release();
        for (DWORD& t : out) t &= 0xFFFFFF;
        return out;
    }

    // The largest channel difference of a texture from the test picture of a frame.
    static int worstError(IDirect3DTexture8* texture, int frame)
    {
        D3DSURFACE_DESC d{};
        texture->GetLevelDesc(0, &d);
        const std::vector<DWORD> t = shown(texture);
        vfw_test::Picture p;
        p.width = static_cast<int>(d.Width);
        p.height = static_cast<int>(d.Height);
        // X8R8G8B8 keeps blue in the low byte, green in the next and red in the third; each texel
        // becomes one picture pixel in that order.
        for (DWORD c : t) p.pixels.push_back({int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)});
        // An empty texel list scores 255, above every tolerance used, so a missing picture fails.
        return p.pixels.empty() ? 255 : vfw_test::worstError(p, frame);
    }

    static IDirect3DTexture8* d3dTexture(DXAviTexture& video)
    {
        return static_cast<IDirect3DTexture8*>(video.GetD3DTexture());
    }

    // Overwrites level 0 with one colour, to see whether a call uploads a frame.
    static void paint(IDirect3DTexture8* texture, DWORD colour)
    {
        D3DSURFACE_DESC d{};
        texture->GetLevelDesc(0, &d);
        D3DLOCKED_RECT r{};
        ASSERT_EQ(texture->LockRect(0, &r, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                std::memcpy(static_cast<BYTE*>(r.pBits) + y * r.Pitch + x * 4, &colour, 4);
        texture->UnlockRect(0);
    }

    // Each test writes its files here, apart from other tests.
    TempDir dir;
};

TEST_F(VideoTextureTest, FramesOfOddWidthsFollowTimeAndFrameNumber)
{
    struct Case
    {
        const char* name;
        DWORD handler;
        int width, height;
        int tolerance;
    };
    // Uncompressed DIB rows are padded to four bytes: 13 × 3 = 39 bytes pads to 40, while 16 × 3 =
    // 48 needs none. Motion-JPEG is lossy, so its frames may differ by up to 24 per channel.
    const std::vector<Case> cases = {
        {"13 by 7, rows padded", comptypeDIB, 13, 7, 0},
        {"5 by 3", comptypeDIB, 5, 3, 0},
        {"1 by 1", comptypeDIB, 1, 1, 0},
        {"16 by 4, no padding", comptypeDIB, 16, 4, 0},
        {"Motion-JPEG 15 by 9", mmioFOURCC('M', 'J', 'P', 'G'), 15, 9, 24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The width in the name gives each case its own file.
        const std::string path = dir / (std::string("clip") + std::to_string(c.width) + ".avi");
        vfw_test::WriteSpec spec;
        spec.handler = c.handler;
        spec.width = c.width;
        spec.height = c.height;
        spec.frames = 4;
        spec.fps = 25;
        vfw_test::writeAvi(path, spec);

        DXAviTexture video;
        ASSERT_TRUE(video.Init(path));
        EXPECT_EQ(video.GetFrameCount(), 0) << "nothing open yet";
        video.LoadToStep(1);
        ASSERT_EQ(video.GetStep(), 1);
        int w = 0, h = 0;
        video.GetSize(w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(video.GetFramesPerSecond(), 25.0f);
        EXPECT_EQ(video.GetFrameCount(), 4);
        // Four frames at 25 per second: 4 / 25 = 0.16 s.
        EXPECT_FLOAT_EQ(video.GetDuration(), 0.16f);
        IDirect3DTexture8* texture = d3dTexture(video);
        ASSERT_NE(texture, nullptr);
        EXPECT_LE(worstError(texture, 0), c.tolerance);

        // 0.05 s × 25 = 1.25, inside frame 1.
        video.SetTime(0.05f);
        EXPECT_EQ(video.GetFrame(), 1);
        EXPECT_LE(worstError(texture, 1), c.tolerance);

        // Frame 3 starts at 3 / 25 = 0.12 s.
        video.SetFrame(3);
        EXPECT_FLOAT_EQ(video.GetTime(), 0.12f);
        EXPECT_LE(worstError(texture, 3), c.tolerance);

        // A time inside the frame shown uploads nothing.
        paint(texture, 0x123456);
        // 0.13 × 25 = 3.25 is still frame 3, so the painted colour survives.
        video.SetTime(0.13f);
        EXPECT_EQ(shown(texture).front(), 0x123456u);
        // 0.1 × 25 = 2.5 moves back to frame 2, which is uploaded again.
        video.SetTime(0.1f);
        EXPECT_EQ(video.GetFrame(), 2);
        EXPECT_LE(worstError(texture, 2), c.tolerance);

        // Past the end: the frame number moves, the picture stays.
        video.SetFrame(50);
        // 50 / 25 = 2.0 s, though the clip ends at 0.16 s.
        EXPECT_FLOAT_EQ(video.GetTime(), 2.0f);
        EXPECT_EQ(video.GetFrame(), 50);
        EXPECT_LE(worstError(texture, 2), c.tolerance);
        // A negative frame number also leaves frame 2's picture, the last one uploaded.
        video.SetFrame(-1);
        EXPECT_LE(worstError(texture, 2), c.tolerance);
    }
}

TEST_F(VideoTextureTest, ReloadShowsTheSameFrameAtTheSizeSetBeforeLoading)
{
    const std::string path = dir / "scaled.avi";
    vfw_test::WriteSpec spec;
    spec.width = 11;
    spec.height = 5;
    vfw_test::writeAvi(path, spec);

    DXAviTexture video;
    video.Init(path);
    // Twice the clip's 11 by 5; the texture is created at this size, and GetSize still gives it
    // after Unload and a reload.
    video.SetSize(22, 10);
    video.SetFrame(2);
    EXPECT_FLOAT_EQ(video.GetTime(), 0.0f) << "no rate is known before loading";
    video.LoadToStep(1);
    ASSERT_EQ(video.GetStep(), 1);
    D3DSURFACE_DESC d{};
    d3dTexture(video)->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 22u);
    EXPECT_EQ(d.Height, 10u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);

    video.SetTime(0.09f);
    // Texels before Unload, compared after the reload to show that frame and scaling come back
    // unchanged.
    const std::vector<DWORD> before = shown(d3dTexture(video));
    video.Unload(0);
    EXPECT_EQ(video.GetStep(), 0);
    // Unload drops the texture and the duration but keeps the frame number and the size.
    EXPECT_EQ(video.GetD3DTexture(), nullptr);
    EXPECT_EQ(video.GetDuration(), 0.0f);
    video.LoadToStep(1);
    ASSERT_EQ(video.GetStep(), 1);
    EXPECT_EQ(video.GetFrame(), 2);
    EXPECT_EQ(shown(d3dTexture(video)), before);
    int w = 0, h = 0;
    video.GetSize(w, h);
    EXPECT_EQ(w, 22);
}

TEST_F(VideoTextureTest, AVideoThatCannotBeShownIsNeverTriedAgain)
{
    struct Case
    {
        const char* name;
        std::string bytes;  // empty: no file
    };
    // Three ways to fail: no file, a RIFF file of another form, and an AVI header whose declared
    // size runs past the bytes present.
    const std::vector<Case> cases = {
        {"missing file", ""},
        {"not an AVI file", "RIFF\x04\0\0\0WAVE"s},
        {"cut short", "RIFF\xff\xff\0\0AVI LIST"s},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".avi");
        // Only the missing-file case has no bytes, so only it writes no file.
        if (!c.bytes.empty()) dir.write(std::string(c.name) + ".avi", c.bytes);
        DXAviTexture video;
        video.Init(path);
        // The max step is 1 before the first attempt and 0 after it fails; later LoadToStep calls
        // then stay at step 0.
        EXPECT_EQ(video.GetMaxStep(), 1);
        video.LoadToStep(1);
        EXPECT_EQ(video.GetStep(), 0);
        EXPECT_EQ(video.GetMaxStep(), 0);
        EXPECT_EQ(video.GetD3DTexture(), nullptr);
        // Even a good file in its place is not opened again.
        vfw_test::writeAvi(path, {});
        video.LoadToStep(1);
        EXPECT_EQ(video.GetStep(), 0);
        // SetFrame on the never-opened video leaves the frame count at 0.
        video.SetFrame(1);
        EXPECT_EQ(video.GetFrameCount(), 0);
    }
}

TEST_F(VideoTextureTest, PackedRowsAreReadWithTheirPadding)
{
    IDirect3DTexture8* texture = nullptr;
    // A 3 by 2 texture shared by all cases; CopyFrame reads a packed DIB, a BITMAPINFOHEADER
    // followed directly by the pixel rows.
    ASSERT_EQ(globalDevice->CreateTexture(3, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    struct Case
    {
        const char* name;
        int bits;
        int height;
    };
    // Pixel (x, y) of the picture, counted from the top, is blue x, green y, red 7.
    for (const Case& c : std::vector<Case>{{"24 bits bottom-up", 24, 2}, {"32 bits bottom-up", 32, 2},
                                           {"24 bits top-down", 24, -2}})
    {
        SCOPED_TRACE(c.name);
        BITMAPINFOHEADER h = vfw_test::frameFormat(3, c.height, c.bits);
        const int stride = vfw_test::rowBytes(3, c.bits);
        // Every byte starts as 0xEE, so padding that leaked into the texture would show as a wrong
        // texel.
        std::vector<uint8_t> dib(sizeof h + static_cast<size_t>(stride) * 2, 0xEE);
        std::memcpy(dib.data(), &h, sizeof h);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                // A positive height stores rows bottom-up, so picture row y sits at DIB row 1 − y;
                // a negative height stores them top-down.
                const int row = c.height > 0 ? 1 - y : y;
                // Rows are stride bytes apart, padding included; a pixel takes bits / 8 bytes, and
                // a 32-bit pixel's fourth byte keeps 0xEE.
                uint8_t* p = dib.data() + sizeof h + row * stride + x * (c.bits / 8);
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 7;
            }
        ASSERT_TRUE(DXAviTexture::CopyFrame(dib.data(), texture));
        // Red 7 in the third byte, green y, blue x, in reading order: (0,0), (1,0), (2,0), then
        // row 1.
        EXPECT_EQ(shown(texture), (std::vector<DWORD>{0x070000, 0x070001, 0x070002, 0x070100, 0x070101, 0x070102}));
    }
    // Painted first, so the refused 16-bit copy can be seen to write nothing.
    paint(texture, 0x123456);
    BITMAPINFOHEADER h16 = vfw_test::frameFormat(3, 2, 16);
    std::vector<uint8_t> dib(sizeof h16 + 16, 0);
    std::memcpy(dib.data(), &h16, sizeof h16);
    EXPECT_FALSE(DXAviTexture::CopyFrame(dib.data(), texture));
    EXPECT_EQ(shown(texture).back(), 0x123456u);
    texture->Release();
}
} // namespace

namespace
{
// Headers patched after writing: a video that cannot be shown stays unloaded; one that can takes
// any time or frame number, also no number at all, without leaving its frame range.
TEST_F(VideoTextureTest, DamagedHeadersAndWildTimesAreRefusedOrHeld)
{
    struct Patch
    {
        const char* name;
        const char* chunk; // null: no patch
        size_t offset;     // into the chunk's data
        uint32_t value;
        size_t cut;        // bytes kept, 0 for all
        bool loads;
        bool sameRows = true; // the rows are shown in the order written
    };
    // strh offsets 20 and 24 are dwScale and dwRate, avih 32 is dwWidth, and strf 4, 8 and 16 are
    // biWidth, biHeight and biCompression. A negative height stores the rows top-down, so that
    // case skips the pixel check.
    const std::vector<Patch> patches = {
        {"as written", nullptr, 0, 0, 0, true},
        {"rate 0", "strh", 24, 0, 0, false},
        {"scale 0", "strh", 20, 0, 0, false},
        {"rate huge", "strh", 24, 0xFFFFFFFFu, 0, true},
        {"main width past the int range", "avih", 32, 0xFFFFFFFFu, 0, false},
        {"main size 0: the stream's", "avih", 32, 0, 0, true},
        {"stream width 0", "strf", 4, 0, 0, false},
        {"stream top-down", "strf", 8, static_cast<uint32_t>(-7), 0, true, false},
        {"unknown codec", "strf", 16, mmioFOURCC('X', 'V', 'I', 'D'), 0, false},
        {"cut inside the headers", nullptr, 0, 0, 700, false},
    };
    for (const Patch& p : patches)
    {
        SCOPED_TRACE(p.name);
        const std::string name = std::string(p.name) + ".avi";
        const std::string path = dir / name;
        vfw_test::writeAvi(path, {});
        std::string bytes = vfw_test::readBytes(path);
        if (p.chunk)
        {
            // The first place in the file where the chunk id appears.
            const size_t at = bytes.find(p.chunk);
            ASSERT_NE(at, std::string::npos);
            // The 8 skips the chunk's four-byte id and four-byte size to reach its data.
            vfw_test::set32(bytes, at + 8 + p.offset, p.value);
        }
        // Keeping 700 bytes ends the file inside its headers.
        if (p.cut) bytes.resize(p.cut);
        dir.write(name, bytes);
        DXAviTexture video;
        video.Init(path);
        video.LoadToStep(1);
        EXPECT_EQ(video.GetStep(), p.loads ? 1 : 0);
        // NaN, both infinities, a huge and a negative time; whatever SetTime makes of them, the
        // duration must stay finite.
        for (float t : {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1.0f})
        {
            video.SetTime(t);
            EXPECT_TRUE(std::isfinite(video.GetDuration()));
        }
        // INT_MAX and INT_MIN, written as −2147483647 − 1 because 2147483648 does not fit an int
        // literal, then an ordinary frame.
        for (int f : {2147483647, -2147483647 - 1, 3}) video.SetFrame(f);
        // An unloaded clip has no texture to read, and a top-down stream shows its rows in another
        // order.
        if (!p.loads || !p.sameRows) continue;
        video.SetFrame(1);
        // Tolerance 0: frame 1 must come back exact after the wild calls.
        EXPECT_LE(worstError(d3dTexture(video), 1), 0);
    }

    vfw_test::WriteSpec none;
    // A clip of zero frames: count and duration are expected to be 0, and SetTime is then called
    // with nothing to show.
    none.frames = 0;
    const std::string path = dir / "no frames.avi";
    vfw_test::writeAvi(path, none);
    DXAviTexture video;
    video.Init(path);
    video.LoadToStep(1);
    EXPECT_EQ(video.GetFrameCount(), 0);
    EXPECT_EQ(video.GetDuration(), 0.0f);
    video.SetTime(1.0f);
}
} // namespace
