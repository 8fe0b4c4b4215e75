// The two installed video compressors and the compression manager calls that reach them.
#include "platform/vfw/compressors.h"

#include "platform/vfw/codecs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace
{
namespace detail = platform::vfw::detail;

// One installed compressor: its handler code, the names ICINFO reports, the VIDCF flags it
// advertises, and whether its frames go through libjpeg (true) or are copied as they are (false).
struct Kind
{
    DWORD handler;
    const char16_t* name;
    const char16_t* description;
    const char16_t* driver;
    DWORD flags;
    bool jpeg;
};

// An entry's position in this array is the number ICInfo accepts for a handler below 256, so
// reordering the entries renumbers the compressors.
const Kind kKinds[] = {
    {comptypeDIB, u"DIB", u"Uncompressed frames", u"dib", 0, false},
    {mmioFOURCC('M', 'J', 'P', 'G'), u"MJPG", u"Motion JPEG", u"mjpeg", VIDCF_QUALITY, true},
};
// Quality on the 0 to 10000 scale of dwQuality; compress maps it to libjpeg's 1 to 100, here (8500
// + 50) / 100 = 85.
constexpr DWORD kDefaultJpegQuality = 8500;
constexpr DWORD kVersionICM = 0x0104;

// Lowers ASCII capitals in each of the four bytes of a FOURCC and passes every other byte through,
// so 'MJPG' and 'mjpg' compare equal while spaces and digits are kept.
DWORD lowerFourcc(DWORD code)
{
    DWORD out = 0;
    for (int i = 0; i < 4; ++i)
    {
        DWORD c = (code >> (8 * i)) & 0xFF;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        out |= c << (8 * i);
    }
    return out;
}

// A type of 0 matches any compressor; otherwise the type must be 'vidc' in some letter case. A
// handler below 256 is an index into kKinds, and anything else is a FOURCC compared without regard
// to case; null when nothing matches.
const Kind* findKind(DWORD type, DWORD handler)
{
    if (type != 0 && lowerFourcc(type) != ICTYPE_VIDEO) return nullptr;
    if (handler < 256) return handler < std::size(kKinds) ? &kKinds[handler] : nullptr;
    for (const Kind& k : kKinds)
        if (lowerFourcc(k.handler) == lowerFourcc(handler)) return &k;
    return nullptr;
}

// Zeroing info first keeps each string terminated: copy stops after n - 1 characters, so the last
// slot stays 0 even for a name that would fill the array.
void fillInfo(const Kind& k, ICINFO& info)
{
    info = ICINFO{};
    info.dwSize = sizeof(ICINFO);
    info.fccType = ICTYPE_VIDEO;
    info.fccHandler = k.handler;
    info.dwFlags = k.flags;
    info.dwVersion = 0x00010000;
    info.dwVersionICM = kVersionICM;
    auto copy = [](char16_t* to, size_t n, const char16_t* from) {
        for (size_t i = 0; i + 1 < n && from[i]; ++i) to[i] = from[i];
    };
    copy(info.szName, std::size(info.szName), k.name);
    copy(info.szDescription, std::size(info.szDescription), k.description);
    copy(info.szDriver, std::size(info.szDriver), k.driver);
}

// gLock guards gOpen, the set of handles returned by ICOpen and not yet closed; each call on a
// handle checks membership here before touching it.
std::mutex gLock;
std::set<const void*> gOpen;
} // namespace

// Per-handle state: the BEGIN messages fill the layouts and set compressing or decompressing, the
// END messages clear the flag, and ICM_COMPRESS and ICM_DECOMPRESS answer ICERR_ERROR until their
// BEGIN has succeeded.
struct HIC__
{
    const Kind* kind = nullptr;
    UINT mode = 0;
    bool compressing = false;
    bool decompressing = false;
    detail::FrameLayout raw;          // compression: the uncompressed input
    BITMAPINFOHEADER packed{};        // compression: the stored format
    detail::FrameLayout decodeIn;     // decompression: the stored frame's picture
    detail::FrameLayout decodeOut;    // decompression: the output
};

