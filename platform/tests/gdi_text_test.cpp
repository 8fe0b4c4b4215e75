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

