// D3DX image loading (BMP, TGA, DDS, JPEG), surface conversion, vertex sizes and error names.
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8.h"
#include "platform/d3dx/image.h"
#include "platform/tests/ImageFiles.h"
#include "platform/tests/TestDevice.h"

#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>


namespace d3d = platform::d3d8;
using testing_support::TempDir;

namespace
{
using image_files::ddsHeader;
using image_files::put16;
using image_files::put32;

// A bottom-up BMP; `rows` are given top row first, each as packed pixel bytes (BGR or indices).
std::string bmp(int width, int height, int bpp, const std::vector<std::string>& rows,
                const std::vector<uint32_t>& palette = {})
{
    // The stride is the byte length each stored row must have. Each row below is padded with zero
    // bytes up to it, or cut down to it.
    const uint32_t stride = image_files::bmpStride(width, bpp);
    std::string s = image_files::bmpHeader(width, height, bpp, 0, static_cast<uint32_t>(palette.size()),
                                           static_cast<uint32_t>(palette.size()) * 4);
    // Each palette entry is written as one 32-bit value, so the palette byte count passed to the
    // header is four times the entry count.
    for (uint32_t p : palette) put32(s, p);
    // Counting y down from height - 1 stores the caller's bottom row first. For example, with a
    // height of 2, rows[1] is written before rows[0].
    for (int y = height - 1; y >= 0; --y)
    {
        std::string row = rows[y];
        row.resize(stride, '\0');
        s += row;
    }
    return s;
}

// Turns a list of byte values into a string, so that zero bytes and values above 127 can sit
// inside a binary file body.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

std::string jpeg(int width, int height, const std::vector<uint8_t>& rgb)
{
    // Three components at quality 100, so the decoded colours come out close to the input. The
    // loading test still allows ±3 per channel.
    return image_files::jpeg(width, height, 3, rgb.data(), 100);
}

// A JPEG whose frame header declares width by height over the data of a small one.
std::string jpegDeclaring(uint32_t width, uint32_t height)
{
    // An 8x8 grey picture supplies real scan data. Only the four size bytes of its frame header
    // are rewritten, so each case tests the declared size and not the encoder.
    std::string s = jpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 0x80));
    // Looks for the baseline frame marker. If the encoder wrote another frame type, the function
    // returns an empty string rather than patching the wrong bytes.
    const size_t sof = s.find("\xFF\xC0");
    if (sof == std::string::npos) return {};
    // After the marker come two length bytes and one precision byte, so height is at offsets 5–6
    // and width at 7–8, both big-endian. For example, 16385 is written as 0x40, 0x01.
    s[sof + 5] = static_cast<char>(height >> 8);
    s[sof + 6] = static_cast<char>(height & 0xFF);
    s[sof + 7] = static_cast<char>(width >> 8);
    s[sof + 8] = static_cast<char>(width & 0xFF);
    return s;
}

// Fixture that gives every test a fresh Direct3D object and device, plus a temporary directory for
// the image files it writes.
class D3DX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d3d::resetAll();
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        // The tests that follow use dev_ unchecked, so a failed device creation stops the test
        // here.
        ASSERT_EQ(d3d8_test::createDevice(d3d_, 16, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &dev_), D3D_OK);
    }
    void TearDown() override
    {
        // The device is released before the Direct3D object that created it.
        dev_->Release();
        d3d_->Release();
    }
    // Level `level` of the texture as D3DCOLOR values, row by row (converted by D3DX).
    std::vector<DWORD> pixels(IDirect3DTexture8* tex, UINT level = 0)
    {
        IDirect3DSurface8* s = nullptr;
        tex->GetSurfaceLevel(level, &s);
        D3DSURFACE_DESC d{};
        s->GetDesc(&d);
        IDirect3DSurface8* img = nullptr;
        // Converting the level into an A8R8G8B8 image surface makes any source format read back
        // the same way, compressed ones included, so tests can compare plain 32-bit colours.
        dev_->CreateImageSurface(d.Width, d.Height, D3DFMT_A8R8G8B8, &img);
        EXPECT_EQ(D3DXLoadSurfaceFromSurface(img, nullptr, nullptr, s, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
        D3DLOCKED_RECT lr{};
        img->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        std::vector<DWORD> out;
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
            {
                DWORD v;
                // Rows are addressed through Pitch, which may be larger than Width * 4. memcpy
                // reads each value without assuming the buffer is aligned for DWORD.
                std::memcpy(&v, static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, 4);
                // The output is row-major, so index y * Width + x is pixel (x, y). In a 3x2 level,
                // index 4 is (1, 1).
                out.push_back(v);
            }
        img->UnlockRect();
        img->Release();
        s->Release();
        return out;
    }
    // The fixture owns the temporary directory; every file a test writes goes into it.
    TempDir dir_;
    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* dev_ = nullptr;
};
} // namespace

