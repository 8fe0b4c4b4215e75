// BMP, TGA, DDS and JPEG decoders; every size and offset is checked against the data.
#include "platform/d3dx/image.h"

#include "platform/d3d8/formats.h"

#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace platform::d3dx
{
namespace
{
constexpr UINT maxDimension = 16384;
// Decoded images are converted pixel by pixel into colours of 16 bytes: 2^26 pixels is 1 GB there.
constexpr uint64_t maxPixels = uint64_t{1} << 26;

// Checked before anything of the image's size is allocated.
bool sizeAllowed(uint64_t w, uint64_t h)
{
    // Both sides must be non-zero and at most 16384, and the area at most 2^26. So 16384 x 4096
    // passes (exactly 2^26) but 16384 x 16384 fails. The arguments are 64-bit, so the product
    // cannot overflow.
    return w > 0 && h > 0 && w <= maxDimension && h <= maxDimension && w * h <= maxPixels;
}

uint32_t u32(const std::string& d, size_t at)
{
    uint32_t v = 0;
    // Little-endian read with no bounds check: callers must already have checked that at + 4 <=
    // d.size().
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(d[at + i])) << (8 * i);
    return v;
}
uint16_t u16(const std::string& d, size_t at)
{
    // Little-endian 16-bit read, unchecked like u32: callers must have checked at + 2 <= d.size().
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}

ImageSurface makeSurface(D3DFORMAT format, UINT w, UINT h)
{
    ImageSurface s;
    s.width = w;
    s.height = h;
    // Pitch and row count come from the format helpers, and the buffer is zero-filled at pitch
    // times rows bytes.
    s.pitch = static_cast<UINT>(d3d8::surfacePitch(format, w));
    s.bytes.assign(static_cast<size_t>(s.pitch) * d3d8::surfaceRows(format, h), 0);
    return s;
}

bool fail(std::string& reason, const char* text)
{
    // Stores the reason and returns false, so decoders can end with a single return statement.
    reason = text;
    return false;
}

// BMP ----------------------------------------------------------------------------------------

bool decodeBmp(const std::string& d, Image& img, std::string& reason)
{
    // 26 bytes cover the file header's offsets 10 and 14 and the 12-byte core header up to offset
    // 25.
    if (d.size() < 26) return fail(reason, "truncated header");
    const uint32_t offBits = u32(d, 10);
    const uint32_t headerSize = u32(d, 14);
    // 12 is the core header with 16-bit fields. Headers of 40 bytes or more share the field
    // offsets read below.
    if (headerSize != 12 && headerSize < 40) return fail(reason, "unknown header");
    // For a 40-byte header this guarantees 54 bytes, which covers colorsUsed at offset 46.
    if (d.size() < 14 + static_cast<size_t>(headerSize)) return fail(reason, "truncated header");
    int64_t width, height;
    uint32_t bpp, compression = 0, colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (headerSize == 12)
    {
        width = u16(d, 18);
        // Height is signed; a negative value means rows are stored top row first.
        height = static_cast<int16_t>(u16(d, 20));
        bpp = u16(d, 24);
    }
    else
    {
        width = static_cast<int32_t>(u32(d, 18));
        // Held in int64_t, so negating the most negative 32-bit height below cannot overflow.
        height = static_cast<int32_t>(u32(d, 22));
        bpp = u16(d, 28);
        compression = u32(d, 30);
        colorsUsed = u32(d, 46);
        if (compression == 3)
        {
            // The masks follow a 40-byte header, or sit inside a larger one.
            if (d.size() < 14 + 40 + 12) return fail(reason, "truncated masks");
            for (int i = 0; i < 3; ++i) masks[i] = u32(d, 54 + 4 * i);
            // Offset 66 is only read when the header is at least 56 bytes, which the header check
            // above already guaranteed (14 + 56 = 70).
            if (headerSize >= 56) masks[3] = u32(d, 54 + 12);
        }
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || !sizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height)))
        return fail(reason, "bad size");
    if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32)))
        return fail(reason, "compressed bitmaps are not supported");
    const UINT w = static_cast<UINT>(width), h = static_cast<UINT>(height);
    // Rows are padded to 4 bytes. For w = 3 at 24 bits, (72 + 31) / 32 * 4 = 12 bytes: 9 of pixels
    // and 3 of padding.
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    // offBits is checked against the size first, so the subtraction cannot wrap.
    if (offBits > d.size() || stride * h > d.size() - offBits) return fail(reason, "truncated pixels");

    img.fileFormat = D3DXIFF_BMP;
    switch (bpp)
    {
    case 1:
    case 4:
    case 8:
    {
        img.format = D3DFMT_P8;
        // Core-header palette entries are 3 bytes (blue, green, red); info-header entries add a
        // fourth, unused byte.
        const size_t entrySize = headerSize == 12 ? 3 : 4;
        // colorsUsed of 0 means the full 2^bpp entries: 16 for 4-bit.
        const size_t entries = colorsUsed ? colorsUsed : (1u << bpp);
        if (entries > 256) return fail(reason, "bad palette");
        const size_t paletteAt = 14 + headerSize + (compression == 3 ? 12 : 0);
        if (paletteAt + entries * entrySize > d.size()) return fail(reason, "truncated palette");
        // Padded to 256 opaque black entries, so any index byte in the pixels has an entry even
        // when the file lists fewer.
        img.palette.assign(256, PALETTEENTRY{0, 0, 0, 0xFF});
        for (size_t i = 0; i < entries; ++i)
        {
            const size_t at = paletteAt + i * entrySize;
            // Entries are stored blue, green, red and are reordered to red, green, blue with full
            // alpha.
            img.palette[i] = {static_cast<BYTE>(d[at + 2]), static_cast<BYTE>(d[at + 1]), static_cast<BYTE>(d[at]), 0xFF};
        }
        break;
    }
    case 16:
        // The 5-6-5 mask set selects R5G6B5 and an alpha mask of 0x8000 selects A1R5G5B5. Any
        // other 16-bit layout, including uncompressed, is read as X1R5G5B5.
        if (compression == 3 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
            img.format = D3DFMT_R5G6B5;
        else if (compression == 3 && masks[3] == 0x8000)
            img.format = D3DFMT_A1R5G5B5;
        else
            img.format = D3DFMT_X1R5G5B5;
        break;
    case 24: img.format = D3DFMT_R8G8B8; break;
    case 32: img.format = compression == 3 && masks[3] == 0xFF000000u ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8; break;
    default: return fail(reason, "unsupported bit count");
    }
    ImageSurface s = makeSurface(img.format, w, h);
    for (UINT y = 0; y < h; ++y)
    {
        // A bottom-up file stores the last image row first, so output row y reads file row h - 1 -
        // y.
        const BYTE* row = reinterpret_cast<const BYTE*>(d.data()) + offBits + stride * (topDown ? y : h - 1 - y);
        BYTE* out = s.bytes.data() + static_cast<size_t>(y) * s.pitch;
        if (bpp < 8)
        {
            for (UINT x = 0; x < w; ++x)
            {
                const size_t bit = static_cast<size_t>(x) * bpp;
                // Sub-byte pixels are packed from the most significant bit. With bpp 4 and x = 3,
                // bit = 12, so byte 1 is shifted right by 8 - 4 - 4 = 0 and masked to its low
                // nibble.
                out[x] = static_cast<BYTE>((row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1));
            }
        }
        else
            std::memcpy(out, row, static_cast<size_t>(w) * bpp / 8);
    }
    img.surfaces.push_back(std::move(s));
    return true;
}

