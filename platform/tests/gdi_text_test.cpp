// Text measuring and drawing of the GDI layer, checked on the pixels of a DIB section.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Box
{
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive; empty when left == right
    bool empty() const { return left >= right || top >= bottom; }
};

// A memory context drawing into a top-down 32-bit DIB section, and the font it selected.
class Canvas
{
public:
    Canvas(int width, int height, HFONT font = nullptr) : width_(width), height_(height)
    {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels_ = static_cast<uint32_t*>(bits);
        oldBitmap_ = SelectObject(dc_, bitmap_);
        if (font) oldFont_ = SelectObject(dc_, font);
        SetTextColor(dc_, RGB(255, 255, 255));
        SetBkColor(dc_, RGB(0, 0, 0));
    }
    ~Canvas()
    {
        SelectObject(dc_, oldBitmap_);
        if (oldFont_) SelectObject(dc_, oldFont_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    bool ready() const { return dc_ && bitmap_ && pixels_ && oldBitmap_; }
    HDC dc() const { return dc_; }
    uint32_t& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    void clear(uint32_t pixel = 0) { std::fill(pixels_, pixels_ + static_cast<size_t>(width_) * height_, pixel); }

    // The box of every pixel that differs from `background`.
    Box ink(uint32_t background = 0)
    {
        Box b{width_, height_, 0, 0};
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (at(x, y) != background)
                {
                    b.left = std::min(b.left, x);
                    b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x + 1);
                    b.bottom = std::max(b.bottom, y + 1);
                }
        if (b.left >= b.right) return Box{};
        return b;
    }
    std::vector<uint32_t> snapshot() const { return {pixels_, pixels_ + static_cast<size_t>(width_) * height_}; }

    SIZE extent(const std::string& text)
    {
        SIZE s{-1, -1};
        EXPECT_TRUE(GetTextExtentPoint32A(dc_, text.data(), static_cast<int>(text.size()), &s));
        return s;
    }
    void draw(int x, int y, const std::string& text, UINT options = 0, const RECT* rect = nullptr)
    {
        EXPECT_TRUE(ExtTextOutA(dc_, x, y, options, rect, text.data(), static_cast<UINT>(text.size()), nullptr));
    }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    uint32_t* pixels_ = nullptr;
};

// The font the renderer asks for: character height -(size x 1.3), variable pitch, proof quality.
HFONT makeFont(const char* face, int height, int weight = FW_NORMAL, bool italic = false, bool underline = false)
{
    return CreateFontA(height, 0, 0, 0, weight, italic, underline, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, face);
}

struct FontGuard
{
    HFONT font;
    ~FontGuard() { DeleteObject(font); }
};

constexpr uint32_t kSentinel = 0x00123456;     // canvas before drawing
constexpr COLORREF kBackground = RGB(0, 0, 80); // pixel 0x00000050

// The box of the pixels that are neither the sentinel nor `background`.
Box inkBox(Canvas& c, int width, int height, uint32_t background)
{
    Box b{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (c.at(x, y) != kSentinel && c.at(x, y) != background)
            {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b.left >= b.right ? Box{} : b;
}

std::string allCharacters()
{
    std::string s;
    for (int code = 32; code < 256; ++code) s.push_back(static_cast<char>(code));
    return s;
}
} // namespace

// Everything a text draws lies in the box that GetTextExtentPoint32A gives, and the cell filled with
// the background is exactly that box; over a table of strings and fonts, and every character alone.
TEST(GdiText, ExtentHoldsEverythingDrawn)
{
    struct FontCase
    {
        const char* name;
        int height, weight;
        bool italic, underline;
        DWORD quality;
    };
    const FontCase fonts[] = {
        {"Arial", -13, FW_NORMAL, false, false, PROOF_QUALITY},     // size 10 of the font resources
        {"Arial", -26, FW_EXTRABOLD, false, false, PROOF_QUALITY},  // size 20, extra-bold
        {"Times New Roman", -52, FW_NORMAL, true, false, PROOF_QUALITY},
        {"Courier New", 30, FW_NORMAL, false, true, PROOF_QUALITY},
        {"Verdana", -18, FW_NORMAL, true, false, NONANTIALIASED_QUALITY},
    };
    const std::string texts[] = {"Hello, World", "jJfy_(g)|Q", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!",
                                 "\xC9\xD9\xA8\xB8\xE4\xF9\xD4"};
    for (const FontCase& fc : fonts)
    {
        SCOPED_TRACE(std::string(fc.name) + " " + std::to_string(fc.height));
        FontGuard f{CreateFontA(fc.height, 0, 0, 0, fc.weight, fc.italic, fc.underline, FALSE, DEFAULT_CHARSET,
                                OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, fc.quality, VARIABLE_PITCH, fc.name)};
        ASSERT_NE(f.font, nullptr);
        const int width = 1200, height = 120, x0 = 9, y0 = 7;
        Canvas c(width, height, f.font);
        ASSERT_TRUE(c.ready());
        SetBkColor(c.dc(), kBackground);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(c.dc(), &tm));

        std::vector<std::string> cases(std::begin(texts), std::end(texts));
        for (char ch : allCharacters()) cases.push_back(std::string(1, ch));
        for (const std::string& text : cases)
        {
            SCOPED_TRACE("text \"" + text + "\"");
            SIZE e = c.extent(text);
            EXPECT_EQ(e.cy, tm.tmHeight);
            c.clear(kSentinel);
            c.draw(x0, y0, text);
            Box cell{width, height, 0, 0};
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (c.at(x, y) != kSentinel)
                    {
                        cell.left = std::min(cell.left, x);
                        cell.top = std::min(cell.top, y);
                        cell.right = std::max(cell.right, x + 1);
                        cell.bottom = std::max(cell.bottom, y + 1);
                    }
            if (e.cx == 0) continue;
            ASSERT_EQ(cell.left, x0);
            ASSERT_EQ(cell.top, y0);
            ASSERT_EQ(cell.right, x0 + e.cx);
            ASSERT_EQ(cell.bottom, y0 + e.cy);
            if (text.size() > 1)
            {
                // The glyphs of a string reach close to both ends of its extent (side bearings).
                Box ink = inkBox(c, width, height, 0x50);
                const int bearing = std::max(3, static_cast<int>(e.cy) / 10);
                EXPECT_LE(ink.left - x0, bearing);
                EXPECT_LE(x0 + e.cx - ink.right, bearing);
            }
        }
    }
}

// The extent of a string is the sum of its characters' extents (no kerning), as the renderer lays
// glyphs out one by one; the cell height is the font's.
TEST(GdiText, ExtentsAddUp)
{
    FontGuard f{makeFont("Arial", -26)};
    Canvas c(8, 8, f.font);
    const std::string text = "AVATAR To, Wa. \xC3\xEE\xF0\xEE\xE4";
    LONG sum = 0;
    for (char ch : text) sum += c.extent(std::string(1, ch)).cx;
    SIZE whole = c.extent(text);
    EXPECT_EQ(whole.cx, sum);
    EXPECT_GT(whole.cx, 0);
    SIZE none = c.extent("");
    EXPECT_EQ(none.cx, 0);
    EXPECT_EQ(none.cy, whole.cy);
}


// Height < 0 is the character (em) height, > 0 the cell height, 0 a 16-pixel cell; a width scales
// the average character width.
TEST(GdiText, HeightAndWidthAsAsked)
{
    struct Case
    {
        int height, width;
        LONG cell, em, average;  // -1: not checked
    };
    const Case cases[] = {
        {-20, 0, -1, 20, -1}, {-52, 0, -1, 52, -1}, {30, 0, 30, -1, -1}, {11, 0, 11, -1, -1},
        {0, 0, 16, -1, -1},   {-20, 5, -1, 20, 5},  {-20, 20, -1, 20, 20},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.height) + " by " + std::to_string(k.width));
        FontGuard f{CreateFontA(k.height, k.width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "Arial")};
        ASSERT_NE(f.font, nullptr);
        Canvas c(8, 8, f.font);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(c.dc(), &tm));
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        if (k.cell >= 0)
        {
            EXPECT_EQ(tm.tmHeight, k.cell);
        }
        if (k.em >= 0)
        {
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, k.em);
        }
        if (k.average >= 0)
        {
            EXPECT_NEAR(tm.tmAveCharWidth, k.average, 1);
        }
    }
}