TEST_F(D3DX, LoadsBmpFilesIntoTexturesOfTheNearestFormat)
{
    // 24-bit, 3x2: top row red, green, blue; bottom row white, black, grey (stored bottom-up).
    dir_.write("rgb.bmp", bmp(3, 2, 24,
                              {bytes({0, 0, 255, 0, 255, 0, 255, 0, 0}), bytes({255, 255, 255, 0, 0, 0, 128, 128, 128})}));
    IDirect3DTexture8* tex = nullptr;
    D3DXIMAGE_INFO info{};
    // The name is passed in upper case while the file was written in lower case. D3DX_DEFAULT
    // levels with a box mip filter asks for a full chain.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / "RGB.BMP").c_str(), 0, 0, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, &info, nullptr, &tex),
              D3D_OK)
        << "the name is found without regard to case";
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    // info describes the file, not the texture: 24-bit BMP data reports R8G8B8 even though the
    // texture gets another format.
    EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    // MipLevels counts the levels stored in the file. GetLevelCount counts the levels D3DX built.
    EXPECT_EQ(info.MipLevels, 1u);
    D3DSURFACE_DESC desc{};
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8) << "R8G8B8 textures are not in the table";
    // A 3x2 image gives a chain of two levels, 3x2 and 1x1, because the larger side halves to 1
    // after one step.
    EXPECT_EQ(tex->GetLevelCount(), 2u);
    std::vector<DWORD> p = pixels(tex);
    // Alpha reads back as 0xFF for every pixel, because the X8R8G8B8 texture carries no alpha.
    EXPECT_EQ(p, (std::vector<DWORD>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u}));
    tex->Release();

    // 8-bit with a palette becomes X8R8G8B8 through the palette.
    dir_.write("pal.bmp", bmp(2, 1, 8, {bytes({1, 0})}, {0x00000000u, 0x00102030u}));
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / "pal.bmp").c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_P8);
    // The expected order shows the index mapping: index 1 gives 0x102030 first, then index 0 gives
    // black.
    EXPECT_EQ(pixels(tex), (std::vector<DWORD>{0xFF102030u, 0xFF000000u}));
    tex->Release();
}

TEST_F(D3DX, LoadsRunLengthTgaWithAlphaAndColourKey)
{
    // 32-bit RLE, origin top-left, 2x2: a run of two opaque blue pixels, then two raw pixels.
    std::string tga = bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28});
    // The high bit of 0x81 marks a run packet, and its low bits plus one give a count of 2. The
    // following BGRA bytes 255, 0, 0, 255 make opaque blue.
    tga += bytes({0x81, 255, 0, 0, 255});
    // A raw packet (high bit clear) of two pixels. The first is opaque black; the second is green
    // with alpha 128, which reads back as 0x8000FF00.
    tga += bytes({0x01, 0, 0, 0, 255, 0, 255, 0, 128});
    dir_.write("a.tga", tga);
    IDirect3DTexture8* tex = nullptr;
    D3DXIMAGE_INFO info{};
    // The colour key 0xFF000000 matches only the opaque black pixel, which becomes fully
    // transparent zero. The half-transparent green does not match the key because its alpha
    // differs.
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / "a.tga").c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                           D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFF000000u, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
    EXPECT_EQ(pixels(tex), (std::vector<DWORD>{0xFF0000FFu, 0xFF0000FFu, 0x00000000u, 0x8000FF00u}))
        << "opaque black is keyed out";
    tex->Release();

    // A packet that runs past the data is refused, not read beyond the file.
    std::string cut = tga.substr(0, tga.size() - 3);
    dir_.write("cut.tga", cut);
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir_ / "cut.tga").c_str(), &tex), D3DXERR_INVALIDDATA);
    // On failure the output texture pointer is left null, so the test has nothing to release.
    EXPECT_EQ(tex, nullptr);
}

