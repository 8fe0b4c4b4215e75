// Reference and font textures, texture levels saved as BMP files, and bitmap fonts on the
// headless device: widths files, GDI glyphs, measuring and line layout.
#include "ResourceTestSupport.h"

#include "Pendrel/Include/Fonts/DXFont.h"
#include "Pendrel/Include/Fonts/DXUnicodeFont.h"
#include "Pendrel/Include/Renderer/RenderItem.h"
#include "Pendrel/Include/Renderer/DXRenderer.h"
#include "Pendrel/Include/Textures/DXFontTexture.h"
#include "Pendrel/Include/Textures/DXProceduralTexture.h"
#include "Pendrel/Include/Textures/DXReferenceTexture.h"
#include "Pendrel/Include/Textures/TextureBmp.h"
#include "common/include/ConfigParser.h"
#include "platform/d3d8/d3d8test.h"
#include "platform/d3dx/d3dx8tex.h"
#include "platform/tests/ImageFiles.h"
#include "platform/win32/paths.h"
#include "platform/win32/windows_ui.h"
#include "tools/testing/HeldRead.h"
#include "tools/testing/RunProcess.h"
#include "tools/testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d3d = platform::d3d8;
using namespace Graphics;
using image_files::put16;
using image_files::put32;
using testing_support::ScopedCwd;
using testing_support::TempDir;

namespace
{
// Tests textures and bitmap fonts on a headless device; each test gets a window, a renderer and a
// resource manager, and works in a temporary folder. Textures come from the resourcer by kind name
// and are registered; the font helper builds fonts and initialises them from a "face size" name.
// Loading to step 2 fills the glyphs from a widths file or a system face; Measure, BuildLines and
// Draw then work from those cells. FontTextTest adds a known 256 x 256 face, and spriteQuads opens
// a sprite batch, draws into it and copies the quads out. Levels saved as BMP are checked by their
// bytes and, where ffmpeg is installed, by decoding them.
std::unique_ptr<ConfigParser> parseConfig(const std::string& text)
{
    std::string crlf;
    for (char c : text)
    {
        // The config parser is fed CRLF line ends, so a \r goes in front of every \n.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto config = std::make_unique<ConfigParser>();
    EXPECT_TRUE(config->parse(crlf.c_str(), static_cast<int32_t>(crlf.size())));
    return config;
}

// An uncompressed 32-bit top-down TGA of one colour.
std::string tga(int width, int height)
{
    // The 18-byte TGA header: byte 2 = 2 marks an uncompressed true-colour image, bytes 12 to 15
    // hold the width and height little-endian, byte 16 holds 32 bits per pixel, and byte 17 = 0x28
    // gives eight alpha bits and a top-left origin.
    std::string s(18, '\0');
    s[2] = 2;
    s[12] = static_cast<char>(width & 0xFF);
    s[13] = static_cast<char>(width >> 8);
    s[14] = static_cast<char>(height & 0xFF);
    s[15] = static_cast<char>(height >> 8);
    s[16] = 32;
    s[17] = 0x28;
    // Every texel is opaque white.
    for (int i = 0; i < width * height; ++i) put32(s, 0xFFFFFFFFu);
    return s;
}

class FontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake device is reset before the module attaches here and again after it detaches in
        // TearDown, so journals and adapter lists from one test never reach the next.
        d3d::resetAll();
        ASSERT_EQ(graphicsModuleEntry(nullptr, DLL_PROCESS_ATTACH, nullptr), 1);
        ASSERT_TRUE(resources.manager.initialize());
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "FontTestWindow";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "FontTestWindow", "F", 0, 100, 100, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        config = parseConfig("DisplayMode { frequency = 0; }\n");
        ASSERT_TRUE(renderer->initialize(config.get(), window));
    }
    void TearDown() override
    {
        graphicsModuleEntry(nullptr, DLL_PROCESS_DETACH, nullptr);
        DestroyWindow(window);
        d3d::resetAll();
    }
    DXFont* font(const std::string& name, const std::string& kind = "Standart")
    {
        // Returns null, with a failed check, when the kind does not give a DXFont; otherwise Init
        // parses the name before the font is registered.
        auto* f = dynamic_cast<DXFont*>(resourcer->createResource(resourceFont, kind));
        EXPECT_NE(f, nullptr);
        if (!f) return nullptr;
        EXPECT_TRUE(f->Init(name));
        f->Register();
        return f;
    }

    restest::ManagerScope resources{false};
    TempDir dir;
    HWND window = nullptr;
    std::unique_ptr<ConfigParser> config;
};

// The alpha nibbles of dark texels by neighbour mask, row = high nibble.
const char* const edgeRows[16] = {
    "0001001100361166", "0001001111661167", "0001001133226622", "1111111366226626",
    "0001001100361166", "0001001111661167", "1111111366226622", "1113113166227766",
    "0136016601221122", "0136016611221326", "3622362222442244", "6622662222442244",
    "1166116711221326", "1166116713223126", "6622662622442244", "6726672626446640",
};
} // namespace

TEST(GlyphEdgeTable, MatchesTheAlphaOfEveryMask)
{
    const auto& table = glyphEdgeTable();
    // Each of the 256 mask entries must equal its digit in edgeRows times 16.
    for (int m = 0; m < 256; ++m)
        EXPECT_EQ(table[static_cast<size_t>(m)], (edgeRows[m / 16][m % 16] - '0') * 16) << "mask " << m;
}

TEST_F(FontTest, ReferenceTexturesForwardOnlyToTextures)
{
    auto* ref = dynamic_cast<DXReferenceTexture*>(resourcer->createResource(resourceTexture, "reference"));
    ASSERT_NE(ref, nullptr);
    ref->SetName("reference sky");
    ref->Register();
    EXPECT_EQ(ref->GetMaxStep(), 0);
    EXPECT_FALSE(ref->HasAlpha());
    EXPECT_EQ(ref->GetD3DTexture(), nullptr);

    restest::TestResource material(nullptr, resourceMaterial);
    ref->SetReference(&material);
    // A reference to a resource that is not a texture is ignored.
    EXPECT_EQ(ref->GetReference(), nullptr);

    auto* real = dynamic_cast<DXFontTexture*>(resourcer->createResource(resourceTexture, "FontTexture"));
    ASSERT_NE(real, nullptr);
    real->SetName("real");
    real->Register();
    real->SetSize(8, 4);
    real->SetFormat(D3DFMT_A8R8G8B8);
    ref->SetReference(real);
    EXPECT_EQ(ref->GetReference(), real);
    // Pointing at a texture, the reference reports that texture's max step and, once loaded, hands
    // out the very same device texture.
    EXPECT_EQ(ref->GetMaxStep(), 1);
    ref->LoadToStep(1);
    EXPECT_NE(ref->GetD3DTexture(), nullptr);
    EXPECT_EQ(ref->GetD3DTexture(), real->GetD3DTexture());
    EXPECT_EQ(ref->GetClassName(), "reference");
    EXPECT_EQ(ref->GetName(), "reference sky");

    // A chain that leads back to itself would forward for ever: it is refused.
    auto* other = dynamic_cast<DXReferenceTexture*>(resourcer->createResource(resourceTexture, "reference"));
    ASSERT_NE(other, nullptr);
    other->SetName("reference sea");
    other->Register();
    other->SetReference(ref);
    EXPECT_EQ(other->GetReference(), ref);
    // Either call would close a loop (ref to itself, or ref to other, which already points at
    // ref), so ref keeps real, and other still reaches real through ref.
    ref->SetReference(ref);
    ref->SetReference(other);
    EXPECT_EQ(ref->GetReference(), real);
    EXPECT_EQ(other->GetMaxStep(), 1);
    EXPECT_EQ(other->GetD3DTexture(), real->GetD3DTexture());
}

