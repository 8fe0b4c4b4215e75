// GDI handles: selection and deletion rules, and the failure values of every call.
#include "platform/gdi/gdi.h"
#include "platform/win32/windows_ui.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace
{
HFONT arial()
{
    return CreateFontA(-20, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "Arial");
}

BITMAPINFO info32(LONG width, LONG height)
{
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

HDC staleContext()
{
    HDC dc = CreateCompatibleDC(nullptr);
    DeleteDC(dc);
    return dc;
}

LRESULT windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, msg, wp, lp);
}
} // namespace

// Every call answers its documented failure value for a null, deleted or foreign handle.
TEST(GdiObjects, BadContextsGiveTheFailureValues)
{
    HFONT font = arial();
    ASSERT_NE(font, nullptr);
    const HDC bad[] = {nullptr, staleContext(), font, reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1234))};
    for (HDC dc : bad)
    {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(dc));
        SIZE size{7, 7};
        TEXTMETRICA tm{};
        EXPECT_EQ(CreateCompatibleDC(dc ? dc : staleContext()), nullptr);
        EXPECT_FALSE(DeleteDC(dc));
        EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
        EXPECT_EQ(SelectObject(dc, font), nullptr);
        EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
        EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID);
        EXPECT_EQ(SetTextAlign(dc, TA_LEFT), GDI_ERROR);
        EXPECT_EQ(SetMapMode(dc, MM_TEXT), 0);
        EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", 1, &size));
        EXPECT_EQ(size.cx, 7);
        EXPECT_FALSE(ExtTextOutA(dc, 0, 0, 0, nullptr, "x", 1, nullptr));
        EXPECT_FALSE(GetTextMetricsA(dc, &tm));
    }
    EXPECT_TRUE(DeleteObject(font));
}

// Bad arguments with a good context.
TEST(GdiObjects, BadArgumentsGiveTheFailureValues)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    SIZE size{};
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dc, nullptr, 1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", 1, nullptr));
    EXPECT_TRUE(GetTextExtentPoint32A(dc, nullptr, 0, &size));
    EXPECT_FALSE(GetTextMetricsA(dc, nullptr));
    EXPECT_FALSE(ExtTextOutA(dc, 0, 0, 0x10, nullptr, "x", 1, nullptr));  // glyph indexes are not offered
    EXPECT_FALSE(ExtTextOutA(dc, 0, 0, 0, nullptr, nullptr, 1, nullptr));
    EXPECT_TRUE(ExtTextOutA(dc, INT32_MAX, INT32_MIN, ETO_OPAQUE, nullptr, "far away", 8, nullptr));

    EXPECT_EQ(SetTextAlign(dc, TA_RIGHT | TA_BASELINE), TA_LEFT | TA_TOP);
    for (UINT align : {TA_UPDATECP, 4u, 16u, 0x100u})
    {
        SCOPED_TRACE(align);
        EXPECT_EQ(SetTextAlign(dc, align), GDI_ERROR);
    }
    EXPECT_EQ(SetTextAlign(dc, TA_LEFT), TA_RIGHT | TA_BASELINE);

    EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_TEXT);
    EXPECT_EQ(SetMapMode(dc, 2), 0);  // metric and scaled modes are not offered
    EXPECT_EQ(SetTextColor(dc, RGB(1, 2, 3)), RGB(0, 0, 0));
    EXPECT_EQ(SetTextColor(dc, 0), RGB(1, 2, 3));
    EXPECT_EQ(SetBkColor(dc, 0), RGB(255, 255, 255));
    EXPECT_TRUE(DeleteDC(dc));
}

// CreateFontA refuses what it cannot draw.
TEST(GdiObjects, FontsThatCannotBeMade)
{
    struct Case
    {
        const char* name;
        int height, escapement, orientation, weight, width;
    };
    const Case cases[] = {
        {"escapement", -20, 900, 0, FW_NORMAL, 0},
        {"orientation", -20, 0, 900, FW_NORMAL, 0},
        {"weight above 1000", -20, 0, 0, 1001, 0},
        {"negative weight", -20, 0, 0, -1, 0},
        {"huge height", -100000, 0, 0, FW_NORMAL, 0},
        {"huge cell", 100000, 0, 0, FW_NORMAL, 0},
        {"lowest height", INT_MIN, 0, 0, FW_NORMAL, 0},
        {"huge width", -20, 0, 0, FW_NORMAL, 100000},
        {"lowest width", -20, 0, 0, FW_NORMAL, INT_MIN},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(CreateFontA(k.height, k.width, k.escapement, k.orientation, k.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH, "Arial"),
                  nullptr);
    }
}