TEST_F(D3DX, LoadsDdsMipLevelsAndCubeFaces)
{
    // A8R8G8B8 4x4 with 3 levels of distinct colours.
    std::string dds = ddsHeader(4, 4, 3, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0);
    // The levels use distinct colours with distinct alpha, so a level made by filtering instead of
    // read from the file would fail the comparison.
    const uint32_t colours[3] = {0x80112233u, 0xFF445566u, 0x01778899u};
    // The level sizes are 4, 2 and 1, which gives 16, 4 and 1 pixels written in order after the
    // header.
    for (int level = 0, size = 4; level < 3; ++level, size /= 2)
        for (int i = 0; i < size * size; ++i) put32(dds, colours[level]);
    dir_.write("mips.dds", dds);
    IDirect3DTexture8* tex = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / "mips.dds").c_str(), 0, 0, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.MipLevels, 3u);
    EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    // Index 5 is pixel (1, 1) of the 4x4 level, and index 3 is the last pixel of the 2x2 level.
    EXPECT_EQ(pixels(tex, 0)[5], colours[0]);
    EXPECT_EQ(pixels(tex, 1)[3], colours[1]) << "levels come from the file, not from filtering";
    EXPECT_EQ(pixels(tex, 2)[0], colours[2]);
    tex->Release();

    // A DXT1 cube map of 4x4 faces, one block each, solid colours from the 565 endpoints.
    std::string cube = ddsHeader(4, 4, 1, 0x4, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0x200 | 0xFC00);
    // The six values are 5:6:5 colours, one per face, written in the file's face order. 0x07E0 is
    // pure green.
    const uint16_t faceColours[6] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xF81F};
    for (uint16_t c : faceColours)
    {
        // Both endpoints are the same, and the index word is zero, so each face decodes to one
        // solid colour.
        put16(cube, c);
        put16(cube, c);
        put32(cube, 0); // every texel takes endpoint 0
    }
    dir_.write("sky.dds", cube);
    IDirect3DCubeTexture8* cubeTex = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileExA(dev_, (dir_ / "sky.dds").c_str(), D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, &info, nullptr,
                                               &cubeTex),
              D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    IDirect3DSurface8* face = nullptr;
    ASSERT_EQ(cubeTex->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_X, 0, &face), D3D_OK);
    IDirect3DSurface8* img = nullptr;
    dev_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &img);
    // The compressed face is decoded into an A8R8G8B8 surface to read its first texel.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(img, nullptr, nullptr, face, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
    D3DLOCKED_RECT lr{};
    img->LockRect(&lr, nullptr, 0);
    DWORD v;
    std::memcpy(&v, lr.pBits, 4);
    EXPECT_EQ(v, 0xFF00FF00u) << "face -X is the second in the file";
    img->UnlockRect();
    img->Release();
    face->Release();
    cubeTex->Release();

    // mips.dds is a plain 2D texture, so loading it as a cube map must fail with INVALIDDATA, and
    // no info is requested.
    EXPECT_EQ(D3DXCreateCubeTextureFromFileExA(dev_, (dir_ / "mips.dds").c_str(), D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0, nullptr, nullptr,
                                               &cubeTex),
              D3DXERR_INVALIDDATA)
        << "not a cube map";
    // Cutting off one byte leaves the smallest level one byte short; the whole load is refused
    // rather than partly filled.
    dir_.write("short.dds", dds.substr(0, dds.size() - 1));
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir_ / "short.dds").c_str(), &tex), D3DXERR_INVALIDDATA);
}

namespace
{
// Largest absolute difference over the four 8-bit channels. For example, 0xFF102030 against
// 0xFF10202A gives 6, from the blue channel.
int channelError(DWORD a, DWORD b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}
} // namespace