// Weight, italic, underline and strike-out change what is drawn, as the style bits of a font ask.
TEST(GdiText, StylesDrawDifferently)
{
    const std::string text = "Hello \xCC\xE8\xF0";
    auto drawWith = [&](int weight, bool italic, bool underline, bool strikeOut, TEXTMETRICA& tm, SIZE& e) {
        FontGuard f{CreateFontA(-26, 0, 0, 0, weight, italic, underline, strikeOut, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "Arial")};
        EXPECT_NE(f.font, nullptr);
        Canvas c(300, 40, f.font);
        EXPECT_TRUE(GetTextMetricsA(c.dc(), &tm));
        e = c.extent(text);
        c.clear();
        c.draw(0, 0, text);
        return c.snapshot();
    };
    auto lit = [](const std::vector<uint32_t>& p) { return std::count_if(p.begin(), p.end(), [](uint32_t v) { return v; }); };
    TEXTMETRICA regular, bold, italic, under, struck;
    SIZE eRegular, eBold, eItalic, eUnder, eStruck;
    auto pRegular = drawWith(FW_NORMAL, false, false, false, regular, eRegular);
    auto pBold = drawWith(FW_EXTRABOLD, false, false, false, bold, eBold);
    auto pItalic = drawWith(FW_NORMAL, true, false, false, italic, eItalic);
    auto pUnder = drawWith(FW_NORMAL, false, true, false, under, eUnder);
    auto pStruck = drawWith(FW_NORMAL, false, false, true, struck, eStruck);

    EXPECT_EQ(regular.tmWeight, FW_NORMAL);
    EXPECT_GE(bold.tmWeight, FW_BOLD);
    EXPECT_GT(eBold.cx, eRegular.cx);
    EXPECT_GT(lit(pBold), lit(pRegular) * 5 / 4);
    EXPECT_EQ(regular.tmItalic, 0);
    EXPECT_NE(italic.tmItalic, 0);
    EXPECT_NE(pItalic, pRegular);
    EXPECT_NE(under.tmUnderlined, 0);
    EXPECT_NE(struck.tmStruckOut, 0);
    EXPECT_EQ(eUnder.cx, eRegular.cx);

    // The underline is a full row below the baseline, the strike-out one above it, across the extent.
    auto fullRows = [&](const std::vector<uint32_t>& p, LONG cx) {
        std::vector<int> rows;
        for (int y = 0; y < 40; ++y)
        {
            int n = 0;
            for (int x = 0; x < cx; ++x) n += p[static_cast<size_t>(y) * 300 + x] == 0xFFFFFF;
            if (n == cx) rows.push_back(y);
        }
        return rows;
    };
    EXPECT_TRUE(fullRows(pRegular, eRegular.cx).empty());
    auto u = fullRows(pUnder, eUnder.cx);
    ASSERT_FALSE(u.empty());
    EXPECT_GE(u.front(), under.tmAscent);
    EXPECT_LT(u.back(), under.tmHeight);
    auto s = fullRows(pStruck, eStruck.cx);
    ASSERT_FALSE(s.empty());
    EXPECT_LT(s.back(), struck.tmAscent);
    EXPECT_GT(s.front(), struck.tmInternalLeading);
}

