// Object table, contexts, DIB sections, fonts and selection.
#include "platform/gdi/objects.h"

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/font.h"
#include "platform/win32/codepage.h"
#include "platform/win32/windows_ui.h"

#include <cstring>
#include <map>

namespace platform::gdi
{
namespace
{
// The mutex is allocated once and never destroyed, so GDI calls made while statics are being torn
// down still find a live mutex.
std::mutex& tableMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Handles count up and are never reused, so a stale one is reliably unknown.
struct Table
{
    // Owns every object; handles are the map keys.
    std::map<uintptr_t, std::unique_ptr<Object>> objects;
    // Starts at 0x10000 and steps by 0x10, so null is never a handle. The first object gets
    // 0x10000 and the second 0x10010.
    uintptr_t next = 0x10000;
    HGDIOBJ stockFont = nullptr;
    HGDIOBJ stockBitmap = nullptr;
};

// Never destroyed, for the same reason as the mutex.
Table& table()
{
    static auto* t = new Table;
    return *t;
}

// The font a new context starts with: a 16-pixel cell of the default sans-serif face.
HGDIOBJ stockFont()
{
    Table& t = table();
    // Created once and marked stock, so DeleteObject keeps it. Its face is null when
    // Typeface::open finds nothing; GetTextMetricsA and the text calls then return FALSE for every
    // context using it.
    if (!t.stockFont)
    {
        auto f = std::make_unique<Font>();
        f->stock = true;
        f->face = Typeface::open(FontRequest{});
        t.stockFont = addObject(std::move(f));
    }
    return t.stockFont;
}

// The bitmap a new memory context starts with: one pixel, shared by every context.
HGDIOBJ stockBitmap()
{
    Table& t = table();
    // One zeroed pixel. The stock bitmap is never marked as selected, so any number of contexts
    // can hold it at once.
    if (!t.stockBitmap)
    {
        auto b = std::make_unique<Bitmap>();
        b->stock = true;
        b->width = b->height = 1;
        b->pixels.reset(new uint32_t[1]());
        t.stockBitmap = addObject(std::move(b));
    }
    return t.stockBitmap;
}

// Every context starts with the stock font, counted as one more selection so that DeleteObject
// refuses it while in use. Only memory contexts get a bitmap.
HDC newContext(Surface surface, HWND window)
{
    auto c = std::make_unique<Context>();
    c->surface = surface;
    c->window = window;
    c->font = stockFont();
    if (surface == Surface::Memory) c->bitmap = stockBitmap();
    if (Font* f = findFont(c->font)) ++f->selections;
    return addObject(std::move(c));
}

// Undoes newContext and SelectObject: the bitmap becomes free to select elsewhere, and the font's
// count drops. Window and screen contexts hold a null bitmap handle, which findBitmap never
// matches.
void freeContext(HDC dc, Context* c)
{
    if (Bitmap* b = findBitmap(c->bitmap)) b->selectedInto = nullptr;
    if (Font* f = findFont(c->font)) --f->selections;
    removeObject(dc);
}
} // namespace

std::unique_lock<std::mutex> lockTable()
{
    return std::unique_lock<std::mutex>(tableMutex());
}

// The caller holds the lock. Takes ownership and returns a handle never used before.
HGDIOBJ addObject(std::unique_ptr<Object> object)
{
    Table& t = table();
    uintptr_t id = t.next;
    t.next += 0x10;
    t.objects[id] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(id);
}

// Null for an unknown handle or one already removed.
Object* findObject(HGDIOBJ handle)
{
    Table& t = table();
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second.get();
}

void removeObject(HGDIOBJ handle)
{
    table().objects.erase(reinterpret_cast<uintptr_t>(handle));
}
} // namespace platform::gdi

using namespace platform::gdi;

HDC CreateCompatibleDC(HDC dc)
{
    auto lock = lockTable();
    // A null `dc` is accepted and means the screen; any other handle must be a live context.
    if (dc && !findContext(dc)) return nullptr;
    return newContext(Surface::Memory, nullptr);
}

BOOL DeleteDC(HDC dc)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    if (!c || c->surface != Surface::Memory) return FALSE;
    freeContext(dc, c);
    return TRUE;
}

HDC GetDC(HWND window)
{
    // The window is checked before the table lock is taken.
    if (window && !IsWindow(window)) return nullptr;
    auto lock = lockTable();
    return newContext(window ? Surface::Window : Surface::Screen, window);
}

int ReleaseDC(HWND window, HDC dc)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    // The context must be a window or screen context of the same window. A null window matches a
    // screen context.
    if (!c || c->surface == Surface::Memory || c->window != window) return 0;
    freeContext(dc, c);
    return 1;
}

