// Text colours, alignment, measuring and drawing into a memory context's bitmap.
#include "platform/gdi/text.h"

#include "platform/gdi/objects.h"

#include <algorithm>
#include <cstdint>
#include <utility>

using namespace platform::gdi;

namespace
{
// Masks over the alignment bits: TA_CENTER's bits cover both horizontal flags, and TA_BASELINE's
// cover both vertical ones.
constexpr UINT kHorizontal = TA_CENTER;   // TA_LEFT 0, TA_RIGHT 2, TA_CENTER 6
constexpr UINT kVertical = TA_BASELINE;   // TA_TOP 0, TA_BOTTOM 8, TA_BASELINE 24

// Returns the face of the context's font, or null for a bad context or a font without a face. The
// context goes to *context when asked. The caller holds the lock.
Typeface* contextFace(HDC dc, Context** context)
{
    Context* c = findContext(dc);
    if (context) *context = c;
    Font* f = c ? findFont(c->font) : nullptr;
    return f ? f->face.get() : nullptr;
}

// COLORREF keeps red in the low byte, while pixels are 0x00rrggbb, so RGB(0x12, 0x34, 0x56)
// becomes 0x123456.
uint32_t pixelOf(COLORREF c)
{
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// Each channel is (a*src + (255-a)*dst) / 255, rounded to nearest. Source 255 over 0 at a = 128
// gives (32640 + 127) / 255 = 128. The top byte of the result stays zero.
uint32_t blend(uint32_t dst, uint32_t src, unsigned a)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
    {
        unsigned d = (dst >> shift) & 0xFF;
        unsigned s = (src >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// The bitmap's pixels inside a clip rectangle. Coordinates are 64-bit: callers' positions are
// arbitrary ints, and a cell far off the bitmap is simply clipped away.
struct Box
{
    int64_t left, top, right, bottom;
};

// Pairs a bitmap with a clip box that starts as the whole bitmap and can only shrink. Every write
// is checked against it, so row() only sees rows inside the bitmap.
struct Canvas
{
    Bitmap* bitmap = nullptr;
    Box clip{};

    // Intersects the rectangle with the clip. An empty width returns early, and an empty height
    // runs no rows.
    void fill(Box r, uint32_t pixel)
    {
        r.left = std::max(r.left, clip.left);
        r.top = std::max(r.top, clip.top);
        r.right = std::min(r.right, clip.right);
        r.bottom = std::min(r.bottom, clip.bottom);
        if (r.left >= r.right) return;
        for (int64_t y = r.top; y < r.bottom; ++y)
        {
            uint32_t* row = bitmap->row(static_cast<int>(y));
            std::fill(row + r.left, row + r.right, pixel);
        }
    }

    void glyph(const Glyph& g, int64_t penX, int64_t baseline, uint32_t pixel)
    {
        // Glyph rows and columns are placed relative to the baseline and the pen. Pixels outside
        // the clip or with zero coverage are skipped; full coverage writes the colour and partial
        // coverage blends it.
        for (int gy = 0; gy < g.height; ++gy)
        {
            const int64_t y = baseline + g.top + gy;
            if (y < clip.top || y >= clip.bottom) continue;
            uint32_t* row = bitmap->row(static_cast<int>(y));
            const uint8_t* cov = &g.coverage[static_cast<size_t>(gy) * g.width];
            for (int gx = 0; gx < g.width; ++gx)
            {
                const int64_t x = penX + g.left + gx;
                if (x < clip.left || x >= clip.right || cov[gx] == 0) continue;
                row[x] = cov[gx] == 255 ? pixel : blend(row[x], pixel, cov[gx]);
            }
        }
    }
};
} // namespace

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    if (!c) return CLR_INVALID;
    // Returns the previous colour, or CLR_INVALID for a bad context.
    return std::exchange(c->textColor, color);
}

COLORREF SetBkColor(HDC dc, COLORREF color)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    if (!c) return CLR_INVALID;
    return std::exchange(c->bkColor, color);
}

UINT SetTextAlign(HDC dc, UINT align)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    // A value combines one horizontal and one vertical choice. 4 without 2 and 16 without 8 are
    // refused, as is any bit outside the masks. So TA_CENTER | TA_BASELINE (30) is kept, while 4
    // gives GDI_ERROR.
    const UINT h = align & kHorizontal;
    const UINT v = align & kVertical;
    if (!c || (align & ~(kHorizontal | kVertical)) != 0 || h == 4 || v == 16) return GDI_ERROR;
    return std::exchange(c->align, align);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size)
{
    auto lock = lockTable();
    Typeface* face = contextFace(dc, nullptr);
    // Null text is accepted only with count 0, which gives width 0 and the cell height.
    if (!face || count < 0 || (!text && count > 0) || !size) return FALSE;
    int64_t width = 0;
    for (int i = 0; i < count; ++i) width += face->glyph(static_cast<unsigned char>(text[i])).advance;
    // Advances are summed in 64 bits, and a total past INT32_MAX fails rather than wrapping.
    if (width > INT32_MAX) return FALSE;
    size->cx = static_cast<LONG>(width);
    size->cy = face->metrics().ascent + face->metrics().descent;
    return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx)
{
    auto lock = lockTable();
    Context* c = nullptr;
    Typeface* face = contextFace(dc, &c);
    if (!face || (options & ~(ETO_OPAQUE | ETO_CLIPPED)) != 0 || (!text && count > 0)) return FALSE;
    const FontMetrics& m = face->metrics();

    // Width is the sum of dx when given, else of the glyph advances, and it sets the alignment.
    // Width 50 centred on x = 100 starts at 75; baseline alignment at y = 40 with ascent 12 puts
    // the cell top at 28.
    int64_t width = 0;
    for (UINT i = 0; i < count; ++i)
        width += dx ? dx[i] : face->glyph(static_cast<unsigned char>(text[i])).advance;
    const int64_t height = m.ascent + m.descent;
    int64_t left = x;
    if ((c->align & kHorizontal) == TA_RIGHT) left = x - width;
    if ((c->align & kHorizontal) == TA_CENTER) left = x - width / 2;
    int64_t top = y;
    if ((c->align & kVertical) == TA_BASELINE) top = y - m.ascent;
    if ((c->align & kVertical) == TA_BOTTOM) top = y - height;

    // Window and screen contexts have no pixels: the call succeeds and draws nothing.
    Bitmap* bitmap = c->surface == Surface::Memory ? findBitmap(c->bitmap) : nullptr;
    if (!bitmap) return TRUE;
    Canvas canvas{bitmap, Box{0, 0, bitmap->width, bitmap->height}};
    const uint32_t bk = pixelOf(c->bkColor);
    const uint32_t fg = pixelOf(c->textColor);
    // The opaque rectangle is filled before ETO_CLIPPED narrows the clip, so that fill is bounded
    // only by the bitmap.
    if (rect && (options & ETO_OPAQUE)) canvas.fill(Box{rect->left, rect->top, rect->right, rect->bottom}, bk);
    if (rect && (options & ETO_CLIPPED))
    {
        canvas.clip.left = std::max<int64_t>(canvas.clip.left, rect->left);
        canvas.clip.top = std::max<int64_t>(canvas.clip.top, rect->top);
        canvas.clip.right = std::min<int64_t>(canvas.clip.right, rect->right);
        canvas.clip.bottom = std::min<int64_t>(canvas.clip.bottom, rect->bottom);
    }
    // With no characters, only the opaque rectangle is drawn.
    if (count == 0) return TRUE;

    // The text cell always gets the background colour before the glyphs, replacing whatever was
    // there.
    canvas.fill(Box{left, top, left + width, top + height}, bk);
    const int64_t baseline = top + m.ascent;
    int64_t pen = left;
    for (UINT i = 0; i < count; ++i)
    {
        const Glyph& g = face->glyph(static_cast<unsigned char>(text[i]));
        canvas.glyph(g, pen, baseline, fg);
        // The pen moves by dx when it is given, so glyphs follow the same spacing the width was
        // measured with.
        pen += dx ? dx[i] : g.advance;
    }
    // Underline and strike-out span the whole text width, at offsets from the baseline taken from
    // the metrics.
    if (m.underline)
        canvas.fill(Box{left, baseline + m.underlineTop, left + width, baseline + m.underlineTop + m.underlineThickness},
                    fg);
    if (m.strikeOut)
        canvas.fill(Box{left, baseline + m.strikeOutTop, left + width, baseline + m.strikeOutTop + m.strikeOutThickness},
                    fg);
    return TRUE;
}