// TGA ----------------------------------------------------------------------------------------

bool decodeTga(const std::string& d, Image& img, std::string& reason)
{
    // 18 bytes is the fixed header; every field read below lies inside it.
    if (d.size() < 18) return fail(reason, "truncated header");
    const BYTE idLength = static_cast<BYTE>(d[0]);
    const BYTE mapType = static_cast<BYTE>(d[1]);
    const BYTE type = static_cast<BYTE>(d[2]);
    const UINT mapFirst = u16(d, 3), mapLength = u16(d, 5);
    const BYTE mapBits = static_cast<BYTE>(d[7]);
    const UINT w = u16(d, 12), h = u16(d, 14);
    const BYTE bits = static_cast<BYTE>(d[16]);
    const BYTE descriptor = static_cast<BYTE>(d[17]);
    // The low four descriptor bits count alpha bits; any non-zero count selects a format with
    // alpha.
    const UINT alphaBits = descriptor & 0xF;
    const bool rle = type >= 9;
    // Types 9 to 11 are the run-length forms of 1 to 3, so 8 is subtracted to get the base type.
    const BYTE base = rle ? static_cast<BYTE>(type - 8) : type;
    if (base < 1 || base > 3) return fail(reason, "unsupported image type");
    if (!sizeAllowed(w, h)) return fail(reason, "bad size");
    size_t at = 18 + static_cast<size_t>(idLength);

    img.fileFormat = D3DXIFF_TGA;
    // Rounds up to whole bytes: 15 bits becomes 2 bytes.
    UINT pixelBytes = (bits + 7) / 8;
    if (base == 1)
    {
        if (mapType != 1 || bits != 8 || (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))
            return fail(reason, "unsupported colour map");
        // The map must fit the 256-entry palette: first 0 with length 256 passes, first 1 with
        // length 256 fails.
        if (mapFirst + mapLength > 256) return fail(reason, "bad colour map");
        const UINT entryBytes = (mapBits + 7) / 8;
        if (at + static_cast<size_t>(mapLength) * entryBytes > d.size()) return fail(reason, "truncated colour map");
        img.format = D3DFMT_P8;
        img.palette.assign(256, PALETTEENTRY{0, 0, 0, 0xFF});
        for (UINT i = 0; i < mapLength; ++i)
        {
            const BYTE* e = reinterpret_cast<const BYTE*>(d.data()) + at + static_cast<size_t>(i) * entryBytes;
            PALETTEENTRY& p = img.palette[mapFirst + i];
            if (entryBytes == 2)
            {
                WORD v = static_cast<WORD>(e[0] | (e[1] << 8));
                // 16-bit entries pack 5 bits each with red highest. Each value is scaled by 255 /
                // 31, so 31 gives 255 and 16 gives 131.
                p = {static_cast<BYTE>(((v >> 10) & 31) * 255 / 31), static_cast<BYTE>(((v >> 5) & 31) * 255 / 31),
                     static_cast<BYTE>((v & 31) * 255 / 31), 0xFF};
            }
            else
                p = {e[2], e[1], e[0], static_cast<BYTE>(entryBytes == 4 ? e[3] : 0xFF)};
        }
        at += static_cast<size_t>(mapLength) * entryBytes;
    }
    else
    {
        // A true-colour or grey image may still carry a colour map; it is skipped.
        if (mapType == 1) at += static_cast<size_t>(mapLength) * ((mapBits + 7) / 8);
        if (base == 2)
        {
            switch (bits)
            {
            case 15:
            case 16: img.format = alphaBits ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5; break;
            case 24: img.format = D3DFMT_R8G8B8; break;
            case 32: img.format = alphaBits ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8; break;
            default: return fail(reason, "unsupported bit count");
            }
        }
        else
        {
            if (bits == 8)
                img.format = D3DFMT_L8;
            else if (bits == 16)
                img.format = D3DFMT_A8L8;
            else
                return fail(reason, "unsupported bit count");
        }
    }
    // at has not been bounded since the ID field and map skip, and the subtraction below needs at
    // <= d.size().
    if (at > d.size()) return fail(reason, "truncated");

    // Unpack the pixels in file order, then place the rows by the origin bits. A packet holds at
    // most 128 pixels, which bounds what the remaining bytes can describe.
    const size_t count = static_cast<size_t>(w) * h;
    const size_t remaining = d.size() - at;
    // Each run-length packet costs at least its header byte and yields at most 128 pixels.
    // Refusing any pixel count beyond that bound stops a small file from forcing a large
    // allocation.
    if ((!rle && count * pixelBytes > remaining) || (rle && count > remaining * 128))
        return fail(reason, "truncated pixels");
    std::vector<BYTE> pixels(count * pixelBytes);
    if (!rle)
    {
        if (pixels.size() > d.size() - at) return fail(reason, "truncated pixels");
        std::memcpy(pixels.data(), d.data() + at, pixels.size());
    }
    else
    {
        size_t done = 0;
        while (done < count)
        {
            if (at >= d.size()) return fail(reason, "truncated packet");
            const BYTE header = static_cast<BYTE>(d[at++]);
            // The low seven bits plus one give 1 to 128 pixels. The count is clamped to the pixels
            // still missing, so a final packet cannot write past the buffer.
            const size_t n = std::min<size_t>((header & 0x7F) + 1u, count - done);
            // High bit set: one pixel value follows and is repeated n times. Otherwise n literal
            // pixels follow.
            if (header & 0x80)
            {
                if (pixelBytes > d.size() - at) return fail(reason, "truncated packet");
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(&pixels[(done + i) * pixelBytes], d.data() + at, pixelBytes);
                at += pixelBytes;
            }
            else
            {
                if (n * pixelBytes > d.size() - at) return fail(reason, "truncated packet");
                std::memcpy(&pixels[done * pixelBytes], d.data() + at, n * pixelBytes);
                at += n * pixelBytes;
            }
            done += n;
        }
    }
    // Bit 5 marks rows stored top first and bit 4 columns stored right to left. Without them the
    // origin is bottom left, so rows are flipped.
    const bool topDown = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    ImageSurface s = makeSurface(img.format, w, h);
    for (UINT y = 0; y < h; ++y)
    {
        const UINT srcRow = topDown ? y : h - 1 - y;
        for (UINT x = 0; x < w; ++x)
        {
            const UINT srcX = rightToLeft ? w - 1 - x : x;
            const BYTE* p = &pixels[(static_cast<size_t>(srcRow) * w + srcX) * pixelBytes];
            // Each pixel keeps its stored byte order; the format chosen above matches that order.
            BYTE* out = s.bytes.data() + static_cast<size_t>(y) * s.pitch + static_cast<size_t>(x) * pixelBytes;
            std::memcpy(out, p, pixelBytes);
            // 16-bit grey is stored grey then alpha, the byte order of A8L8.
        }
    }
    img.surfaces.push_back(std::move(s));
    return true;
}