TEST_F(FontTest, FontTexturesLoadOnlyWithSizeAndFormat)
{
    auto* t = dynamic_cast<DXFontTexture*>(resourcer->createResource(resourceTexture, "DXFontTexture"));
    ASSERT_NE(t, nullptr);
    t->SetName("glyphs");
    t->Register();
    t->SetSize(256, 256);
    // Without a format the load does not reach step 1.
    t->LoadToStep(1);
    EXPECT_EQ(t->GetStep(), 0);
    t->SetFormat(D3DFMT_A8R8G8B8);
    t->LoadToStep(1);
    ASSERT_EQ(t->GetStep(), 1);
    EXPECT_NE(t->GetD3DTexture(), nullptr);
    // Unloading to step 1 keeps step 1; unloading to 0 drops the device texture and clears the
    // size and the format.
    t->Unload(1);
    EXPECT_EQ(t->GetStep(), 1);
    t->Unload(0);
    int w = -1;
    int h = -1;
    t->GetSize(w, h);
    EXPECT_EQ(t->GetStep(), 0);
    EXPECT_EQ(t->GetD3DTexture(), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(t->GetFormat(), D3DFMT_UNKNOWN);

    ScopedCwd cwd(dir.path());
    // Given a file name, the texture takes its size from the file's header, here 16 x 8.
    dir.write("glyphs.tga", tga(16, 8));
    t->SetFileName("glyphs.tga");
    t->LoadToStep(1);
    ASSERT_EQ(t->GetStep(), 1);
    t->GetSize(w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
}

TEST_F(FontTest, TextureLevelsSaveAsBmpFilesThatStandardReadersOpen)
{
    struct Case
    {
        int width;
        int height;
    };
    // The decoder check runs only where ffmpeg is installed at that path; the byte checks always
    // run.
    const bool ffmpeg = std::filesystem::exists("/usr/bin/ffmpeg");
    if (!ffmpeg) std::cout << "ffmpeg is not installed: BMP files are checked by their bytes only\n";
    for (const Case c : {Case{4, 2}, Case{5, 3}, Case{1, 1}})
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::unique_ptr<DXProceduralTexture> owner(
            dynamic_cast<DXProceduralTexture*>(resourcer->createResource(resourceTexture, "Procedural")));
        DXProceduralTexture* t = owner.get();
        ASSERT_NE(t, nullptr);
        t->SetSize(c.width, c.height);
        t->LoadToStep(1);
        IDirect3DSurface8* s = t->GetSurface(0);
        ASSERT_NE(s, nullptr);
        // Render targets do not lock: the texels go through an image surface.
        IDirect3DSurface8* image = nullptr;
        ASSERT_EQ(globalDevice->CreateImageSurface(c.width, c.height, D3DFMT_A8R8G8B8, &image), D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(image->LockRect(&lr, nullptr, 0), D3D_OK);
        // Pixel (x, y) gets red x * 40, green y * 50 and blue (x + y) * 10, all at most 255 for
        // these sizes.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
                    0xFF000000u | static_cast<DWORD>((x * 40) << 16 | (y * 50) << 8 | (x + y) * 10);
        image->UnlockRect();
        EXPECT_EQ(D3DXLoadSurfaceFromSurface(s, nullptr, nullptr, image, nullptr, nullptr, D3DX_FILTER_NONE, 0),
                  D3D_OK);
        image->Release();
        // The level surface is returned through ReleaseSurface before the save.
        t->ReleaseSurface(s);

        const std::string path = dir.path() + "/level.bmp";
        ASSERT_TRUE(saveLevelAsBmp(t, path, 0));
        std::string bytes;
        ASSERT_TRUE(platform::readWholeFile(path, bytes));
        // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and is padded to
        // 16.
        const size_t stride = (static_cast<size_t>(c.width) * 3 + 3) & ~size_t{3};
        ASSERT_EQ(bytes.size(), 54 + stride * c.height);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        // The first pixel is the bottom-left texel, as blue, green, red.
        const int bottom = c.height - 1;
        // The bottom-left pixel (0, h - 1) has blue (h - 1) * 10, green (h - 1) * 50 and red 0.
        EXPECT_EQ(static_cast<uint8_t>(bytes[54]), bottom * 10);
        EXPECT_EQ(static_cast<uint8_t>(bytes[55]), bottom * 50);
        EXPECT_EQ(static_cast<uint8_t>(bytes[56]), 0);
        if (ffmpeg)
        {
            // ffmpeg decodes the file to top-down RGB rows, which must match the texels as
            // written.
            auto r = testing_support::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo",
                                                                      "-pix_fmt", "rgb24", "-"},
                                                 dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::string expected;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                {
                    expected += static_cast<char>(x * 40);
                    expected += static_cast<char>(y * 50);
                    expected += static_cast<char>((x + y) * 10);
                }
            EXPECT_EQ(r.out, expected);
        }
    }

    auto* none = dynamic_cast<DXFontTexture*>(resourcer->createResource(resourceTexture, "FontTexture"));
    // A font texture that was never loaded has no level to save: the save fails and writes no
    // file.
    EXPECT_FALSE(saveLevelAsBmp(none, dir.path() + "/none.bmp", 0));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none.bmp"));
    delete none;
}

TEST_F(FontTest, NamesChooseFaceSizeTextureAndSource)
{
    struct Case
    {
        const char* name;
        const char* face;
        float size;
        const char* file;
        int edge;
    };
    ScopedCwd cwd(dir.path());
    // As the cases show, the size picks the texture edge (14 gives 256, 15 gives 512, 31 and above
    // give 1024). A name without a number gives size 0, sizes past the int range clamp to its
    // ends, and the SmallFont face uses a texture file and reports an edge of 0.
    for (const Case& c : {Case{"Arial 14", "Arial", 14, "", 256}, Case{"Arial 15", "Arial", 15, "", 512},
                          Case{"Arial 31", "Arial", 31, "", 1024}, Case{"Arial", "Arial", 0, "", 256},
                          Case{"Arial 2147483647", "Arial", 2147483647.0f, "", 1024},
                          Case{"Arial 99999999999", "Arial", 2147483647.0f, "", 1024},
                          Case{"Arial -99999999999", "Arial", -2147483648.0f, "", 256},
                          Case{"SmallFont 9", "SmallFont", 9, "Qir\\Fonts\\SmallFont.tga", 0}})
    {
        SCOPED_TRACE(c.name);
        DXFont* f = font(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetFaceName(), c.face);
        EXPECT_EQ(f->GetSize(), c.size);
        f->LoadToStep(1);
        EXPECT_EQ(f->GetStep(), 1);
        EXPECT_EQ(f->GetTextureFile(), c.file);
        ASSERT_NE(f->GetFontTexture(), nullptr);
        int w = 0;
        int h = 0;
        f->GetFontTexture()->GetSize(w, h);
        EXPECT_EQ(w, c.edge);
        EXPECT_EQ(h, c.edge);
    }
    DXFont refused;
    // With 256 characters in front of the size, Init refuses the name; with 250 it passes.
    // SetFaceName with 300 characters leaves the face as it was.
    EXPECT_FALSE(refused.Init(std::string(256, 'a') + " 12"));
    EXPECT_TRUE(refused.Init(std::string(250, 'a') + " 12"));
    refused.SetFaceName(std::string(300, 'b'));
    EXPECT_EQ(refused.GetFaceName(), std::string(250, 'a'));
}

TEST_F(FontTest, WidthsFilesLayOutGlyphRows)
{
    ScopedCwd cwd(dir.path());
    // Row height 16, cell width 12, texture 256 x 256, then one width for each code from 32 to
    // 255.
    std::string widths = "16 12\n256 256\n";
    for (int code = 32; code < 256; ++code) widths += std::to_string(code % 7 + 3) + " ";
    for (const char* face : {"font3", "otherfont"})
    {
        dir.write(std::string("Qir/Fonts/") + face + ".txt", widths);
        dir.write(std::string("Qir/Fonts/") + face + ".tga", tga(256, 256));
    }
    DXFont* plain = font("font3 16");
    DXFont* other = font("otherfont 16");
    plain->LoadToStep(2);
    other->LoadToStep(2);
    ASSERT_EQ(plain->GetStep(), 2);
    // Rows 14 texels apart, 21 columns: character 32 + 21 starts the second row.
    const Glyph& second = plain->GetGlyph(32 + 21);
    EXPECT_FLOAT_EQ(second.upperLeft.x, 0.5f / 256);
    EXPECT_FLOAT_EQ(second.upperLeft.y, (14 + 2.5f) / 256);
    EXPECT_FLOAT_EQ(second.lowerRight.y, (28 + 2.5f) / 256);
    const Glyph& a = plain->GetGlyph('A');
    const int aIndex = 'A' - 32;
    // 'A' has index 33 and sits in column 33 % 21 = 12, so its right edge is at 12 * 12 + its
    // width (65 % 7 + 3 = 5) + 1.5 = 150.5 texels.
    EXPECT_FLOAT_EQ(a.lowerRight.x, ((aIndex % 21) * 12 + ('A' % 7 + 3) + 1.5f) / 256);
    // Every face but font3 moves the left edge of "E" and the right edges of "F" and "o" one texel
    // in; every other character keeps the same cell.
    struct Shift
    {
        int left;
        int right;
    };
    const std::map<int, Shift> exceptions = {{'E', {1, 0}}, {'F', {0, -1}}, {'o', {0, -1}}};
    // The other face must differ from font3 only at the listed codes, and only in x; rows stay
    // equal everywhere.
    for (int code = 32; code < 256; ++code)
    {
        const auto found = exceptions.find(code);
        const Shift shift = found == exceptions.end() ? Shift{0, 0} : found->second;
        const Glyph& p = plain->GetGlyph(code);
        const Glyph& o = other->GetGlyph(code);
        EXPECT_FLOAT_EQ((o.upperLeft.x - p.upperLeft.x) * 256, static_cast<float>(shift.left)) << code;
        EXPECT_FLOAT_EQ((o.lowerRight.x - p.lowerRight.x) * 256, static_cast<float>(shift.right)) << code;
        EXPECT_EQ(o.upperLeft.y, p.upperLeft.y) << code;
        EXPECT_EQ(o.lowerRight.y, p.lowerRight.y) << code;
    }
    int sizePlain[2] = {};
    int sizeOther[2] = {};
    plain->GetGlyphSize(sizePlain, 'F');
    other->GetGlyphSize(sizeOther, 'F');
    // With its right edge moved in by one texel, the other face's 'F' is one pixel narrower.
    EXPECT_EQ(sizePlain[0], sizeOther[0] + 1);

    // Two characters, a newline and one more: widths and line heights add up.
    float w = 0;
    float h = 0;
    plain->Measure("AB\nC", w, h);
    int sa[2] = {};
    int sb[2] = {};
    int sc[2] = {};
    plain->GetGlyphSize(sa, 'A');
    plain->GetGlyphSize(sb, 'B');
    plain->GetGlyphSize(sc, 'C');
    // The width is the sum of all three glyphs, not that of the widest line; the height is two
    // rows of 14.
    EXPECT_NEAR(w, sa[0] + sb[0] + sc[0], 0.01);
    EXPECT_NEAR(h, 28, 0.01);

    // The empty middle line has width 0 but a full row height, so the block stands 3 * 14 = 42
    // high.
    ASSERT_TRUE(plain->BuildLines("AB\n\nC"));
    ASSERT_EQ(plain->GetLines().size(), 3u);
    EXPECT_EQ(plain->GetLines()[1].width, 0);
    EXPECT_EQ(plain->GetLines()[1].height, 14);
    EXPECT_EQ(plain->GetLines()[0].characters, 2);
    EXPECT_EQ(plain->GetTotalHeight(), 42);
    EXPECT_EQ(plain->GetWidestLine(), sa[0] + sb[0]);
}

TEST_F(FontTest, BadWidthsFilesLeaveTheGlyphsAlone)
{
    struct Case
    {
        const char* name;
        const char* text;
    };
    ScopedCwd cwd(dir.path());
    // Each header is bad in one way (a zero, negative, overflowing or non-numeric field, or too
    // few fields); every glyph must keep zero right and bottom edges.
    for (const Case& c : {Case{"zero cell width", "16 0 256 256 5 5 5"}, Case{"no row pitch", "2 12 256 256 5 5"},
                          Case{"negative height", "-40 12 256 256 5"}, Case{"zero texture", "16 12 0 0 5 5"},
                          Case{"cell wider than texture", "16 300 256 256 5"},
                          Case{"most negative height", "-2147483648 12 256 256 5"},
                          Case{"negative width", "16 12 256 256 -5 5"},
                          Case{"width beyond the texture", "16 12 256 256 2147483647 5"},
                          Case{"short header", "16 12 256"}, Case{"not numbers", "sixteen 12 256 256 5"}})
    {
        SCOPED_TRACE(c.name);
        dir.write("Qir/Fonts/badfont.txt", c.text);
        DXFont f;
        ASSERT_TRUE(f.Init("badfont 12"));
        f.LoadWidths();
        for (int code = 32; code < 256; ++code)
        {
            const Glyph& g = f.GetGlyph(code);
            ASSERT_EQ(g.lowerRight.x, 0.0f) << code;
            ASSERT_EQ(g.lowerRight.y, 0.0f) << code;
        }
    }
    // Reading stops at the first word that is not a number.
    dir.write("Qir/Fonts/badfont.txt", "16 12 256 256 5 6 x 7");
    DXFont f;
    ASSERT_TRUE(f.Init("badfont 12"));
    f.LoadWidths();
    // Code 32 takes 5 and code 33 takes 6; the x stops the reading, so code 34 gets no width.
    EXPECT_GT(f.GetGlyph(33).lowerRight.x, 0.0f);
    EXPECT_EQ(f.GetGlyph(34).lowerRight.x, 0.0f);
}

// A widths or glyph file is read in one read, as one state of the file: one that grows while it is
// read leaves the glyphs as they were, and a line says why.
TEST_F(FontTest, GlyphFilesChangedWhileTheyAreReadLeaveTheGlyphsAlone)
{
    ScopedCwd cwd(dir.path());
    DXFont plain;
    DXUnicodeFont unicode;
    struct Case
    {
        const char* face;
        const char* text;
        DXFont& font;
        std::function<float()> width;   // of the glyph the text gives a width
    } cases[] = {
        {"heldfont", "16 12 256 256 5 6 7", plain, [&] { return plain.GetGlyph(32).lowerRight.x; }},
        {"helduni", "20 16 256 256 0\n9 14 65\n", unicode, [&] { return unicode.GetUnicodeGlyph(65).lowerRight.x; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.face);
        const std::string file = std::string("Qir/Fonts/") + c.face + ".txt";
        dir.write(file, c.text);
        ASSERT_TRUE(c.font.Init(std::string(c.face) + " 12"));
        restest::PrintCapture printed;
        // readWhileChanged appends a newline to the file while LoadWidths reads it. The load must
        // notice, leave the glyph at zero and print why.
        EXPECT_TRUE(testing_support::readWhileChanged(
            dir / file, [](const std::string& path) { std::ofstream(path, std::ios::app | std::ios::binary) << "\n"; },
            [&] { c.font.LoadWidths(); }));
        EXPECT_EQ(c.width(), 0.0f);
        EXPECT_NE(restest::PrintCapture::text().find("Qir\\Fonts\\" + std::string(c.face) +
                                                     ".txt cannot be read: the file changed while it was read\n"),
                  std::string::npos)
            << restest::PrintCapture::text();
        // Read whole, it gives its widths.
        c.font.LoadWidths();
        EXPECT_GT(c.width(), 0.0f);
    }
}

TEST_F(FontTest, HugeWidthsHeadersStillLayOutTheirRows)
{
    // Two rows of a pitch close to half the largest integer: the bottom of the second row lies
    // just past the texture's last texel.
    ScopedCwd cwd(dir.path());
    // Row height 1073741825, cell width 1, a 1 x 2147483647 texture and widths 0 and 1: with one
    // column, codes 32 and 33 each take a row of their own, and code 34 gets none.
    dir.write("Qir/Fonts/hugefont.txt", "1073741825 1 1 2147483647 0 1");
    DXFont f;
    ASSERT_TRUE(f.Init("hugefont 12"));
    f.LoadWidths();
    // In float, the row bounds divided by the texture height round to 0.5 and 1.0.
    EXPECT_FLOAT_EQ(f.GetGlyph(32).lowerRight.y, 0.5f);
    EXPECT_FLOAT_EQ(f.GetGlyph(33).upperLeft.y, 0.5f);
    EXPECT_FLOAT_EQ(f.GetGlyph(33).lowerRight.y, 1.0f);
    EXPECT_EQ(f.GetGlyph(34).lowerRight.y, 0.0f);
}

TEST_F(FontTest, SystemFacesAreDrawnIntoTheTexture)
{
    DXFont* f = font("Arial 12");
    // Arial has no widths file here, so step 2 draws the system face into the texture.
    f->LoadToStep(2);
    ASSERT_EQ(f->GetStep(), 2);
    int a[2] = {};
    int dot[2] = {};
    int m[2] = {};
    f->GetGlyphSize(a, 'A');
    f->GetGlyphSize(dot, '.');
    f->GetGlyphSize(m, 'M');
    EXPECT_GT(a[0], 0);
    EXPECT_GT(a[1], 0);
    EXPECT_LT(dot[0], m[0]);
    // Glyphs follow each other on the pen line.
    EXPECT_FLOAT_EQ(f->GetGlyph('B').upperLeft.x, f->GetGlyph('A').lowerRight.x);

    auto* texture = static_cast<IDirect3DTexture8*>(f->GetFontTexture()->GetD3DTexture());
    ASSERT_NE(texture, nullptr);
    IDirect3DSurface8* target = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &target), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    // The glyph texture is copied into a lockable A4R4G4B4 image so its texels can be read.
    ASSERT_EQ(globalDevice->CreateImageSurface(256, 256, D3DFMT_A4R4G4B4, &level), D3D_OK);
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, target, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    target->Release();
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(level->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The texels of "A": some fully covered, none with colour.
    const Glyph& g = f->GetGlyph('A');
    const int x0 = static_cast<int>(g.upperLeft.x * 256);
    const int y0 = static_cast<int>(g.upperLeft.y * 256);
    int opaque = 0;
    int coloured = 0;
    for (int y = y0; y < y0 + a[1]; ++y)
        for (int x = x0; x < x0 + a[0]; ++x)
        {
            const WORD texel = reinterpret_cast<const WORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x];
            // The top nibble is alpha, and 15 marks a fully covered texel; the low 12 colour bits
            // must stay zero.
            opaque += (texel >> 12) == 15;
            coloured += (texel & 0x0FFF) != 0;
        }
    level->UnlockRect();
    level->Release();
    EXPECT_GT(opaque, 0);
    EXPECT_EQ(coloured, 0);
}

namespace
{
// A font of 256 x 256 texels whose every glyph row is 14 texels high; widths by code.
class FontTextTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        // The working directory moves into the temporary folder for the whole test. TearDown
        // restores it before the base teardown detaches the module.
        cwd = std::make_unique<ScopedCwd>(dir.path());
        std::string widths = "16 12\n256 256\n";
        for (int code = 32; code < 256; ++code) widths += std::to_string(code % 7 + 3) + " ";
        dir.write("Qir/Fonts/font3.txt", widths);
        dir.write("Qir/Fonts/font3.tga", tga(256, 256));
        f = font("font3 16");
        ASSERT_NE(f, nullptr);
        f->LoadToStep(2);
        ASSERT_EQ(f->GetStep(), 2);
    }
    void TearDown() override
    {
        cwd.reset();
        FontTest::TearDown();
    }
    int width(int code)
    {
        int size[2] = {};
        // The first entry of the size is the glyph's width in pixels.
        f->GetGlyphSize(size, code);
        return size[0];
    }
    // A screen item at (x, y) with a 1000 x 1000 clip and colour {1, 0.5, 0, 1}.
    static TextItem screenItem(const std::string& text, float x, float y)
    {
        TextItem item;
        item.text = text;
        item.position = Vector3(x, y, 0);
        item.clip.min = Vector3(0, 0, 0);
        item.clip.max = Vector3(1000, 1000, 0);
        item.color[0] = 1.0f;
        item.color[1] = 0.5f;
        item.color[2] = 0.0f;
        item.color[3] = 1.0f;
        return item;
    }
    // The quads a draw adds to an open sprite batch.
    // `stateCalls`: the state changes the draw itself made.
    std::vector<DXFont::ScreenVertex> spriteQuads(const TextItem& item, std::vector<WORD>* indices = nullptr,
                                                  size_t* stateCalls = nullptr)
    {
        EXPECT_TRUE(renderer->BeginSprites());
        void* v = nullptr;
        WORD* i = nullptr;
        EXPECT_TRUE(renderer->GetSpriteBuffers(&v, &i));
        // Recording is on only around Draw, so the counts hold the draw's own calls.
        d3d::recordJournal(true);
        d3d::clearJournal();
        f->Draw(item);
        if (stateCalls) *stateCalls = d3d::journalCount("SetTextureStageState") + d3d::journalCount("SetRenderState");
        d3d::recordJournal(false);
        const int quads = renderer->GetSpriteQuadCount();
        // Vertices and indices are copied before EndSprites, 4 vertices and 6 indices for each
        // quad the batch counts.
        std::vector<DXFont::ScreenVertex> out(static_cast<const DXFont::ScreenVertex*>(v),
                                              static_cast<const DXFont::ScreenVertex*>(v) + quads * 4);
        if (indices) indices->assign(i, i + quads * 6);
        renderer->EndSprites();
        return out;
    }

    std::unique_ptr<ScopedCwd> cwd;
    DXFont* f = nullptr;
};
} // namespace