// CreateDIBSection makes top-down or bottom-up 32-bit sections only, and says so with null.
TEST(GdiObjects, SectionsThatCannotBeMade)
{
    struct Case
    {
        const char* name;
        std::function<void(BITMAPINFO&)> change;
        UINT usage = DIB_RGB_COLORS;
        HANDLE section = nullptr;
    };
    const Case cases[] = {
        {"24 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 24; }},
        {"16 bits", [](BITMAPINFO& i) { i.bmiHeader.biBitCount = 16; }},
        {"bit fields", [](BITMAPINFO& i) { i.bmiHeader.biCompression = BI_BITFIELDS; }},
        {"zero width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = 0; }},
        {"negative width", [](BITMAPINFO& i) { i.bmiHeader.biWidth = -8; }},
        {"zero height", [](BITMAPINFO& i) { i.bmiHeader.biHeight = 0; }},
        {"two planes", [](BITMAPINFO& i) { i.bmiHeader.biPlanes = 2; }},
        {"short header", [](BITMAPINFO& i) { i.bmiHeader.biSize = 12; }},
        {"too many pixels", [](BITMAPINFO& i) { i.bmiHeader.biWidth = i.bmiHeader.biHeight = 70000; }},
        {"lowest height", [](BITMAPINFO& i) { i.bmiHeader.biHeight = INT32_MIN; }},
        {"usage", [](BITMAPINFO&) {}, 2},
        {"file section", [](BITMAPINFO&) {}, DIB_RGB_COLORS, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4))},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        BITMAPINFO info = info32(16, -16);
        k.change(info);
        void* bits = &info;
        EXPECT_EQ(CreateDIBSection(nullptr, &info, k.usage, &bits, k.section, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    void* bits = &bits;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

// Selection: a bitmap lives in one memory context at a time; an object still selected cannot be
// deleted; the default objects that SelectObject hands back are stock and survive deletion.
TEST(GdiObjects, SelectionAndDeletion)
{
    BITMAPINFO info = info32(32, -8);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(static_cast<uint32_t*>(bits)[32 * 8 - 1], 0u);  // zeroed
    HFONT font = arial();
    ASSERT_NE(font, nullptr);

    HDC a = CreateCompatibleDC(nullptr);
    HDC b = CreateCompatibleDC(a);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(b, nullptr);

    HGDIOBJ stockBitmap = SelectObject(a, bm);
    ASSERT_NE(stockBitmap, nullptr);
    EXPECT_EQ(SelectObject(a, bm), bm);       // again into the same context
    EXPECT_EQ(SelectObject(b, bm), nullptr);  // not into a second one
    EXPECT_EQ(SelectObject(screen, bm), nullptr);
    EXPECT_EQ(SelectObject(a, a), nullptr);   // a context is not an object to select
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_FALSE(DeleteObject(a));

    HGDIOBJ stockFont = SelectObject(a, font);
    ASSERT_NE(stockFont, nullptr);
    EXPECT_EQ(SelectObject(b, font), stockFont);  // a font may be in several contexts
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(SelectObject(b, stockFont), font);
    EXPECT_FALSE(DeleteObject(font));            // still in a
    EXPECT_EQ(SelectObject(a, stockFont), font);
    EXPECT_EQ(SelectObject(a, stockBitmap), bm);
    EXPECT_EQ(SelectObject(b, bm), stockBitmap);  // free again
    EXPECT_EQ(SelectObject(b, stockBitmap), bm);

    EXPECT_TRUE(DeleteObject(stockFont));
    EXPECT_TRUE(DeleteObject(stockBitmap));
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32A(a, "A", 1, &size));  // the stock font is still there

    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font));
    EXPECT_EQ(SelectObject(a, font), nullptr);
    EXPECT_FALSE(DeleteObject(nullptr));

    // A context deleted with a bitmap selected lets it go.
    EXPECT_EQ(SelectObject(a, bm), stockBitmap);
    EXPECT_FALSE(DeleteDC(screen));  // contexts of GetDC go through ReleaseDC
    EXPECT_TRUE(DeleteDC(a));
    EXPECT_TRUE(DeleteObject(bm));
    EXPECT_EQ(ReleaseDC(nullptr, b), 0);  // memory contexts are deleted, not released
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// GetDC of a window of the window table, released for that window only.
TEST(GdiObjects, WindowContexts)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = "GdiContextWindow";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND w = CreateWindowExA(0, "GdiContextWindow", "w", 0, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    TEXTMETRICA tm{};
    EXPECT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 16);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // another window
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(GetDC(w), nullptr);
}