// DDS ----------------------------------------------------------------------------------------

constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_ALPHA = 0x2;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDPF_LUMINANCE = 0x20000;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;

D3DFORMAT ddsFormat(const std::string& d)
{
    // Offsets count from the end of the 4-byte magic and fall within the 128 bytes decodeDds has
    // already checked.
    const uint32_t flags = u32(d, 4 + 76), fourCC = u32(d, 4 + 80), bits = u32(d, 4 + 84);
    const uint32_t r = u32(d, 4 + 88), g = u32(d, 4 + 92), b = u32(d, 4 + 96), a = u32(d, 4 + 100);
    if (flags & DDPF_FOURCC)
    {
        // A FourCC format is recognised only when the file's code equals one of these format
        // values.
        for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
            if (fourCC == f) return f;
        return D3DFMT_UNKNOWN;
    }
    const bool alpha = flags & DDPF_ALPHAPIXELS;
    // RGB layouts are matched on exact bit count and masks; any other layout is unknown and
    // refused.
    if (flags & DDPF_RGB)
    {
        if (bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
            return alpha && a == 0xFF000000u ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        if (bits == 24 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return D3DFMT_R8G8B8;
        if (bits == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F) return D3DFMT_R5G6B5;
        if (bits == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F)
            return alpha && a == 0x8000 ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
        if (bits == 16 && r == 0xF00 && g == 0xF0 && b == 0xF)
            return alpha && a == 0xF000 ? D3DFMT_A4R4G4B4 : D3DFMT_X4R4G4B4;
        if (bits == 8 && r == 0xE0 && g == 0x1C && b == 0x3) return D3DFMT_R3G3B2;
        return D3DFMT_UNKNOWN;
    }
    if (flags & DDPF_LUMINANCE)
    {
        if (bits == 8) return D3DFMT_L8;
        if (bits == 16 && alpha) return D3DFMT_A8L8;
        return D3DFMT_UNKNOWN;
    }
    if ((flags & DDPF_ALPHA) && bits == 8) return D3DFMT_A8;
    return D3DFMT_UNKNOWN;
}

bool decodeDds(const std::string& d, Image& img, std::string& reason)
{
    // 128 bytes is the 4-byte magic plus the header, whose size field must read 124.
    if (d.size() < 128 || u32(d, 4) != 124) return fail(reason, "truncated header");
    const uint32_t flags = u32(d, 8);
    // Height is stored before width.
    const UINT h = u32(d, 12), w = u32(d, 16);
    const uint32_t caps2 = u32(d, 4 + 108);
    if (!sizeAllowed(w, h)) return fail(reason, "bad size");
    if (caps2 & DDSCAPS2_VOLUME) return fail(reason, "volume textures are not supported");
    img.fileFormat = D3DXIFF_DDS;
    img.format = ddsFormat(d);
    if (img.format == D3DFMT_UNKNOWN) return fail(reason, "unsupported pixel format");
    // The mip count is honoured only with its flag set, and a stored 0 counts as 1.
    UINT levels = (flags & DDSD_MIPMAPCOUNT) ? std::max(1u, u32(d, 28)) : 1;
    UINT maxLevels = 1;
    // Counts halvings down to 1: 256 x 64 gives 9 levels (256, 128, ..., 1).
    for (UINT x = std::max(w, h); x > 1; x /= 2) ++maxLevels;
    if (levels > maxLevels) return fail(reason, "too many mip levels");
    img.levels = levels;
    if (caps2 & DDSCAPS2_CUBEMAP)
    {
        if ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES) return fail(reason, "partial cube map");
        if (w != h) return fail(reason, "cube faces are not square");
        img.faces = 6;
    }
    // Surfaces are pushed face by face, with every level of one face before the next face.
    const d3d8::FormatInfo f = d3d8::formatInfo(img.format);
    size_t at = 128;
    for (UINT face = 0; face < img.faces; ++face)
    {
        UINT lw = w, lh = h;
        for (UINT level = 0; level < levels; ++level)
        {
            // Rows are packed without padding in the file.
            const size_t rowBytes = f.compressed ? (lw + 3) / 4 * f.blockBytes : static_cast<size_t>(lw) * f.bitsPerPixel / 8;
            const size_t rows = d3d8::surfaceRows(img.format, lh);
            // Each step advances at only after this check, so at never passes d.size() and the
            // subtraction cannot wrap.
            if (rowBytes * rows > d.size() - at) return fail(reason, "truncated pixels");
            ImageSurface s = makeSurface(img.format, lw, lh);
            // Copied row by row because the surface pitch may exceed the packed row length.
            for (size_t y = 0; y < rows; ++y) std::memcpy(s.bytes.data() + y * s.pitch, d.data() + at + y * rowBytes, rowBytes);
            at += rowBytes * rows;
            img.surfaces.push_back(std::move(s));
            // Each level halves and is clamped to 1: 8 x 2 becomes 4 x 1, then 2 x 1.
            lw = std::max(1u, lw / 2);
            lh = std::max(1u, lh / 2);
        }
    }
    return true;
}

// JPEG ---------------------------------------------------------------------------------------

struct JpegError
{
    // Must stay the first member: jpegErrorExit casts the library's pointer to this manager back
    // to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    // Formats the library's message into the buffer, then jumps back to the setjmp in jpegDecode;
    // this function never returns to the library.
    auto* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

// Entropy data that ends before the picture does only warns, and the rest would be made up:
// refused there and then. The early end of the file alone (a missing end marker) is let pass.
void jpegWarning(j_common_ptr info, int level)
{
    // Messages of level 0 and above are trace output and are dropped, as are all warnings other
    // than this one.
    if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) jpegErrorExit(info);
}

// Kept free of objects with destructors: the error exit jumps back into it.
bool jpegDecode(const std::string& d, ImageSurface& s, D3DFORMAT& format, char* message)
{
    jpeg_decompress_struct info;
    JpegError error;
    // jpeg_std_error fills in the defaults, which are then replaced so that fatal errors jump back
    // here instead of ending the process.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegWarning;
    error.message[0] = 0;
    // setjmp returns 0 on the first pass and non-zero when jpegErrorExit jumps back. The
    // decompressor is then destroyed and the message copied out.
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", error.message);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(d.data()), static_cast<unsigned long>(d.size()));
    // A damaged or missing header ends in the error exit, not in a return value.
    jpeg_read_header(&info, TRUE);
    // The decoder's buffers follow the size in the header: check it first.
    if (!sizeAllowed(info.image_width, info.image_height))
    {
        jpeg_destroy_decompress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", "bad size");
        return false;
    }
    const bool grey = info.num_components == 1;
    // Any component count other than one is requested as RGB, and the library does the conversion.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    format = grey ? D3DFMT_L8 : D3DFMT_R8G8B8;
    s.width = info.output_width;
    s.height = info.output_height;
    s.pitch = static_cast<UINT>(d3d8::surfacePitch(format, s.width));
    s.bytes.assign(static_cast<size_t>(s.pitch) * s.height, 0);
    while (info.output_scanline < info.output_height)
    {
        BYTE* row = s.bytes.data() + static_cast<size_t>(info.output_scanline) * s.pitch;
        JSAMPROW rows[1] = {row};
        // Reads one scanline straight into its surface row; output_scanline advances with each
        // call, which ends the loop.
        jpeg_read_scanlines(&info, rows, 1);
        // R8G8B8 is stored blue first.
        if (!grey)
            for (UINT x = 0; x < s.width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool decodeJpeg(const std::string& d, Image& img, std::string& reason)
{
    img.fileFormat = D3DXIFF_JPG;
    ImageSurface s;
    // Starts empty, so the reason is empty when the library wrote no message.
    char message[JMSG_LENGTH_MAX] = {0};
    if (!jpegDecode(d, s, img.format, message)) return fail(reason, message);
    img.surfaces.push_back(std::move(s));
    return true;
}
} // namespace

bool decodeImage(const std::string& data, Image& image, std::string& reason)
{
    // Reset first, so nothing from an earlier image or a failed decode carries over.
    image = Image{};
    // Formats are tried by their leading bytes: DDS, then BMP, then JPEG's start marker, and TGA
    // last because it has none.
    if (data.size() >= 4 && data.compare(0, 4, "DDS ") == 0) return decodeDds(data, image, reason);
    if (data.size() >= 2 && data.compare(0, 2, "BM") == 0) return decodeBmp(data, image, reason);
    if (data.size() >= 3 && static_cast<BYTE>(data[0]) == 0xFF && static_cast<BYTE>(data[1]) == 0xD8)
        return decodeJpeg(data, image, reason);
    // TGA has no magic: take it when its header is plausible.
    if (data.size() >= 18)
    {
        const BYTE type = static_cast<BYTE>(data[2]);
        // These are exactly the types decodeTga accepts.
        if ((type >= 1 && type <= 3) || (type >= 9 && type <= 11)) return decodeTga(data, image, reason);
    }
    reason = "unknown file format";
    return false;
}
} // namespace platform::d3dx