TEST_F(D3DX, CompressedSurfacesAreEncodedWithinTheFormatsPrecision)
{
    // 8x8 pictures written into DXT surfaces and read back; colours on the 5:6:5 grid.
    auto solid = [](UINT, UINT) { return 0xFF8410C5u; }; // on the 5:6:5 grid
    auto twoColours = [](UINT x, UINT) { return x % 2 ? 0xFFFF0000u : 0xFF00FF00u; };
    // Red climbs by 4 per pixel in reading order, from 0 up to 252. Within one 4x4 block it spans
    // far more values than DXT1's four palette colours, hence the tolerance of 24.
    auto rampRed = [](UINT x, UINT y) { return 0xFF000000u | (((x + y * 8) * 4) << 16); };
    // Alpha runs from 0 to 248 in steps of 8 and repeats every four rows, so each 4x4 block holds
    // 16 different alpha values.
    auto alphaRamp = [](UINT x, UINT y) { return (((x + (y % 4) * 8) * 8) << 24) | 0x00FFFFFFu; };
    // Every pixel is either fully transparent black or opaque blue, which DXT1's one-bit alpha
    // mode can hold exactly.
    auto cutOut = [](UINT x, UINT y) { return (x + y) % 3 == 0 ? 0x00000000u : 0xFF0000FFu; };
    struct Case
    {
        const char* name;
        D3DFORMAT format;
        std::function<DWORD(UINT, UINT)> picture;
        int tolerance; // largest error of a channel
    };
    const Case cases[] = {
        {"DXT1 solid", D3DFMT_DXT1, solid, 0},
        {"DXT1 red against green", D3DFMT_DXT1, twoColours, 0},
        {"DXT1 ramp", D3DFMT_DXT1, rampRed, 24},
        {"DXT1 cut-out alpha", D3DFMT_DXT1, cutOut, 0},
        {"DXT3 alpha ramp", D3DFMT_DXT3, alphaRamp, 9},
        {"DXT5 alpha ramp", D3DFMT_DXT5, alphaRamp, 19},
        {"DXT5 red against green", D3DFMT_DXT5, twoColours, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<DWORD> in;
        for (UINT y = 0; y < 8; ++y)
            for (UINT x = 0; x < 8; ++x) in.push_back(c.picture(x, y));
        IDirect3DTexture8* tex = nullptr;
        // The texture is made in the compressed format, so the load below has to encode the
        // picture into blocks.
        ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, &tex), D3D_OK);
        IDirect3DSurface8* s = nullptr;
        tex->GetSurfaceLevel(0, &s);
        RECT r{0, 0, 8, 8};
        // The source pitch of 32 is 8 pixels times 4 bytes.
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, in.data(), D3DFMT_A8R8G8B8, 32, nullptr, &r,
                                            D3DX_FILTER_NONE, 0),
                  D3D_OK);
        s->Release();
        // Reading back goes through decoding, so the error measures the encode and decode round
        // trip together.
        std::vector<DWORD> out = pixels(tex);
        int worst = 0;
        // Only the worst channel error over all 64 pixels is checked against the case's tolerance.
        for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, channelError(in[i], out[i]));
        EXPECT_LE(worst, c.tolerance);
        tex->Release();
    }

    // A rectangle that covers part of a block keeps the rest of that block.
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &tex), D3D_OK);
    IDirect3DSurface8* s = nullptr;
    tex->GetSurfaceLevel(0, &s);
    const DWORD blue = 0xFF0000FFu, red = 0x80FF0000u;
    // The first load fills the whole 4x4 block with opaque blue.
    std::vector<DWORD> all(16, blue);
    RECT whole{0, 0, 4, 4}, corner{2, 2, 4, 4}, src{0, 0, 2, 2};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, all.data(), D3DFMT_A8R8G8B8, 16, nullptr, &whole,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    std::vector<DWORD> two(4, red);
    // A 2x2 red block at alpha 0x80 is written into the lower-right quarter of the block. The
    // source pitch is 8, which is two pixels of 4 bytes.
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, &corner, two.data(), D3DFMT_A8R8G8B8, 8, nullptr, &src,
                                        D3DX_FILTER_NONE, 0),
              D3D_OK);
    s->Release();
    std::vector<DWORD> out = pixels(tex);
    // Indices 0 and 7 are (0, 0) and (3, 1), outside the corner, so they must still be blue.
    // Indices 10, 14 and 15 fall inside the corner.
    EXPECT_EQ(out[0], blue);
    EXPECT_EQ(out[7], blue);
    EXPECT_EQ(out[14], red);
    EXPECT_EQ(out[10], red);
    EXPECT_EQ(out[15], red);
    tex->Release();
}

TEST_F(D3DX, DxtFilesWithoutAFullChainOrAtAnotherSizeLoad)
{
    // One 8x8 level of DXT1: the left half red, the right half blue (whole blocks).
    std::string dds = ddsHeader(8, 8, 1, 0x4, D3DFMT_DXT1, 0, 0, 0, 0, 0, 0);
    // The blocks are stored row by row, two per row, so blocks 0 and 2 are the left half (red,
    // 0xF800) and blocks 1 and 3 are the right half (blue, 0x001F).
    for (int block = 0; block < 4; ++block)
    {
        const uint16_t c = block % 2 ? 0x001F : 0xF800;
        put16(dds, c);
        put16(dds, c);
        put32(dds, 0);
    }
    dir_.write("half.dds", dds);
    // DXT5 4x4, one level: alpha 0x40 on the top two rows, 0xFF below, colour white.
    std::string alpha = ddsHeader(4, 4, 1, 0x4, D3DFMT_DXT5, 0, 0, 0, 0, 0, 0);
    // Alpha endpoints 0xFF then 0x40: the first is larger, so indices 0 and 1 select them
    // directly.
    alpha += bytes({0xFF, 0x40});
    // 3-bit indices: rows 0-1 take level 1 (0x40), rows 2-3 level 0 (0xFF).
    uint64_t bits = 0;
    // Index 1 goes into each of the first eight 3-bit fields, which are texels 0–7 (rows 0 and 1).
    // The other fields stay 0.
    for (int i = 0; i < 8; ++i) bits |= uint64_t{1} << (3 * i);
    // The 48 index bits are written low byte first, as six bytes.
    for (int i = 0; i < 6; ++i) alpha.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    // Both colour endpoints are white, and the colour indices are all zero.
    put16(alpha, 0xFFFF);
    put16(alpha, 0xFFFF);
    put32(alpha, 0);
    dir_.write("alpha.dds", alpha);

    struct Case
    {
        const char* name;
        const char* file;
        // Asked sizes other than the file's force D3DX to scale level 0 before building the chain.
        UINT width, height; // asked for; 0 = the file's
        UINT levels;
        std::vector<std::pair<UINT, std::vector<DWORD>>> expected; // level, its pixels
        int tolerance;
    };
    const DWORD r = 0xFFFF0000u, b = 0xFF0000FFu;
    // Case one: an 8x8 chain has 4 levels. Its 1x1 level mixes red and blue to about 0x80 each,
    // within a tolerance of 8 for DXT error. At 16x16 the chain has 5 levels, and level 2 is 4x4.
    // At 4x4 it has 3 levels, and level 1 is 2x2.
    const Case cases[] = {
        {"full chain of a one-level DXT1", "half.dds", 0, 0, 4,
         {{1, {r, r, b, b, r, r, b, b, r, r, b, b, r, r, b, b}}, {2, {r, b, r, b}}, {3, {0xFF800080u}}}, 8},
        {"asked at twice the size", "half.dds", 16, 16, 5, {{2, {r, r, b, b, r, r, b, b, r, r, b, b, r, r, b, b}}}, 0},
        {"asked at half the size", "half.dds", 4, 4, 3, {{1, {r, b, r, b}}}, 0},
        {"DXT5 alpha survives filtering", "alpha.dds", 0, 0, 3,
         {{1, {0x40FFFFFFu, 0x40FFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}, {2, {0x9FFFFFFFu}}}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* tex = nullptr;
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / c.file).c_str(), c.width, c.height, D3DX_DEFAULT, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_BOX, 0,
                                               &info, nullptr, &tex),
                  D3D_OK);
        // MipLevels counts the levels stored in the file, which is one for both files, while the
        // texture gets the full chain.
        EXPECT_EQ(info.MipLevels, 1u);
        D3DSURFACE_DESC desc{};
        tex->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, info.Format) << "stays compressed";
        EXPECT_EQ(tex->GetLevelCount(), c.levels);
        for (const auto& [level, want] : c.expected)
        {
            SCOPED_TRACE(level);
            std::vector<DWORD> got = pixels(tex, level);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_LE(channelError(got[i], want[i]), c.tolerance) << i;
        }
        tex->Release();
    }
}