// ETO_OPAQUE fills exactly the rectangle with the background colour (also with no text); without it
// the rectangle is left alone; ETO_CLIPPED keeps the text inside the rectangle.
TEST(GdiText, OpaqueAndClippedRectangles)
{
    FontGuard f{makeFont("Arial", -26)};
    const int width = 200, height = 60;
    Canvas c(width, height, f.font);
    SetBkColor(c.dc(), RGB(10, 200, 30));
    SetTextColor(c.dc(), RGB(255, 255, 255));
    const uint32_t bk = 0x000AC81E;
    const RECT rect{20, 10, 150, 50};
    auto inside = [&](int x, int y) { return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom; };

    struct Case
    {
        const char* name;
        UINT options;
        std::string text;
        int x, y;
    };
    const Case cases[] = {
        {"opaque, no text", ETO_OPAQUE, "", 0, 0},
        {"opaque, text inside", ETO_OPAQUE, "Ab", 30, 15},
        {"clipped, text across the edges", ETO_CLIPPED, "Clipped text WWW", 5, 0},
        {"opaque and clipped", ETO_OPAQUE | ETO_CLIPPED, "Clipped text WWW", 5, 0},
        {"neither", 0, "", 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c.clear(kSentinel);
        c.draw(k.x, k.y, k.text, k.options, &rect);
        int changedOutside = 0, bkInside = 0, textInside = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint32_t p = c.at(x, y);
                if (!inside(x, y))
                {
                    changedOutside += p != kSentinel;
                    continue;
                }
                bkInside += p == bk;
                textInside += p == 0xFFFFFF;
            }
        const int area = (rect.right - rect.left) * (rect.bottom - rect.top);
        if ((k.options & ETO_OPAQUE) && k.text.empty())
        {
            EXPECT_EQ(bkInside, area);
        }
        if (k.options == 0)
        {
            EXPECT_EQ(bkInside, 0);
        }
        if (k.options & ETO_CLIPPED)
        {
            EXPECT_EQ(changedOutside, 0);
        }
        if (!k.text.empty())
        {
            EXPECT_GT(textInside, 0);
        }
        if (k.options & ETO_OPAQUE)
        {
            int sentinelInside = 0;
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x) sentinelInside += c.at(x, y) == kSentinel;
            EXPECT_EQ(sentinelInside, 0);
        }
    }
}