TEST_F(FontTextTest, ScreenTextBecomesColouredTexturedQuads)
{
    std::vector<WORD> indices;
    // Starting at 1 makes a draw that never writes the count fail the check.
    size_t stateCalls = 1;
    const auto v = spriteQuads(screenItem("AB", 10, 20), &indices, &stateCalls);
    ASSERT_EQ(v.size(), 8u);
    // Inside a sprite batch the draw leaves the states to the batch.
    EXPECT_EQ(stateCalls, 0u);
    const Glyph& a = f->GetGlyph('A');
    const Glyph& b = f->GetGlyph('B');
    const float vt = a.upperLeft.y;
    const float vb = vt + 14.0f / 256;
    const float ax = 10.0f + static_cast<float>(width('A'));
    const float bx = ax + static_cast<float>(width('B'));
    // Each quad runs bottom-left, top-left, top-right, bottom-right. The row spans y 20 to 34, the
    // pen moves by each glyph's width, and colour {1, 0.5, 0, 1} packs as 0xFFFF8000.
    const DXFont::ScreenVertex expected[8] = {
        {10, 34, 0, 1, 0xFFFF8000u, 0, a.upperLeft.x, vb}, {10, 20, 0, 1, 0xFFFF8000u, 0, a.upperLeft.x, vt},
        {ax, 20, 0, 1, 0xFFFF8000u, 0, a.lowerRight.x, vt}, {ax, 34, 0, 1, 0xFFFF8000u, 0, a.lowerRight.x, vb},
        {ax, 34, 0, 1, 0xFFFF8000u, 0, b.upperLeft.x, vb},  {ax, 20, 0, 1, 0xFFFF8000u, 0, b.upperLeft.x, vt},
        {bx, 20, 0, 1, 0xFFFF8000u, 0, b.lowerRight.x, vt}, {bx, 34, 0, 1, 0xFFFF8000u, 0, b.lowerRight.x, vb},
    };
    for (size_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(v[k].x, expected[k].x);
        EXPECT_FLOAT_EQ(v[k].y, expected[k].y);
        EXPECT_FLOAT_EQ(v[k].rhw, 1.0f);
        EXPECT_EQ(v[k].diffuse, expected[k].diffuse);
        EXPECT_EQ(v[k].specular, 0u);
        EXPECT_FLOAT_EQ(v[k].u, expected[k].u);
        EXPECT_FLOAT_EQ(v[k].v, expected[k].v);
    }
    // Two triangles per quad, 0-1-2 and 0-2-3, offset by 4 for each quad.
    EXPECT_EQ(indices, (std::vector<WORD>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
}

TEST_F(FontTextTest, BlocksAlignOnThePosition)
{
    // Two lines: "AB" (the widest) over "A"; the first vertex of each quad is its bottom left.
    const int wide = width('A') + width('B');
    const int narrow = width('A');
    struct Case
    {
        uint32_t horizontal;
        uint32_t vertical;
        int firstX;
        int secondX;
        int top;
    };
    // Centred: x minus half the line's width and top minus half the 28-pixel block. Right: x minus
    // the full width and top minus the whole block. Vertex 8 opens the quad of the second line.
    for (const Case& c : {Case{alignLeft, alignLeft, 300, 300, 200}, Case{alignCenter, alignCenter, 300 - wide / 2,
                                                                           300 - narrow / 2, 200 - 14},
                          Case{alignRight, alignRight, 300 - wide, 300 - narrow, 200 - 28}})
    {
        SCOPED_TRACE(c.horizontal);
        TextItem item = screenItem("AB\nA", 300, 200);
        item.horizontal = c.horizontal;
        item.vertical = c.vertical;
        const auto v = spriteQuads(item);
        ASSERT_EQ(v.size(), 12u);
        EXPECT_FLOAT_EQ(v[0].x, static_cast<float>(c.firstX));
        EXPECT_FLOAT_EQ(v[1].y, static_cast<float>(c.top));
        EXPECT_FLOAT_EQ(v[8].x, static_cast<float>(c.secondX));
        EXPECT_FLOAT_EQ(v[9].y, static_cast<float>(c.top + 14));
    }
}

TEST_F(FontTextTest, LinesBreakAndClip)
{
    struct Case
    {
        const char* name;
        std::string text;
        Box3 clip;
        size_t quads;
        float lastTop;
        float lastBottom;
    };
    Box3 screen;
    screen.min = Vector3(0, 0, 0);
    screen.max = Vector3(1000, 1000, 0);
    Box3 low = screen;
    low.max.y = 40; // the second line is cut 6 pixels from its top, the third never drawn
    Box3 high = screen;
    high.min.y = 34; // the first line lies above the clip
    // The line of 601 characters is left out whole, so only B is drawn, one row down at 34 to 48.
    for (const Case& c : {Case{"long line left out", std::string(601, 'A') + "\nB", screen, 1, 34, 48},
                          Case{"empty line moves the pen", "A\n\nB", screen, 2, 48, 62},
                          Case{"bottom cut stops", "A\nB\nC", low, 2, 34, 40},
                          Case{"lines above skipped", "A\nB\nC", high, 2, 48, 62}})
    {
        SCOPED_TRACE(c.name);
        TextItem item = screenItem(c.text, 10, 20);
        item.clip = c.clip;
        const auto v = spriteQuads(item);
        ASSERT_EQ(v.size(), c.quads * 4);
        // v[size - 3] is the top-left of the last quad and v[size - 4] its bottom-left.
        EXPECT_FLOAT_EQ(v[v.size() - 3].y, c.lastTop);
        EXPECT_FLOAT_EQ(v[v.size() - 4].y, c.lastBottom);
    }
    // A cut top moves v down by the hidden rows.
    TextItem item = screenItem("B", 10, 20);
    item.clip = high;
    item.clip.min.y = 25;
    auto v = spriteQuads(item);
    ASSERT_EQ(v.size(), 4u);
    // A clip top at 25 hides 5 rows of a line that starts at 20, so v starts 5 texels in and spans
    // the 9 rows left.
    EXPECT_FLOAT_EQ(v[1].v, f->GetGlyph('B').upperLeft.y + 5.0f / 256);
    EXPECT_FLOAT_EQ(v[0].v, v[1].v + 9.0f / 256);

    // Cut at both sides: u moves with the pixels cut; the quad cut on the right is the last.
    item = screenItem("AAAA", 10, 20);
    item.clip.min.x = 12;
    item.clip.max.x = static_cast<float>(10 + width('A') + 3);
    v = spriteQuads(item);
    ASSERT_EQ(v.size(), 8u);
    const Glyph& a = f->GetGlyph('A');
    // The first A is cut 2 pixels on the left; the second is cut after 3 pixels by the right clip,
    // and no later A is drawn.
    EXPECT_FLOAT_EQ(v[0].x, 12);
    EXPECT_FLOAT_EQ(v[0].u, a.upperLeft.x + 2.0f / 256);
    EXPECT_FLOAT_EQ(v[6].x, item.clip.max.x);
    EXPECT_FLOAT_EQ(v[6].u, a.upperLeft.x + 3.0f / 256);
}

TEST_F(FontTextTest, WithoutASpriteBatchTheTextIsDrawnFromTheDynamicBuffers)
{
    d3d::recordJournal(true);
    ASSERT_EQ(renderer->BeginScene(), S_OK);
    ASSERT_EQ(f->Draw(screenItem("AB\nC", 10, 20)), S_OK);
    renderer->EndScene();
    // Outside a batch the three quads go out in one indexed draw of 12 vertices.
    EXPECT_EQ(d3d::journalCount("DrawIndexedPrimitive"), 1u);
    bool drawn = false;
    for (const auto& entry : d3d::journal())
        if (entry.name == "DrawIndexedPrimitive") drawn = entry.arguments.find("12") != std::string::npos;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(renderer->GetTexture(0), f->GetFontTexture());
    IDirect3DVertexBuffer8* vb = nullptr;
    int count = 12;
    // Fetches the renderer's dynamic buffer for the screen vertex format to read back what the
    // draw wrote.
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, DXFont::screenVertexFormat, &vb, -1), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    const auto* v = reinterpret_cast<const DXFont::ScreenVertex*>(data);
    // Vertex 8 is the bottom-left of C on the second line: x is back at 10, y is 48, and its top
    // is at 34.
    EXPECT_FLOAT_EQ(v[8].x, 10);
    EXPECT_FLOAT_EQ(v[8].y, 48);
    EXPECT_FLOAT_EQ(v[9].y, 34);
    EXPECT_EQ(v[8].diffuse, 0xFFFF8000u);
    vb->Unlock();
}

TEST_F(FontTextTest, WorldTextLiesInTheFramePlaneAndKeepsTheRendererTransformTrue)
{
    const Matrix4 placed(Vector3(5, 6, 7));
    RenderItem object{};
    object.world = &placed;
    renderer->SetRenderMode(0);
    // Drawing a placed object first sets the device's world transform to that object's
    // translation.
    renderer->DrawItem(&object);

    TextItem item = screenItem("AB", 0, 0);
    item.world = 1;
    // The frame's translation of 100 does not appear in the stored vertices, which lie in the x =
    // 0 plane.
    item.worldFrame = Matrix4(Vector3(100, 0, 0));
    item.cellWidth = 2.0f;
    item.lineHeight = 3.0f;
    item.clip.min = Vector3(-100, -100, 0);
    item.clip.max = Vector3(100, 100, 0);
    ASSERT_EQ(renderer->BeginScene(), S_OK);
    ASSERT_EQ(f->Draw(item), S_OK);
    renderer->EndScene();
    IDirect3DVertexBuffer8* vb = nullptr;
    int count = 8;
    ASSERT_EQ(renderer->GetDynamicVertexBuffer(&count, DXFont::worldVertexFormat, &vb, -1), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    const auto* v = reinterpret_cast<const DXFont::WorldVertex*>(data);
    // One line of height 3 with its top at 3, characters 2 wide along z.
    const float expected[8][3] = {{0, 0, 0}, {0, 3, 0}, {0, 3, 2}, {0, 0, 2},
                                  {0, 0, 2}, {0, 3, 2}, {0, 3, 4}, {0, 0, 4}};
    for (size_t k = 0; k < 8; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(v[k].x, expected[k][0]);
        EXPECT_FLOAT_EQ(v[k].y, expected[k][1]);
        EXPECT_FLOAT_EQ(v[k].z, expected[k][2]);
    }
    EXPECT_FLOAT_EQ(v[1].v, f->GetGlyph('A').upperLeft.y);
    EXPECT_FLOAT_EQ(v[0].v, f->GetGlyph('A').lowerRight.y);
    vb->Unlock();

    // The object drawn again gets its own transform back.
    renderer->DrawItem(&object);
    D3DMATRIX world{};
    ASSERT_EQ(globalDevice->GetTransform(D3DTS_WORLD, &world), D3D_OK);
    EXPECT_FLOAT_EQ(world._41, 5);
    EXPECT_FLOAT_EQ(world._43, 7);
}

TEST_F(FontTextTest, UnicodeFontsLookGlyphsUpByCodePoint)
{
    dir.write("Qir/Fonts/uni.tga", tga(256, 256));
    // A header, then one line per glyph whose last number is the code point.
    dir.write("Qir/Fonts/uni.txt", "20 16 256 256 0\n9 14 65\n5 10 1078\n");
    auto* u = dynamic_cast<DXUnicodeFont*>(font("uni", "Unicode"));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetClassName(), "DXUnicodeFont");
    // "DXUnicodeFont" is accepted as a kind name too.
    EXPECT_NE(std::unique_ptr<Resource>(resourcer->createResource(resourceFont, "DXUnicodeFont")), nullptr);
    u->LoadToStep(2);
    ASSERT_EQ(u->GetStep(), 2);
    EXPECT_EQ(u->GetTextureFile(), "Qir\\Fonts\\uni.tga");
    const Glyph a = u->GetUnicodeGlyph(65);
    EXPECT_FLOAT_EQ(a.upperLeft.x, 0.5f / 256);
    // Glyph 65 is 10 texels wide and 14 high with its top 9 rows down; glyph 1078 sits in the next
    // cell, 16 texels to the right.
    EXPECT_FLOAT_EQ(a.lowerRight.x, 10.5f / 256);
    EXPECT_FLOAT_EQ(a.upperLeft.y, 9.5f / 256);
    EXPECT_FLOAT_EQ(a.lowerRight.y, 23.5f / 256);
    const Glyph zhe = u->GetUnicodeGlyph(1078);
    EXPECT_FLOAT_EQ(zhe.upperLeft.x, 16.5f / 256);

    // A code point missing from the map measures as nothing and is added.
    const size_t known = u->GetGlyphCount();
    float w = 0;
    float h = 0;
    // The second character is a code point missing from the file: it measures 0 wide, so the total
    // stays 10, and a glyph is added for it.
    u->Measure("A\xE2\x82\xAC", w, h);
    EXPECT_NEAR(w, 10, 0.01);
    EXPECT_EQ(u->GetGlyphCount(), known + 1);
    // A sequence that ends after its lead byte throws a const char*.
    EXPECT_THROW(u->Measure("A\xC3", w, h), const char*);

    // "\xD0\xB6" is one character: two quads for two code points.
    ASSERT_TRUE(u->BuildLines("A\xD0\xB6"));
    EXPECT_EQ(u->GetLines()[0].characters, 2);
    ASSERT_TRUE(renderer->BeginSprites());
    void* v = nullptr;
    ASSERT_TRUE(renderer->GetSpriteBuffers(&v, nullptr));
    TextItem item = FontTextTest::screenItem("A\xD0\xB6", 10, 20);
    EXPECT_EQ(u->Draw(item), S_OK);
    ASSERT_EQ(renderer->GetSpriteQuadCount(), 2);
    const auto* q = static_cast<const DXFont::ScreenVertex*>(v);
    // A is 10 wide, so the second quad runs from 20 to 26 and ends at zhe's right edge.
    EXPECT_FLOAT_EQ(q[4].x, 20);
    EXPECT_FLOAT_EQ(q[6].x, 26);
    EXPECT_FLOAT_EQ(q[6].u, zhe.lowerRight.x);
    renderer->EndSprites();

    // World text of a Unicode font shows nothing.
    renderer->SetRenderMode(0);
    item.world = 1;
    item.cellWidth = 1;
    item.lineHeight = 1;
    d3d::recordJournal(true);
    // In render mode 0 with world set, the Unicode font makes no draw call.
    u->Draw(item);
    EXPECT_EQ(d3d::journalCount("DrawIndexedPrimitive"), 0u);
}

TEST_F(FontTest, AReferenceForgetsATextureThatIsDestroyed)
{
    auto make = [](const char* kind, const char* name) {
        auto* t = dynamic_cast<DXTexture*>(resourcer->createResource(resourceTexture, kind));
        EXPECT_NE(t, nullptr);
        if (t)
        {
            t->SetName(name);
            t->Register();
        }
        return t;
    };
    auto* ref = dynamic_cast<DXReferenceTexture*>(make("reference", "reference sky"));
    auto* outer = dynamic_cast<DXReferenceTexture*>(make("reference", "reference sea"));
    auto* real = dynamic_cast<DXFontTexture*>(make("FontTexture", "real"));
    ASSERT_TRUE(ref && outer && real);
    real->SetSize(8, 4);
    real->SetFormat(D3DFMT_A8R8G8B8);
    ref->SetReference(real);
    outer->SetReference(ref);
    ASSERT_EQ(ref->GetReference(), real);

    // Deleting the target clears every reference to it: ref loses its target and its max step, and
    // loading ref gives no device texture. outer, which reached real through ref, drops to max
    // step 0.
    delete real;
    EXPECT_EQ(ref->GetReference(), nullptr);
    EXPECT_EQ(ref->GetMaxStep(), 0);
    ref->LoadToStep(1);
    ref->Unload(0);
    EXPECT_EQ(ref->GetD3DTexture(), nullptr);
    EXPECT_EQ(outer->GetMaxStep(), 0);

    // Deleting ref also clears outer's own reference.
    delete ref;
    EXPECT_EQ(outer->GetReference(), nullptr);
    EXPECT_EQ(outer->GetD3DTexture(), nullptr);
}

TEST_F(FontTextTest, PositionsAndClipsBeyondThePixelRangeDrawNothingOrEverything)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case
    {
        const char* name;
        float x, y;
        Vector3 clipMin, clipMax;
        int quads;
    };
    // Positions near the int limits, NaN or infinity in the position or the clip draw nothing; a
    // clip spanning the float range, finite or not, keeps all three quads.
    const Case cases[] = {
        {"right at the end of the integers", 2147483000.0f, 20, Vector3(0, 0, 0), Vector3(2147483520.0f, 1000, 0), 0},
        {"down at the end of the integers", 10, 2147483000.0f, Vector3(0, 0, 0), Vector3(1000, 2147483520.0f, 0), 0},
        {"left at the end of the integers", -2147483000.0f, 20, Vector3(-2147483520.0f, 0, 0), Vector3(1000, 1000, 0), 0},
        {"no number", std::nanf(""), 20, Vector3(0, 0, 0), Vector3(1000, 1000, 0), 0},
        {"infinitely far", inf, 20, Vector3(0, 0, 0), Vector3(inf, 1000, 0), 0},
        {"an unbounded clip", 10, 20, Vector3(-big, -big, 0), Vector3(big, big, 0), 3},
        {"an infinite clip", 10, 20, Vector3(-inf, -inf, 0), Vector3(inf, inf, 0), 3},
        {"a clip of no number", 10, 20, Vector3(0, 0, 0), Vector3(std::nanf(""), 1000, 0), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case runs under three alignment values, because centring and right alignment
        // subtract widths from the position.
        for (unsigned align : {1u, 2u, 4u})
        {
            TextItem item = screenItem("AB\nC", c.x, c.y);
            item.horizontal = item.vertical = align;
            item.clip.min = c.clipMin;
            item.clip.max = c.clipMax;
            const auto v = spriteQuads(item);
            EXPECT_EQ(v.size(), static_cast<size_t>(c.quads) * 4);
        }
    }
}

TEST_F(FontTextTest, UnicodeTextWithAZeroByteStaysInTheRoomItAsksFor)
{
    dir.write("Qir/Fonts/uni.tga", tga(256, 256));
    dir.write("Qir/Fonts/uni.txt", "20 16 256 256 0\n9 14 65\n");
    auto* u = dynamic_cast<DXUnicodeFont*>(font("uni", "Unicode"));
    ASSERT_NE(u, nullptr);
    u->LoadToStep(2);
    ASSERT_EQ(u->GetStep(), 2);
    // Forty-two characters counting the zero byte, each drawn as a quad of its own.
    const std::string text = std::string("A", 1) + '\0' + std::string(40, 'A');

    // A batch with room for one more quad takes none of these 42.
    ASSERT_TRUE(renderer->BeginSprites());
    // Fills the batch to one quad short of capacity; the draw then adds none of its 42 quads
    // rather than part of them.
    ASSERT_TRUE(renderer->AddSprites(DXRenderer::spriteQuads - 1, u->GetFontTexture()));
    u->Draw(FontTextTest::screenItem(text, 10, 20));
    EXPECT_EQ(renderer->GetSpriteQuadCount(), DXRenderer::spriteQuads - 1);
    renderer->EndSprites();

    d3d::recordJournal(true);
    ASSERT_EQ(renderer->BeginScene(), S_OK);
    EXPECT_EQ(u->Draw(FontTextTest::screenItem(text, 10, 20)), S_OK);
    renderer->EndScene();
    std::vector<std::string> draws;
    for (const auto& entry : d3d::journal())
        if (entry.name == "DrawIndexedPrimitive") draws.push_back(entry.arguments);
    // Without a batch, one draw takes all 42 quads: primitive type 4 (a triangle list), 168 = 42 *
    // 4 vertices and 84 = 42 * 2 triangles.
    EXPECT_EQ(draws, (std::vector<std::string>{"4, 0, 168, 0, 84"}));
}

TEST_F(FontTest, UnicodeGlyphFilesStopAtSizesNoTextureHolds)
{
    ScopedCwd cwd(dir.path());
    struct Case
    {
        const char* name;
        const char* triple;
    };
    const Case cases[] = {
        {"a huge height", "9 2000000000 65"},
        {"a huge width", "2000000000 14 65"},
        {"a negative height", "9 -14 65"},
        {"a negative width", "-9 14 65"},
    };
    // Cells narrower or rows lower than any count can hold still lay out their first cells.
    for (const char* header : {"20 1e-30 256 256 0", "1e-30 16 256 256 0"})
    {
        SCOPED_TRACE(header);
        dir.write("Qir/Fonts/thin.tga", tga(256, 256));
        dir.write("Qir/Fonts/thin.txt", std::string(header) + "\n9 14 65\n");
        std::unique_ptr<DXUnicodeFont> u(
            dynamic_cast<DXUnicodeFont*>(resourcer->createResource(resourceFont, "Unicode")));
        ASSERT_NE(u, nullptr);
        ASSERT_TRUE(u->Init("thin"));
        u->LoadToStep(2);
        // Even with 1e-30 as the row height or the cell width, glyph 65 loads 10 texels wide.
        EXPECT_FLOAT_EQ(u->GetUnicodeGlyph(65).lowerRight.x, 10.5f / 256);
    }
    // A cell wider or a row higher than the texture leaves nothing to read, however fine the
    // other measure: the load ends at once and the triples after the header stay unread.
    for (const char* header : {"1e-30 1000 256 256 0", "300 1e-30 256 256 0", "300 1000 256 256 0"})
    {
        SCOPED_TRACE(header);
        dir.write("Qir/Fonts/empty.tga", tga(256, 256));
        dir.write("Qir/Fonts/empty.txt", std::string(header) + "\n9 14 65\n");
        std::unique_ptr<DXUnicodeFont> u(
            dynamic_cast<DXUnicodeFont*>(resourcer->createResource(resourceFont, "Unicode")));
        ASSERT_NE(u, nullptr);
        ASSERT_TRUE(u->Init("empty"));
        const auto start = std::chrono::steady_clock::now();
        u->LoadToStep(2);
        // The load must end within 5 seconds, still reach step 2 and add no glyph.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(u->GetStep(), 2);
        EXPECT_EQ(u->GetGlyphCount(), 0u);
    }
    dir.write("Qir/Fonts/uni.tga", tga(256, 256));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Glyph 66 lies before the bad triple and 67 after it.
        dir.write("Qir/Fonts/uni.txt", std::string("20 16 256 256 0\n9 14 66\n") + c.triple + "\n9 14 67\n");
        std::unique_ptr<DXUnicodeFont> u(
            dynamic_cast<DXUnicodeFont*>(resourcer->createResource(resourceFont, "Unicode")));
        ASSERT_NE(u, nullptr);
        ASSERT_TRUE(u->Init("uni"));
        u->LoadToStep(2);
        ASSERT_EQ(u->GetStep(), 2);
        EXPECT_FLOAT_EQ(u->GetUnicodeGlyph(66).lowerRight.x, 10.5f / 256);
        const Glyph bad = u->GetUnicodeGlyph(65);
        EXPECT_EQ(bad.lowerRight.x - bad.upperLeft.x, 0.0f);
        EXPECT_EQ(bad.lowerRight.y - bad.upperLeft.y, 0.0f);
        EXPECT_EQ(u->GetUnicodeGlyph(67).lowerRight.x, 0.0f) << "reading ends at the bad triple";
        // Lines of such glyphs lay out without overflowing the block's sums.
        ASSERT_TRUE(u->BuildLines("AAAA\nAAAA\nAAAA"));
        EXPECT_GE(u->GetTotalHeight(), 0);
    }
}