TEST_F(D3DX, WritesThroughSurfacesMarkTheirTextureDirty)
{
    IDirect3DTexture8* sys = nullptr;
    IDirect3DTexture8* vid = nullptr;
    // A system-memory source and a default-pool destination: UpdateTexture copies from sys to vid,
    // and this test checks which writes make that copy carry the new value.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys), D3D_OK);
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    sys->GetSurfaceLevel(0, &level);
    IDirect3DSurface8* image = nullptr;
    dev_->CreateImageSurface(4, 4, D3DFMT_A8R8G8B8, &image);
    const RECT whole{0, 0, 4, 4};
    // Writes through Pitch so that padding bytes at row ends are never touched. The flags decide
    // whether the lock counts as a change.
    auto lockAndFill = [&](DWORD value, DWORD flags) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(level->LockRect(&lr, nullptr, flags), D3D_OK);
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &value, 4);
        level->UnlockRect();
    };
    struct Case
    {
        const char* name;
        std::function<void(DWORD)> write;
        bool copied;
    };
    const Case cases[] = {
        {"surface lock", [&](DWORD v) { lockAndFill(v, 0); }, true},
        {"read-only surface lock", [&](DWORD v) { lockAndFill(v, D3DLOCK_READONLY); }, false},
        {"lock without dirty update", [&](DWORD v) { lockAndFill(v, D3DLOCK_NO_DIRTY_UPDATE); }, false},
        {"load from memory",
         [&](DWORD v) {
             std::vector<DWORD> p(16, v);
             ASSERT_EQ(D3DXLoadSurfaceFromMemory(level, nullptr, nullptr, p.data(), D3DFMT_A8R8G8B8, 16, nullptr,
                                                 &whole, D3DX_FILTER_NONE, 0),
                       D3D_OK);
         },
         true},
        {"load from surface",
         [&](DWORD v) {
             std::vector<DWORD> p(16, v);
             D3DXLoadSurfaceFromMemory(image, nullptr, nullptr, p.data(), D3DFMT_A8R8G8B8, 16, nullptr, &whole,
                                       D3DX_FILTER_NONE, 0);
             ASSERT_EQ(D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, image, nullptr, nullptr, D3DX_FILTER_NONE, 0),
                       D3D_OK);
         },
         true},
    };
    // Each case adds 0x10 before writing, so its value differs from everything already in vid. A
    // missed copy therefore shows up as the old value.
    DWORD value = 0xFF000010u;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // This first update brings vid level with sys, so only the write in this case can make the
        // next update copy anything.
        ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK); // clean from here on
        const DWORD before = pixels(vid)[0];
        value += 0x10;
        c.write(value);
        ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);
        // Writes that should not count leave vid holding what it had before the write.
        EXPECT_EQ(pixels(vid)[0], c.copied ? value : before);
    }
    image->Release();
    level->Release();
    sys->Release();
    vid->Release();
}