// Text and background colours: the cell holds the background, glyph pixels in the text colour and
// blends between the two; two-level quality draws only the two colours.
TEST(GdiText, TextAndBackgroundColours)
{
    for (DWORD quality : {PROOF_QUALITY, NONANTIALIASED_QUALITY})
    {
        SCOPED_TRACE(quality);
        FontGuard f{CreateFontA(-30, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                CLIP_DEFAULT_PRECIS, quality, VARIABLE_PITCH, "Arial")};
        Canvas c(300, 50, f.font);
        SetTextColor(c.dc(), RGB(220, 20, 0));
        EXPECT_EQ(SetBkColor(c.dc(), RGB(0, 0, 200)), RGB(0, 0, 0));
        const uint32_t fg = 0x00DC1400, bk = 0x000000C8;
        c.clear(kSentinel);
        c.draw(0, 0, "Colour \xD6\xE2\xE5\xF2");
        int nFg = 0, nBk = 0, nBlend = 0, nOther = 0;
        for (uint32_t p : c.snapshot())
        {
            if (p == kSentinel) continue;
            if (p == fg) ++nFg;
            else if (p == bk) ++nBk;
            else
            {
                // A blend a: red = 220a, green = 20a, blue = 200(1 - a), all from the same a.
                const double a = ((p >> 16) & 0xFF) / 220.0;
                const bool onLine = std::abs(static_cast<double>((p >> 8) & 0xFF) - 20 * a) <= 1.5 &&
                                    std::abs(static_cast<double>(p & 0xFF) - 200 * (1 - a)) <= 1.5;
                ++(onLine ? nBlend : nOther);
            }
        }
        EXPECT_GT(nFg, 30);
        EXPECT_GT(nBk, nFg);
        EXPECT_EQ(nOther, 0);
        if (quality == NONANTIALIASED_QUALITY)
            EXPECT_EQ(nBlend, 0);
        else
            EXPECT_GT(nBlend, 10);
    }
}