int GetDeviceCaps(HDC dc, int index)
{
    auto lock = lockTable();
    if (!findContext(dc)) return 0;
    switch (index)
    {
    case BITSPIXEL: return 32;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    if (!c) return nullptr;
    // A font can go into any kind of context. The count moves from the old font to the new, so
    // reselecting the same font leaves its count unchanged.
    if (Font* f = findFont(object))
    {
        HGDIOBJ previous = c->font;
        if (Font* old = findFont(previous)) --old->selections;
        ++f->selections;
        c->font = object;
        return previous;
    }
    if (Bitmap* b = findBitmap(object))
    {
        // Bitmaps go only into memory contexts. A bitmap already held by this same context may be
        // selected again.
        if (c->surface != Surface::Memory) return nullptr;
        if (!b->stock && b->selectedInto && b->selectedInto != dc) return nullptr;
        HGDIOBJ previous = c->bitmap;
        // The old bitmap is freed before the new one is marked, so reselecting the current bitmap
        // leaves it marked.
        if (Bitmap* old = findBitmap(previous)) old->selectedInto = nullptr;
        if (!b->stock) b->selectedInto = dc;
        c->bitmap = object;
        return previous;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto lock = lockTable();
    Object* o = findObject(object);
    // Contexts are freed by DeleteDC or ReleaseDC, not here. Stock objects answer TRUE and stay.
    if (!o || o->kind == Kind::Context) return FALSE;
    if (o->stock) return TRUE;
    if (o->kind == Kind::Font && static_cast<Font*>(o)->selections > 0) return FALSE;
    if (o->kind == Kind::Bitmap && static_cast<Bitmap*>(o)->selectedInto) return FALSE;
    removeObject(object);
    return TRUE;
}

int SetMapMode(HDC dc, int mode)
{
    auto lock = lockTable();
    // MM_TEXT is the only mode, so it is also always the previous one.
    if (!findContext(dc) || mode != MM_TEXT) return 0;
    return MM_TEXT;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    // *bits is cleared first, so every failing path leaves it null.
    if (bits) *bits = nullptr;
    if (!info || section || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB)
        return nullptr;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    // The height is taken as its magnitude, and the product is formed in 64 bits. 8192 by 8192
    // (exactly 2^26) passes; 8193 by 8192 is refused.
    if (width <= 0 || height <= 0 || width * height > (int64_t{1} << 26)) return nullptr;

    auto b = std::make_unique<Bitmap>();
    b->width = static_cast<int>(width);
    b->height = static_cast<int>(height);
    b->topDown = h.biHeight < 0;
    // The pixels are allocated and zeroed before the lock, which is held only to add the object.
    // *bits is set once the bitmap is in the table.
    b->pixels.reset(new uint32_t[static_cast<size_t>(width * height)]());
    void* memory = b->pixels.get();
    auto lock = lockTable();
    HBITMAP handle = addObject(std::move(b));
    if (bits) *bits = memory;
    return handle;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD, DWORD, DWORD, DWORD quality, DWORD pitchAndFamily, LPCSTR face)
{
    if (escapement != 0 || orientation != 0 || weight < 0 || weight > 1000) return nullptr;
    FontRequest r;
    r.height = height;
    r.width = width;
    // Weight 0 becomes 400, and only the low byte of pitch and family is kept.
    r.weight = weight == FW_DONTCARE ? FW_NORMAL : weight;
    r.italic = italic != 0;
    r.underline = underline != 0;
    r.strikeOut = strikeOut != 0;
    r.twoLevels = quality == NONANTIALIASED_QUALITY;
    r.pitchAndFamily = pitchAndFamily & 0xFF;
    // The face name is cut at 31 bytes or at its first NUL, whichever comes first, then converted
    // by ansiToFileName.
    if (face) r.face = platform::ansiToFileName(std::string(face, strnlen(face, LF_FACESIZE - 1)));

    auto lock = lockTable();
    auto f = std::make_unique<Font>();
    // A null face from Typeface::open means no scalable font, and then no handle is made.
    f->face = Typeface::open(r);
    if (!f->face) return nullptr;
    return addObject(std::move(f));
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA tm)
{
    auto lock = lockTable();
    Context* c = findContext(dc);
    Font* f = c ? findFont(c->font) : nullptr;
    // Also FALSE when the selected font has no face.
    if (!tm || !f || !f->face) return FALSE;
    const FontMetrics& m = f->face->metrics();
    std::memset(tm, 0, sizeof *tm);
    // tmHeight is the cell height, ascent plus descent, the same value GetTextExtentPoint32A gives
    // for cy.
    tm->tmHeight = m.ascent + m.descent;
    tm->tmAscent = m.ascent;
    tm->tmDescent = m.descent;
    tm->tmInternalLeading = m.internalLeading;
    tm->tmExternalLeading = m.externalLeading;
    tm->tmAveCharWidth = m.aveCharWidth;
    tm->tmMaxCharWidth = m.maxCharWidth;
    tm->tmWeight = m.weight;
    tm->tmOverhang = 0;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = m.italic ? 1 : 0;
    tm->tmUnderlined = m.underline ? 1 : 0;
    tm->tmStruckOut = m.strikeOut ? 1 : 0;
    // The pitch bit is inverted: it is set for a variable-pitch face. A variable-pitch TrueType
    // face sets the low bits to 0x07, with m.family OR'd in.
    tm->tmPitchAndFamily = static_cast<BYTE>((m.fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR |
                                             (m.trueType ? TMPF_TRUETYPE : 0) | m.family);
    // The same set is reported whatever was requested, since CreateFontA ignores the character
    // set.
    tm->tmCharSet = static_cast<BYTE>(RUSSIAN_CHARSET);
    return TRUE;
}