TEST_F(D3DX, LoadsJpegWrittenByLibjpeg)
{
    std::vector<uint8_t> rgb;
    // A 16x8 picture of one solid colour (200, 100, 50), so any pixel should decode close to it.
    for (int i = 0; i < 16 * 8; ++i)
    {
        rgb.push_back(200);
        rgb.push_back(100);
        rgb.push_back(50);
    }
    dir_.write("shot.jpg", jpeg(16, 8, rgb));
    IDirect3DTexture8* tex = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev_, (dir_ / "shot.jpg").c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                           D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
    // Index 17 is pixel (1, 1). The ±3 tolerance allows for lossy coding even at quality 100.
    const DWORD p = pixels(tex)[17];
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 200, 3);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 100, 3);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 3);
    tex->Release();

    // The first 40 bytes hold only part of the headers and no image data.
    dir_.write("broken.jpg", jpeg(16, 8, rgb).substr(0, 40));
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir_ / "broken.jpg").c_str(), &tex), D3DXERR_INVALIDDATA);
    // A file that does not exist gives the same INVALIDDATA result as a corrupt one.
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir_ / "missing.jpg").c_str(), &tex), D3DXERR_INVALIDDATA);
    // A null device is rejected as an invalid call before the file is read.
    EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, (dir_ / "shot.jpg").c_str(), &tex), D3DERR_INVALIDCALL);
}

TEST_F(D3DX, FullChainIsBoxFiltered)
{
    // 2x2 with four grey values: the 1x1 level is their mean.
    dir_.write("grey.bmp", bmp(2, 2, 24, {bytes({0, 0, 0, 100, 100, 100}), bytes({200, 200, 200, 100, 100, 100})}));
    IDirect3DTexture8* tex = nullptr;
    // The short form of the call asks for a full chain, so a 2x2 image gets a 1x1 second level.
    ASSERT_EQ(D3DXCreateTextureFromFileA(dev_, (dir_ / "grey.bmp").c_str(), &tex), D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 2u);
    EXPECT_EQ(pixels(tex, 1)[0], 0xFF646464u);
    tex->Release();
}

TEST_F(D3DX, SurfaceConversionBetweenFormats)
{
    struct Case
    {
        const char* name;
        D3DFORMAT format;
        DWORD in;
        DWORD out; // after the round trip through the format
    };
    const Case cases[] = {
        {"R5G6B5", D3DFMT_R5G6B5, 0xFFFF8000u, 0xFFFF8200u},
        {"A1R5G5B5 keeps alpha bit", D3DFMT_A1R5G5B5, 0x80FFFFFFu, 0xFFFFFFFFu},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, 0x88112233u, 0x88112233u},
        {"X8R8G8B8 drops alpha", D3DFMT_X8R8G8B8, 0x10ABCDEFu, 0xFFABCDEFu},
        {"L8", D3DFMT_L8, 0xFF808080u, 0xFF808080u},
        {"A8", D3DFMT_A8, 0x7F123456u, 0x7F000000u},
        {"R8G8B8", D3DFMT_R8G8B8, 0xFF010203u, 0xFF010203u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DSurface8* mid = nullptr;
        IDirect3DSurface8* back = nullptr;
        ASSERT_EQ(dev_->CreateImageSurface(1, 1, c.format, &mid), D3D_OK);
        ASSERT_EQ(dev_->CreateImageSurface(1, 1, D3DFMT_A8R8G8B8, &back), D3D_OK);
        RECT r{0, 0, 1, 1};
        // The value goes from A8R8G8B8 memory into the case's format, then back into an A8R8G8B8
        // surface. The expected value is what survives both conversions.
        ASSERT_EQ(D3DXLoadSurfaceFromMemory(mid, nullptr, nullptr, &c.in, D3DFMT_A8R8G8B8, 4, nullptr, &r,
                                            D3DX_FILTER_NONE, 0),
                  D3D_OK);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(back, nullptr, nullptr, mid, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
        D3DLOCKED_RECT lr{};
        back->LockRect(&lr, nullptr, 0);
        DWORD v;
        std::memcpy(&v, lr.pBits, 4);
        back->UnlockRect();
        EXPECT_EQ(v, c.out);
        mid->Release();
        back->Release();
    }
    // A render target is read and written like any surface.
    IDirect3DSurface8* rt = nullptr;
    IDirect3DSurface8* img = nullptr;
    ASSERT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, FALSE, &rt), D3D_OK);
    ASSERT_EQ(dev_->CreateImageSurface(4, 4, D3DFMT_R8G8B8, &img), D3D_OK);
    // This call has a box filter and a colour key, and only its result code is checked, not the
    // pixels.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(img, nullptr, nullptr, rt, nullptr, nullptr, D3DX_FILTER_BOX, 0xFF000000u),
              D3D_OK);
    IDirect3DSurface8* dxt = nullptr;
    IDirect3DTexture8* dxtTex = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxtTex), D3D_OK);
    dxtTex->GetSurfaceLevel(0, &dxt);
    // Going from the render target into DXT1 means encoding a full block from an uncompressed
    // surface.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(dxt, nullptr, nullptr, rt, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK)
        << "compressed surfaces are encoded";
    dxt->Release();
    dxtTex->Release();
    rt->Release();
    img->Release();
}