// The alignment places the cell around the reference point.
TEST(GdiText, AlignmentPlacesTheCell)
{
    FontGuard f{makeFont("Arial", -20)};
    Canvas c(300, 120, f.font);
    SetBkColor(c.dc(), kBackground);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(c.dc(), &tm));
    const std::string text = "Aligned";
    const SIZE e = c.extent(text);
    const int x = 150, y = 60;
    struct Case
    {
        UINT align;
        LONG left, top;
    };
    const Case cases[] = {
        {TA_LEFT | TA_TOP, x, y},
        {TA_RIGHT | TA_TOP, x - e.cx, y},
        {TA_CENTER | TA_TOP, x - e.cx / 2, y},
        {TA_LEFT | TA_BASELINE, x, y - tm.tmAscent},
        {TA_RIGHT | TA_BOTTOM, x - e.cx, y - tm.tmHeight},
    };
    std::vector<uint32_t> reference;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.align);
        ASSERT_NE(SetTextAlign(c.dc(), k.align), GDI_ERROR);
        c.clear(kSentinel);
        c.draw(x, y, text);
        Box cell{300, 120, 0, 0};
        for (int py = 0; py < 120; ++py)
            for (int px = 0; px < 300; ++px)
                if (c.at(px, py) != kSentinel)
                    cell = Box{std::min(cell.left, px), std::min(cell.top, py), std::max(cell.right, px + 1),
                               std::max(cell.bottom, py + 1)};
        EXPECT_EQ(cell.left, k.left);
        EXPECT_EQ(cell.top, k.top);
        EXPECT_EQ(cell.right - cell.left, e.cx);
        EXPECT_EQ(cell.bottom - cell.top, e.cy);
        // The same pixels, moved.
        std::vector<uint32_t> drawn;
        for (int py = cell.top; py < cell.bottom; ++py)
            for (int px = cell.left; px < cell.right; ++px) drawn.push_back(c.at(px, py));
        if (reference.empty()) reference = drawn;
        EXPECT_EQ(drawn, reference);
    }
}

// Code page 1251: every Cyrillic letter draws its own non-empty glyph, never the missing-glyph box;
// letters shaped like Latin ones draw as those (in another code page 0xC0 would be an accented A).
TEST(GdiText, CyrillicLettersOfCodePage1251)
{
    FontGuard f{makeFont("Arial", -24)};
    Canvas c(64, 64, f.font);
    auto render = [&](unsigned char ch) {
        c.clear();
        c.draw(4, 4, std::string(1, static_cast<char>(ch)));
        return c.snapshot();
    };
    const auto missing = render(0x98);  // unassigned in the code page
    std::set<std::vector<uint32_t>> seen;
    std::vector<unsigned char> letters = {0xA8, 0xB8};
    for (int code = 0xC0; code <= 0xFF; ++code) letters.push_back(static_cast<unsigned char>(code));
    for (unsigned char code : letters)
    {
        SCOPED_TRACE(static_cast<int>(code));
        auto pixels = render(code);
        EXPECT_FALSE(c.ink().empty());
        EXPECT_NE(pixels, missing);
        seen.insert(pixels);
    }
    EXPECT_EQ(seen.size(), letters.size());
    const std::pair<unsigned char, char> lookalikes[] = {{0xC0, 'A'}, {0xC5, 'E'}, {0xCE, 'O'}, {0xD0, 'P'},
                                                         {0xD1, 'C'}, {0xE0, 'a'}, {0xEE, 'o'}, {0xF0, 'p'}};
    for (auto [cyrillic, latin] : lookalikes)
    {
        SCOPED_TRACE(latin);
        EXPECT_EQ(render(cyrillic), render(static_cast<unsigned char>(latin)));
    }
}

// A face name that no installed font has falls back to an installed sans-serif face, as an empty
// name does; known names of the data resolve to installed faces too.
TEST(GdiText, UnknownFaceFallsBackToAnInstalledFont)
{
    const std::string text = "Fallback \xD8\xF0\xE8\xF4\xF2";
    auto measure = [&](const char* face, std::vector<uint32_t>* pixels) {
        FontGuard f{makeFont(face, -20)};
        EXPECT_NE(f.font, nullptr);
        if (!f.font) return SIZE{};
        Canvas c(300, 40, f.font);
        SIZE e = c.extent(text);
        c.clear();
        c.draw(0, 0, text);
        if (pixels) *pixels = c.snapshot();
        EXPECT_FALSE(c.ink().empty());
        return e;
    };
    std::vector<uint32_t> unknown, empty;
    SIZE eUnknown = measure("No Such Face Qwerty", &unknown);
    SIZE eEmpty = measure("", &empty);
    SIZE eNull = measure(nullptr, nullptr);
    EXPECT_GT(eUnknown.cx, 0);
    EXPECT_EQ(eUnknown.cx, eEmpty.cx);
    EXPECT_EQ(eUnknown.cx, eNull.cx);
    EXPECT_EQ(unknown, empty);
    for (const char* face : {"Arial", "Tahoma", "Courier New", "\xC0\xF0\xE8\xE0\xEB", "A face name far longer than thirty-one bytes"})
    {
        SCOPED_TRACE(face);
        EXPECT_GT(measure(face, nullptr).cx, 0);
    }
}