namespace
{
// Reads a message parameter as a header pointer; null for a zero parameter or a biSize below 40,
// while a larger biSize (an extended header) is accepted and only its first 40 bytes are read.
const BITMAPINFOHEADER* header(DWORD_PTR p)
{
    auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(p);
    return h && h->biSize >= sizeof(BITMAPINFOHEADER) ? h : nullptr;
}

// Compares sizes while ignoring orientation: a height of -480 matches a layout of height 480. A
// negative width never matches, because the layout's width is unsigned.
bool sameSize(const BITMAPINFOHEADER& a, const detail::FrameLayout& l)
{
    const int64_t h = a.biHeight < 0 ? -static_cast<int64_t>(a.biHeight) : a.biHeight;
    return a.biWidth == static_cast<int64_t>(l.width) && h == l.height;
}

// What the compressor stores for an uncompressed input.
BITMAPINFOHEADER packedFormat(const Kind& k, const detail::FrameLayout& in)
{
    // The uncompressed kind stores the frame in its own layout. Motion JPEG stores a 24-bit header
    // whose biSizeImage is only the raw RGB size clamped to 32 bits; compress writes each frame's
    // real byte count over it.
    if (!k.jpeg) return detail::headerFor(in);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = static_cast<LONG>(in.width);
    h.biHeight = static_cast<LONG>(in.height);
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = k.handler;
    h.biSizeImage = static_cast<DWORD>(std::min<uint64_t>(uint64_t{in.width} * in.height * 3, 0xFFFFFFFFu));
    return h;
}

// The compressed format a decompressor accepts, with its picture size.
bool packedLayout(const Kind& k, const BITMAPINFOHEADER& f, detail::FrameLayout& l)
{
    // For Motion JPEG only the compression code and the picture size are checked; the input's bit
    // count is not read, and the 24-bit layout made here only carries the width and height.
    if (!k.jpeg) return detail::uncompressedLayout(f, l);
    const int64_t h = f.biHeight < 0 ? -static_cast<int64_t>(f.biHeight) : f.biHeight;
    if (!detail::isMotionJpeg(f.biCompression) || !detail::frameSizeAllowed(f.biWidth, h)) return false;
    l = detail::makeLayout(static_cast<uint32_t>(f.biWidth), static_cast<uint32_t>(h), 24);
    return true;
}

// A bound on one compressed frame: the raw image size for DIB, and for JPEG 6 bytes per pixel plus
// 4096, e.g. 640 by 480 gives 1847296. compress refuses a JPEG that comes out larger.
uint64_t worstSize(const Kind& k, const detail::FrameLayout& in)
{
    if (!k.jpeg) return in.imageSize;
    return uint64_t{in.width} * in.height * 6 + 4096;
}

// With p2 zero only the input is checked. It must be uncompressed, and its worst size must fit in
// 31 bits, so ICM_COMPRESS_GET_SIZE returns it as a positive LRESULT and frame sizes fit a DWORD.
// A given output must match packedFormat in compression, width, height and bit count.
LRESULT compressQuery(HIC h, DWORD_PTR p1, DWORD_PTR p2, detail::FrameLayout& in)
{
    const BITMAPINFOHEADER* src = header(p1);
    if (!src || !detail::uncompressedLayout(*src, in) || worstSize(*h->kind, in) > 0x7FFFFFFF) return ICERR_BADFORMAT;
    if (p2 == 0) return ICERR_OK;
    const BITMAPINFOHEADER* dst = header(p2);
    if (!dst) return ICERR_BADFORMAT;
    const BITMAPINFOHEADER want = packedFormat(*h->kind, in);
    const bool same = dst->biCompression == want.biCompression && dst->biWidth == want.biWidth &&
                      dst->biHeight == want.biHeight && dst->biBitCount == want.biBitCount;
    return same ? ICERR_OK : ICERR_BADFORMAT;
}

// Fills packed from the compressed input and out from the requested output; with p2 zero the
// output defaults to 24 bits at the same size. A given output may differ in bit depth or
// orientation but not in size.
LRESULT decompressQuery(HIC h, DWORD_PTR p1, DWORD_PTR p2, detail::FrameLayout& packed, detail::FrameLayout& out)
{
    const BITMAPINFOHEADER* src = header(p1);
    if (!src || !packedLayout(*h->kind, *src, packed)) return ICERR_BADFORMAT;
    if (p2 == 0)
    {
        out = detail::makeLayout(packed.width, packed.height, 24);
        return ICERR_OK;
    }
    const BITMAPINFOHEADER* dst = header(p2);
    if (!dst || !detail::uncompressedLayout(*dst, out) || !sameSize(*dst, packed)) return ICERR_BADFORMAT;
    return ICERR_OK;
}

// Needs a prior ICM_COMPRESS_BEGIN, whose saved layout and format are used in place of lpbiInput.
// The DIB kind copies raw.imageSize bytes; the JPEG kind encodes first and then copies.
LRESULT compress(HIC h, ICCOMPRESS* c, DWORD_PTR size)
{
    if (!h->compressing) return ICERR_ERROR;
    if (!c || size < sizeof(ICCOMPRESS) || !c->lpInput || !c->lpOutput || !c->lpbiOutput) return ICERR_BADPARAM;
    const auto* in = static_cast<const uint8_t*>(c->lpInput);
    auto* out = static_cast<uint8_t*>(c->lpOutput);
    DWORD bytes = 0;
    if (!h->kind->jpeg)
    {
        std::memcpy(out, in, h->raw.imageSize);
        bytes = static_cast<DWORD>(h->raw.imageSize);
    }
    else
    {
        // Example: dwQuality 7500 gives (7500 + 50) / 100 = 75; 0 gives 0, which the clamp raises
        // to 1; values above 10000 are first cut to 10000, which gives 100.
        const DWORD q = c->dwQuality == ICQUALITY_DEFAULT ? kDefaultJpegQuality : std::min<DWORD>(c->dwQuality, 10000);
        const int quality = std::clamp(static_cast<int>((q + 50) / 100), 1, 100);
        std::vector<uint8_t> jpeg;
        if (!detail::encodeJpeg(in, h->raw, quality, jpeg)) return ICERR_INTERNAL;
        if (jpeg.size() > worstSize(*h->kind, h->raw)) return ICERR_MEMORY;
        std::memcpy(out, jpeg.data(), jpeg.size());
        bytes = static_cast<DWORD>(jpeg.size());
    }
    *c->lpbiOutput = h->packed;
    // The saved format has just been copied whole; this gives the caller's header the byte count
    // of this frame.
    c->lpbiOutput->biSizeImage = bytes;
    if (c->lpckid) *c->lpckid = h->kind->jpeg ? 0x6364u /* "dc" */ : 0x6264u /* "db" */;
    // Each frame is coded on its own and lpPrev is never read, so every frame is marked a key
    // frame.
    if (c->lpdwFlags) *c->lpdwFlags = AVIIF_KEYFRAME;
    return ICERR_OK;
}

// Uses the layouts saved by ICM_DECOMPRESS_BEGIN; of the headers passed in, only
// lpbiInput->biSizeImage is read, as the compressed byte count.
LRESULT decompress(HIC h, ICDECOMPRESS* d, DWORD_PTR size, const detail::FrameLayout& packed,
                   const detail::FrameLayout& out)
{
    if (!d || size < sizeof(ICDECOMPRESS) || !d->lpbiInput || !d->lpInput || !d->lpOutput) return ICERR_BADPARAM;
    const auto* in = static_cast<const uint8_t*>(d->lpInput);
    const uint64_t bytes = d->lpbiInput->biSizeImage;
    if (!h->kind->jpeg)
    {
        // An uncompressed input shorter than its layout is refused before convertFrame reads it.
        if (bytes < packed.imageSize) return ICERR_BADSIZE;
        detail::convertFrame(in, packed, static_cast<uint8_t*>(d->lpOutput), out);
        return ICERR_OK;
    }
    // The JPEG is decoded straight into the output layout, which BEGIN has checked has the
    // picture's size; decodeJpeg fails for a picture of any other size.
    return detail::decodeJpeg(in, bytes, out, static_cast<uint8_t*>(d->lpOutput)) ? ICERR_OK : ICERR_BADFORMAT;
}

// Membership in gOpen is what makes a handle valid; a pointer that was closed or never opened
// gives false.
bool isOpen(HIC h)
{
    std::lock_guard lock(gLock);
    return gOpen.count(h) != 0;
}
} // namespace