// A rectangle that covers part of a block changes only its own pixels, also when both surfaces
// are compressed alike.
TEST_F(D3DX, PartialBlocksKeepThePixelsAroundThem)
{
    // Makes an 8x8 DXT1 texture of one colour. It hands back the texture through tex and returns
    // its level-0 surface, and the caller releases both.
    auto dxtSurface = [&](DWORD colour, IDirect3DTexture8** tex) {
        IDirect3DSurface8* s = nullptr;
        EXPECT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, tex), D3D_OK);
        (*tex)->GetSurfaceLevel(0, &s);
        const std::vector<DWORD> fill(64, colour);
        RECT all{0, 0, 8, 8};
        EXPECT_EQ(D3DXLoadSurfaceFromMemory(s, nullptr, nullptr, fill.data(), D3DFMT_A8R8G8B8, 32, nullptr, &all,
                                            D3DX_FILTER_NONE, 0),
                  D3D_OK);
        return s;
    };
    const DWORD red = 0xFFFF0000u, blue = 0xFF0000FFu;
    struct Case
    {
        const char* name;
        RECT source, dest;
    };
    // Right and bottom are exclusive. The second case starts inside block (1, 1) without filling
    // it. The third reads a 3x3 square at the origin and writes it across into block (1, 0).
    const Case cases[] = {
        {"corner of a block", {0, 0, 2, 2}, {0, 0, 2, 2}},
        {"inside the second block", {4, 4, 7, 6}, {4, 4, 7, 6}},
        {"from another place", {0, 0, 3, 3}, {4, 0, 7, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* destTex = nullptr;
        IDirect3DTexture8* sourceTex = nullptr;
        IDirect3DSurface8* dest = dxtSurface(blue, &destTex);
        IDirect3DSurface8* source = dxtSurface(red, &sourceTex);
        // Both surfaces are DXT1, so a partial rectangle means decoding the blocks it touches,
        // changing only the covered pixels, and encoding the blocks again.
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(dest, nullptr, &c.dest, source, nullptr, &c.source, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        const std::vector<DWORD> got = pixels(destTex);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const bool inside = x >= c.dest.left && x < c.dest.right && y >= c.dest.top && y < c.dest.bottom;
                // Pixels inside the destination rectangle must be red and all others blue, within
                // DXT1 rounding of 8.
                EXPECT_LE(channelError(got[static_cast<size_t>(y) * 8 + x], inside ? red : blue), 8) << x << "," << y;
            }
        source->Release();
        dest->Release();
        sourceTex->Release();
        destTex->Release();
    }
}

TEST(D3DXImage, SizesAreBoundedBeforeAllocation)
{
    // Builds a TGA with the given type and 16-bit width and height, then appends the body bytes.
    auto tga = [](BYTE type, uint32_t w, uint32_t h, const std::string& body) {
        std::string s = bytes({0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        put16(s, w);
        put16(s, h);
        s += bytes({32, 0x28});
        return s + body;
    };
    std::string packets; // 128 run-length packets of 128 pixels
    // Each 0xFF header byte is a run packet of 128 pixels, so the 128 packets hold exactly 16384
    // pixels, matching the 16384x1 case.
    for (int i = 0; i < 128; ++i) packets += bytes({0xFF, 1, 2, 3, 4});
    // A 62-byte header: 14 file bytes, 40 info bytes, then a two-entry palette, black and white. A
    // negative height marks a top-down bitmap. 64 zero bytes of data follow.
    auto bmpHeader = [](int32_t w, int32_t h, int bpp) {
        std::string s = "BM";
        put32(s, 0);
        put32(s, 0);
        put32(s, 62);
        put32(s, 40);
        put32(s, static_cast<uint32_t>(w));
        put32(s, static_cast<uint32_t>(h));
        put16(s, 1);
        put16(s, static_cast<uint32_t>(bpp));
        for (int i = 0; i < 6; ++i) put32(s, 0);
        put32(s, 0);
        put32(s, 0xFFFFFF);
        return s + std::string(64, '\0');
    };
    struct Case
    {
        const char* name;
        std::string data;
        const char* reason; // empty: decodes
    };
    // The limits checked are 16384 per side and 2^26 = 67,108,864 pixels. For example, 16384 x
    // 4097 = 67,125,248 is over, while 16384 x 1 is allowed.
    const Case cases[] = {
        {"run-length TGA of 65535 squared", tga(10, 65535, 65535, packets), "bad size"},
        {"TGA wider than 16384", tga(2, 16385, 1, std::string(16385 * 4, '\0')), "bad size"},
        {"TGA over 2^26 pixels", tga(10, 16384, 4097, packets), "bad size"},
        {"run-length TGA 16384 wide", tga(10, 16384, 1, packets), ""},
        {"BMP wider than 16384", bmpHeader(16385, 1, 1), "bad size"},
        {"top-down BMP taller than 16384", bmpHeader(8, -16385, 1), "bad size"},
        {"one-bit BMP over 2^26 pixels", bmpHeader(16384, 4097, 1), "bad size"},
        {"DDS of 16384 squared", ddsHeader(16384, 16384, 1, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0),
         "bad size"},
        {"DDS wider than 16384", ddsHeader(16385, 1, 1, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0) +
                                     std::string(16385 * 4, '\0'),
         "bad size"},
        // Left to the decoder, this one costs seconds and gigabytes before it fails.
        {"JPEG of 65297 by 33011", jpegDeclaring(65297, 33011), "bad size"},
        {"JPEG wider than 16384", jpegDeclaring(16385, 1), "bad size"},
        {"JPEG over 2^26 pixels", jpegDeclaring(16384, 4097), "bad size"},
        // Passes the size check, then fails on its short data.
        {"JPEG 16384 wide", jpegDeclaring(16384, 8), "Corrupt JPEG data: premature end of data segment"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        platform::d3dx::Image image;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = platform::d3dx::decodeImage(c.data, image, reason);
        // An empty reason marks a case that must decode; any other value is the exact reason text
        // expected on failure.
        EXPECT_EQ(ok, *c.reason == 0);
        EXPECT_EQ(reason, c.reason);
        // Each case must finish within two seconds, which shows the size was refused before a
        // large buffer was allocated and filled.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    }
}

// A JPEG whose data ends early is refused, not filled out with grey, also one that claims a far
// larger picture than its data holds.
TEST(D3DXImage, TruncatedJpegIsRefused)
{
    std::vector<uint8_t> rgb;
    // Varied colours keep the scan long enough that cutting it in half removes real image data.
    for (int i = 0; i < 64 * 64; ++i)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i)});
    const std::string whole = jpeg(64, 64, rgb);
    const size_t scan = whole.find("\xFF\xDA");
    const size_t frame = whole.find("\xFF\xC0");
    ASSERT_NE(scan, std::string::npos);
    ASSERT_NE(frame, std::string::npos);
    std::string claimsLarge = whole;
    // 16384 by 4096 is exactly 2^26 pixels, against data for only 64x64.
    claimsLarge.replace(frame + 5, 4, bytes({0x10, 0x00, 0x40, 0x00})); // 16384 by 4096
    struct Case
    {
        const char* name;
        std::string data;
        bool decodes;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"cut in the scan", whole.substr(0, scan + (whole.size() - scan) / 2), false},
        {"cut before the end marker", whole.substr(0, whole.size() - 2), true},
        {"cut right after the scan header", whole.substr(0, scan + 14), false},
        {"header of a larger picture", claimsLarge, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        platform::d3dx::Image image;
        std::string reason;
        EXPECT_EQ(platform::d3dx::decodeImage(c.data, image, reason), c.decodes) << reason;
    }
}

TEST(D3DXCore, VertexSizesAndErrorNames)
{
    struct Case
    {
        DWORD fvf;
        UINT size;
    };
    // Sizes are 12 for position, 16 for XYZRHW, 4 per colour, 12 for a normal and 4 per blend
    // weight. Texture sets are two floats each unless TEXCOORDSIZE says otherwise, so the last
    // case is 12 + 12 + 4 = 28. An invalid FVF gives 0.
    for (Case c : {Case{D3DFVF_XYZ, 12}, Case{D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1, 32},
                   Case{D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 40}, Case{D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24},
                   Case{D3DFVF_XYZB2 | D3DFVF_NORMAL, 32},
                   Case{D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 28},
                   Case{0xFFFFFFFFu, 0}})
    {
        SCOPED_TRACE(c.fvf);
        EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size);
    }
    char text[256];
    struct Name
    {
        HRESULT hr;
        const char* name;
    };
    for (Name n : {Name{D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"}, Name{D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
                   Name{D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
                   Name{D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
                   Name{D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"}, Name{D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
                   Name{D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"}, Name{E_NOTIMPL, "E_NOTIMPL"},
                   Name{E_FAIL, "E_FAIL"}, Name{D3D_OK, "D3D_OK"},
                   Name{static_cast<HRESULT>(0x82000001u), "Unknown error 0x82000001"}})
    {
        ASSERT_EQ(D3DXGetErrorStringA(n.hr, text, sizeof text), D3D_OK);
        EXPECT_STREQ(text, n.name);
    }
    char small[6];
    // The text is cut to fit the buffer: five characters and the terminator in six bytes.
    D3DXGetErrorStringA(D3DERR_INVALIDCALL, small, sizeof small);
    EXPECT_STREQ(small, "D3DER");
}