// A new context measures with its default font: the renderer sizes its glyph cell from "A".
TEST(GdiText, DefaultFontOfANewContext)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    SIZE a{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "A", 1, &a));
    EXPECT_EQ(a.cy, 16);
    EXPECT_GT(a.cx, 4);
    EXPECT_LT(a.cx, 16);
    EXPECT_TRUE(DeleteDC(dc));
}

// A bottom-up section keeps its first memory row at the bottom of the picture.
TEST(GdiText, BottomUpSection)
{
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 40, 30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bm, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    SetBkColor(dc, RGB(1, 2, 3));
    const RECT top{0, 0, 40, 1};
    ASSERT_TRUE(ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &top, "", 0, nullptr));
    const auto* p = static_cast<const uint32_t*>(bits);
    EXPECT_EQ(p[29 * 40], 0x00010203u);
    EXPECT_EQ(p[0], 0u);
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_TRUE(DeleteDC(dc));
}

// Window and screen contexts measure text and report the display's depth and resolution; they have
// no pixels, so drawing succeeds and changes nothing.
TEST(GdiText, WindowAndScreenContexts)
{
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(screen, 0x7777), 0);
    SIZE e{};
    EXPECT_TRUE(GetTextExtentPoint32A(screen, "Screen", 6, &e));
    EXPECT_GT(e.cx, 0);
    EXPECT_TRUE(ExtTextOutA(screen, 0, 0, ETO_OPAQUE, nullptr, "Screen", 6, nullptr));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);

    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(memory, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(memory, LOGPIXELSX), 96);
    EXPECT_TRUE(DeleteDC(memory));
}

// Contexts on several threads draw what one thread draws.
TEST(GdiText, ThreadsDrawTheSame)
{
    auto drawOnce = [] {
        FontGuard f{makeFont("Arial", -18)};
        Canvas c(200, 30, f.font);
        c.clear();
        c.draw(2, 2, "Threads \xCF\xEE\xF2\xEE\xEA\xE8");
        return c.snapshot();
    };
    const auto reference = drawOnce();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) mismatches[t] += drawOnce() != reference;
        });
    for (auto& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// The font texture's glyph pass: a cell sized from "A" in the default font holds every glyph up to
// size 30 (wide signs of larger sizes outgrow it), each glyph's ink inside its measured box, drawn
// in grey levels white on black.
TEST(GdiText, GlyphCellsOfTheFontTexture)
{
    HDC probe = CreateCompatibleDC(nullptr);
    SIZE a{};
    ASSERT_TRUE(GetTextExtentPoint32A(probe, "A", 1, &a));
    DeleteDC(probe);
    const int cell = (std::max(a.cx, a.cy) * 4 + 7) / 8 * 8;
    for (int size : {8, 12, 20, 30})
    {
        SCOPED_TRACE(size);
        FontGuard f{makeFont("Arial", -static_cast<int>(size * 1.3f))};
        Canvas c(cell, cell, f.font);
        SetTextAlign(c.dc(), TA_LEFT);
        const RECT whole{0, 0, cell, cell};
        int lit = 0;
        for (char ch : allCharacters())
        {
            SIZE e = c.extent(std::string(1, ch));
            ASSERT_LE(e.cx, cell);
            ASSERT_LE(e.cy, cell);
            c.clear(kSentinel);
            c.draw(0, 0, std::string(1, ch), ETO_OPAQUE, &whole);
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x)
                {
                    const uint32_t p = c.at(x, y);
                    ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);  // grey
                    if (p & 0xFF)
                    {
                        ASSERT_LT(x, e.cx);
                        ASSERT_LT(y, e.cy);
                        ++lit;
                    }
                }
        }
        EXPECT_GT(lit, 1000);
    }
}