BOOL ICInfo(DWORD type, DWORD handler, ICINFO* info)
{
    const Kind* k = findKind(type, handler);
    if (!k || !info) return FALSE;
    fillInfo(*k, *info);
    return TRUE;
}

HIC ICOpen(DWORD type, DWORD handler, UINT mode)
{
    // A handler below 256 is refused here, although findKind would take it as an index, so handles
    // open only by FOURCC code. Modes 1 to 5 pass; ICMODE_DRAW (8) and any other mode give null.
    const Kind* k = handler < 256 ? nullptr : findKind(type, handler);
    if (!k || mode < ICMODE_COMPRESS || mode > ICMODE_FASTCOMPRESS) return nullptr;
    auto* h = new HIC__;
    h->kind = k;
    h->mode = mode;
    // The handle is registered only after it is fully set up, so no other thread finds a
    // half-filled one in gOpen.
    std::lock_guard lock(gLock);
    gOpen.insert(h);
    return h;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size)
{
    // Returns the count of bytes copied, e.g. a size of 24 copies only the six leading DWORDs; 0
    // for a handle that is not open or a null info.
    if (!isOpen(hic) || !info) return 0;
    ICINFO full;
    fillInfo(*hic->kind, full);
    const DWORD n = std::min<DWORD>(size, sizeof full);
    std::memcpy(info, &full, n);
    return n;
}

