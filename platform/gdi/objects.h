// The GDI object table: contexts, bitmaps and fonts behind opaque handles, under one lock.
#pragma once

#include "platform/gdi/typeface.h"
#include "platform/gdi/types.h"

#include <memory>
#include <mutex>

namespace platform::gdi
{
enum class Kind
{
    Context,
    Bitmap,
    Font,
};

struct Object
{
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    const Kind kind;
    bool stock = false;
};

struct Bitmap : Object
{
    Bitmap() : Object(Kind::Bitmap) {}
    int width = 0;
    int height = 0;
    bool topDown = true;
    std::unique_ptr<uint32_t[]> pixels;
    HDC selectedInto = nullptr;  // stock bitmaps are never marked

    uint32_t* row(int y) { return pixels.get() + static_cast<size_t>(topDown ? y : height - 1 - y) * width; }
};

struct Font : Object
{
    Font() : Object(Kind::Font) {}
    std::unique_ptr<Typeface> face;  // null only for a stock font when no font is installed
    int selections = 0;
};

enum class Surface
{
    Memory,
    Window,
    Screen,
};

struct Context : Object
{
    Context() : Object(Kind::Context) {}
    Surface surface = Surface::Memory;
    HWND window = nullptr;
    HGDIOBJ bitmap = nullptr;  // memory contexts only
    HGDIOBJ font = nullptr;
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    UINT align = 0;
};

// The one lock of every GDI call.
std::unique_lock<std::mutex> lockTable();
// These need the lock held.
HGDIOBJ addObject(std::unique_ptr<Object> object);
Object* findObject(HGDIOBJ handle);
void removeObject(HGDIOBJ handle);

template <class T, Kind K>
T* findAs(HGDIOBJ handle)
{
    Object* o = findObject(handle);
    return o && o->kind == K ? static_cast<T*>(o) : nullptr;
}
inline Context* findContext(HDC h) { return findAs<Context, Kind::Context>(h); }
inline Bitmap* findBitmap(HGDIOBJ h) { return findAs<Bitmap, Kind::Bitmap>(h); }
inline Font* findFont(HGDIOBJ h) { return findAs<Font, Kind::Font>(h); }
} // namespace platform::gdi