TEST_F(FontTextTest, LinesAfterOneThatEndsAtMinusOneOrBesideTheClipStillShow)
{
    const int a = width('A');
    struct Case
    {
        const char* name;
        std::string text;
        float x, y;
        unsigned horizontal;
        Vector3 clipMin;
        size_t firstQuadsOfLastLine;
    };
    const Case cases[] = {
        // Rows are 14 high: the first line spans -15 to -1.
        {"a line ending at -1", "A\nB", 10, -15, 1, Vector3(-100, -100, 0), 1},
        // The short first line lies wholly left of the clip; the long one reaches into it.
        {"a centred line left of the clip", "A\nAAAAAAAAAA", 500, 20, 2,
         Vector3(static_cast<float>(500 + 3 * a), 0, 0), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextItem item = screenItem(c.text, c.x, c.y);
        item.horizontal = c.horizontal;
        item.clip.min = c.clipMin;
        const auto v = spriteQuads(item);
        // At least the quads of the lines up to and including the last must be present.
        ASSERT_GE(v.size(), 4 * c.firstQuadsOfLastLine);
        // The last quad belongs to the last line.
        EXPECT_FLOAT_EQ(v.back().y, c.y + 28);
    }
}

TEST_F(FontTest, SystemFacesOfAnySizeOrNameLoadInBoundedTime)
{
    // A face name with control and high bytes, passed with its explicit length of 8.
    const std::string nonText("Ar\x01\xFF\x7Fial", 8);
    struct Case
    {
        const char* name;
        std::string face;
        float size;
        int style;
    };
    const Case cases[] = {
        {"huge", "Arial", 1e6f, 0},
        {"beyond the integers", "Arial", 1e30f, 7},
        {"negative", "Arial", -40.0f, 0},
        {"no number", "Arial", std::nanf(""), 0},
        {"zero", "Arial", 0.0f, 0},
        {"a face of no text", nonText, 12.0f, 0},
        {"an empty face", "", 12.0f, 0},
        {"every style bit", "Arial", 12.0f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DXFont> f(dynamic_cast<DXFont*>(resourcer->createResource(resourceFont, "DXFont")));
        ASSERT_NE(f, nullptr);
        f->SetFaceName(c.face);
        f->SetSize(c.size);
        // Style -1 sets every bit.
        f->SetStyle(c.style);
        const auto start = std::chrono::steady_clock::now();
        f->LoadToStep(2);
        // Each load must finish within 20 seconds and reach step 2.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        ASSERT_EQ(f->GetStep(), 2);
        // Every glyph stays on the texture.
        for (int code = 32; code < 256; ++code)
        {
            const Glyph& g = f->GetGlyph(code);
            ASSERT_GE(g.upperLeft.x, 0.0f) << code;
            // A right edge may go past 1 by at most one texel.
            ASSERT_LE(g.lowerRight.x, 1.0f + 1.0f / 256) << code;
        }
        f->Unload(0);
    }
}

TEST_F(FontTest, BmpFilesThatCannotBeWrittenAreFailuresAndLargeLevelsKeepEveryRow)
{
    std::unique_ptr<DXProceduralTexture> t(
        dynamic_cast<DXProceduralTexture*>(resourcer->createResource(resourceTexture, "Procedural")));
    ASSERT_NE(t, nullptr);
    t->SetSize(2048, 3);
    t->LoadToStep(1);
    ASSERT_NE(t->GetD3DTexture(), nullptr);
    // A directory where the file should go makes the write fail; the check below shows it is left
    // in place.
    std::filesystem::create_directories(dir.path() + "/taken.bmp");
    struct Case
    {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"a missing folder", dir.path() + "/missing/level.bmp"},
        {"a folder in the way", dir.path() + "/taken.bmp"},
        {"an empty name", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each of these paths fails without creating anything.
        EXPECT_FALSE(saveLevelAsBmp(t.get(), c.path, 0));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/taken.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
    // Level 9 is refused.
    EXPECT_FALSE(saveLevelAsBmp(t.get(), dir.path() + "/level9.bmp", 9));

    const std::string path = dir.path() + "/wide.bmp";
    ASSERT_TRUE(saveLevelAsBmp(t.get(), path, 0));
    // A row of 2048 * 3 bytes is already a multiple of 4, so the file holds 54 bytes of headers
    // plus all three rows without padding.
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 2048u * 3 * 3);
}