LRESULT ICSendMessage(HIC h, UINT message, DWORD_PTR p1, DWORD_PTR p2)
{
    if (!isOpen(h)) return ICERR_BADHANDLE;
    switch (message)
    {
    case ICM_GETINFO:
        return ICGetInfo(h, reinterpret_cast<ICINFO*>(p1), static_cast<DWORD>(p2));
    case ICM_GETDEFAULTQUALITY:
        // Only kinds flagged VIDCF_QUALITY answer, which leaves the DIB kind with
        // ICERR_UNSUPPORTED.
        if (!(h->kind->flags & VIDCF_QUALITY)) return ICERR_UNSUPPORTED;
        if (!p1) return ICERR_BADPARAM;
        *reinterpret_cast<DWORD*>(p1) = kDefaultJpegQuality;
        return ICERR_OK;
    case ICM_COMPRESS_QUERY:
    {
        detail::FrameLayout in;
        return compressQuery(h, p1, p2, in);
    }
    case ICM_COMPRESS_GET_FORMAT:
    {
        // A zero p2 asks how large the format is, here always one 40-byte header.
        if (p2 == 0) return sizeof(BITMAPINFOHEADER);
        detail::FrameLayout in;
        if (compressQuery(h, p1, 0, in) != ICERR_OK) return ICERR_BADFORMAT;
        *reinterpret_cast<BITMAPINFOHEADER*>(p2) = packedFormat(*h->kind, in);
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
    {
        detail::FrameLayout in;
        // Gives 0 rather than an error code for a format it cannot compress, since the result is
        // read as a byte count.
        if (compressQuery(h, p1, 0, in) != ICERR_OK) return 0;
        return static_cast<LRESULT>(worstSize(*h->kind, in));
    }
    case ICM_COMPRESS_BEGIN:
    {
        detail::FrameLayout in;
        const LRESULT r = compressQuery(h, p1, p2, in);
        if (r != ICERR_OK) return r;
        // The checked layout and its matching stored format are kept, so each ICM_COMPRESS reuses
        // them without parsing headers again.
        h->raw = in;
        h->packed = packedFormat(*h->kind, in);
        h->compressing = true;
        return ICERR_OK;
    }
    case ICM_COMPRESS:
        return compress(h, reinterpret_cast<ICCOMPRESS*>(p1), p2);
    // Clearing the flag makes later ICM_COMPRESS calls fail with ICERR_ERROR until another BEGIN.
    case ICM_COMPRESS_END:
        h->compressing = false;
        return ICERR_OK;
    case ICM_DECOMPRESS_QUERY:
    {
        detail::FrameLayout packed, out;
        return decompressQuery(h, p1, p2, packed, out);
    }
    case ICM_DECOMPRESS_GET_FORMAT:
    {
        if (p2 == 0) return sizeof(BITMAPINFOHEADER);
        detail::FrameLayout packed, out;
        // The format reported is the default 24-bit output that decompressQuery picks when no
        // output is given.
        if (decompressQuery(h, p1, 0, packed, out) != ICERR_OK) return ICERR_BADFORMAT;
        *reinterpret_cast<BITMAPINFOHEADER*>(p2) = detail::headerFor(out);
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_BEGIN:
    {
        detail::FrameLayout packed, out;
        const LRESULT r = decompressQuery(h, p1, p2, packed, out);
        if (r != ICERR_OK) return r;
        // Both layouts are saved so that every ICM_DECOMPRESS uses the sizes and depths agreed
        // here.
        h->decodeIn = packed;
        h->decodeOut = out;
        h->decompressing = true;
        return ICERR_OK;
    }
    case ICM_DECOMPRESS:
    {
        if (!h->decompressing) return ICERR_ERROR;
        return decompress(h, reinterpret_cast<ICDECOMPRESS*>(p1), p2, h->decodeIn, h->decodeOut);
    }
    case ICM_DECOMPRESS_END:
        h->decompressing = false;
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

// The set entry is removed under the lock and the object deleted after the lock is released; a
// second close finds no entry and returns ICERR_BADHANDLE without deleting again.
LRESULT ICClose(HIC hic)
{
    {
        std::lock_guard lock(gLock);
        if (!gOpen.erase(hic)) return ICERR_BADHANDLE;
    }
    delete hic;
    return ICERR_OK;
}
