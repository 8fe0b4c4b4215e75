// Pixel formats: sizes, pitches and conversions.
#include "platform/d3d8/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3d8
{
FormatInfo formatInfo(D3DFORMAT format)
{
    FormatInfo f;
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_X8L8V8U8:
    case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16:
    case D3DFMT_W11V11U10:
    case D3DFMT_A2W10V10U10:
        f.bitsPerPixel = 32;
        break;
    case D3DFMT_R8G8B8:
        f.bitsPerPixel = 24;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8P8:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_L6V5U5:
    case D3DFMT_UYVY:
    case D3DFMT_YUY2:
        f.bitsPerPixel = 16;
        break;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
        f.bitsPerPixel = 8;
        break;
    case D3DFMT_DXT1:
        f.bitsPerPixel = 4;
        f.compressed = true;
        f.blockBytes = 8;
        break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        f.bitsPerPixel = 8;
        f.compressed = true;
        f.blockBytes = 16;
        break;
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D16:
        f.bitsPerPixel = 16;
        f.depth = true;
        break;
    case D3DFMT_D15S1:
        f.bitsPerPixel = 16;
        f.depth = true;
        f.stencilBits = 1;
        break;
    case D3DFMT_D32:
    case D3DFMT_D24X8:
        f.bitsPerPixel = 32;
        f.depth = true;
        break;
    case D3DFMT_D24S8:
        f.bitsPerPixel = 32;
        f.depth = true;
        f.stencilBits = 8;
        break;
    case D3DFMT_D24X4S4:
        f.bitsPerPixel = 32;
        f.depth = true;
        f.stencilBits = 4;
        break;
    default:
        break;
    }
    return f;
}

uint64_t surfacePitch(D3DFORMAT format, UINT width)
{
    FormatInfo f = formatInfo(format);
    // Each block covers four pixels across, so the width is rounded up to whole blocks: a DXT1
    // width of 10 gives (10 + 3) / 4 = 3 blocks of 8 bytes, 24 bytes. Block sizes of 8 and 16
    // already keep the pitch a multiple of four.
    if (f.compressed) return (uint64_t{width} + 3) / 4 * f.blockBytes;
    // Bits are rounded up to whole bytes, and the next line rounds that up to a multiple of four.
    // For example, R8G8B8 at width 3 gives 72 bits, 9 bytes and a pitch of 12. An unknown format
    // has 0 bits per pixel, so its pitch is 0.
    const uint64_t bytes = (uint64_t{width} * f.bitsPerPixel + 7) / 8;
    return (bytes + 3) & ~uint64_t{3};
}

UINT surfaceRows(D3DFORMAT format, UINT height)
{
    // Compressed surfaces lock one row per 4x4 block row, so a height of 10 gives (10 + 3) / 4 = 3
    // rows. Other formats lock one row per pixel row.
    return formatInfo(format).compressed ? static_cast<UINT>((uint64_t{height} + 3) / 4) : height;
}

uint64_t surfaceBytes(D3DFORMAT format, UINT width, UINT height)
{
    uint64_t bytes = 0;
    // The pitch can exceed 32 bits for wide surfaces, so the product can pass 64 bits. It then
    // saturates to UINT64_MAX instead of wrapping to a small size.
    if (__builtin_mul_overflow(surfacePitch(format, width), uint64_t{surfaceRows(format, height)}, &bytes))
        return UINT64_MAX;
    return bytes;
}

uint64_t addBytes(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    // Saturating at UINT64_MAX means a chain of addBytes calls stays at UINT64_MAX once any step
    // overflows.
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

UINT fvfVertexSize(DWORD fvf)
{
    // Set reserved bits or any bit in the top byte make the format invalid. Callers see 0 for it.
    if (fvf & (D3DFVF_RESERVED0 | D3DFVF_RESERVED2 | 0xFF000000u)) return 0;
    UINT size = 0;
    // Each blend-weight variant adds 4 bytes per weight to the 12-byte position. XYZB1 is 16 and
    // XYZB5 is 32. A position field matching no case is invalid.
    switch (fvf & D3DFVF_POSITION_MASK)
    {
    case 0: break;
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case D3DFVF_XYZB1: size = 16; break;
    case D3DFVF_XYZB2: size = 20; break;
    case D3DFVF_XYZB3: size = 24; break;
    case D3DFVF_XYZB4: size = 28; break;
    case D3DFVF_XYZB5: size = 32; break;
    default: return 0;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_PSIZE) size += 4;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    // Above 8 texture coordinate sets is invalid.
    UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8) return 0;
    for (UINT i = 0; i < texCount; ++i)
    {
        // Set i has its own 2-bit size field starting at bit 16. For example, XYZ plus DIFFUSE
        // plus one set whose field is D3DFVF_TEXTUREFORMAT2 gives 12 + 4 + 8 = 24 bytes.
        switch ((fvf >> (16 + 2 * i)) & 3)
        {
        case D3DFVF_TEXTUREFORMAT1: size += 4; break;
        case D3DFVF_TEXTUREFORMAT2: size += 8; break;
        case D3DFVF_TEXTUREFORMAT3: size += 12; break;
        case D3DFVF_TEXTUREFORMAT4: size += 16; break;
        }
    }
    return size;
}

// Converts a primitive count n into the vertices it consumes. Strips and fans share all but the
// first vertices, so 5 triangles in a strip use 7 vertices while a list uses 15.
UINT primitiveVertexCount(D3DPRIMITIVETYPE type, UINT n)
{
    switch (type)
    {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n + 2;
    default: return 0;
    }
}

Color colorFromD3DCOLOR(D3DCOLOR c)
{
    // D3DCOLOR packs alpha in the top byte, then red, green and blue. Each byte maps to 0..1 by
    // dividing by 255.
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, ((c >> 24) & 0xFF) / 255.0f};
}

namespace
{
// Clamps to 0..1, scales to the channel maximum and rounds half up. For example, 0.5 with maximum
// 255 gives floor(127.5 + 0.5) = 128, and 0.4 with maximum 1 gives 0.
DWORD quantize(float v, DWORD maxValue)
{
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<DWORD>(std::floor(v * static_cast<float>(maxValue) + 0.5f));
}
float expand(DWORD v, DWORD maxValue)
{
    // Callers pass a maximum of at least 1. readPixel only expands channels that have bits.
    return static_cast<float>(v) / static_cast<float>(maxValue);
}
// Assembles up to four bytes little-endian, byte 0 lowest. store writes them back in the same
// order.
DWORD load(const BYTE* p, UINT bytes)
{
    DWORD v = 0;
    for (UINT i = 0; i < bytes; ++i) v |= static_cast<DWORD>(p[i]) << (8 * i);
    return v;
}
void store(BYTE* p, UINT bytes, DWORD v)
{
    for (UINT i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
// Channel layout of a packed format: shift and bit count of r, g, b, a (0 bits: absent).
struct Layout
{
    // Shift and width pairs for red, green, blue and alpha, in that order. A width of 0 marks a
    // channel the format lacks.
    UINT rs, rb, gs, gb, bs, bb, as, ab;
    // Bytes one pixel occupies. load and store read and write exactly this many.
    UINT bytes;
};
// Only packed RGB and alpha formats have a layout. Luminance, palette, compressed and depth
// formats return false, and callers handle them separately.
bool layoutOf(D3DFORMAT f, Layout& l)
{
    switch (f)
    {
    case D3DFMT_A8R8G8B8: l = {16, 8, 8, 8, 0, 8, 24, 8, 4}; return true;
    case D3DFMT_X8R8G8B8: l = {16, 8, 8, 8, 0, 8, 0, 0, 4}; return true;
    case D3DFMT_R8G8B8: l = {16, 8, 8, 8, 0, 8, 0, 0, 3}; return true;
    case D3DFMT_R5G6B5: l = {11, 5, 5, 6, 0, 5, 0, 0, 2}; return true;
    case D3DFMT_X1R5G5B5: l = {10, 5, 5, 5, 0, 5, 0, 0, 2}; return true;
    case D3DFMT_A1R5G5B5: l = {10, 5, 5, 5, 0, 5, 15, 1, 2}; return true;
    case D3DFMT_A4R4G4B4: l = {8, 4, 4, 4, 0, 4, 12, 4, 2}; return true;
    case D3DFMT_X4R4G4B4: l = {8, 4, 4, 4, 0, 4, 0, 0, 2}; return true;
    case D3DFMT_R3G3B2: l = {5, 3, 2, 3, 0, 2, 0, 0, 1}; return true;
    case D3DFMT_A8R3G3B2: l = {5, 3, 2, 3, 0, 2, 8, 8, 2}; return true;
    case D3DFMT_A8: l = {0, 0, 0, 0, 0, 0, 0, 8, 1}; return true;
    // Red sits in the low bits here, unlike the ARGB formats.
    case D3DFMT_A2B10G10R10: l = {0, 10, 10, 10, 20, 10, 30, 2, 4}; return true;
    // Blue has no bits, so G16R16 reads back with blue 0.
    case D3DFMT_G16R16: l = {0, 16, 16, 16, 0, 0, 0, 0, 4}; return true;
    default: return false;
    }
}
} // namespace

D3DCOLOR colorToD3DCOLOR(const Color& c)
{
    // D3DCOLOR_ARGB takes alpha first, so the channels are reordered from the r, g, b, a of Color.
    return D3DCOLOR_ARGB(quantize(c.a, 255), quantize(c.r, 255), quantize(c.g, 255), quantize(c.b, 255));
}

bool isConvertibleFormat(D3DFORMAT format)
{
    Layout l;
    // Covers every format with a layout plus the luminance and palette formats that readPixel
    // switches on.
    return layoutOf(format, l) || format == D3DFMT_L8 || format == D3DFMT_A8L8 || format == D3DFMT_A4L4 ||
           format == D3DFMT_P8 || format == D3DFMT_A8P8;
}

// p must point at the whole pixel, which is l.bytes for packed formats and one or two bytes for
// the others.
Color readPixel(D3DFORMAT format, const BYTE* p, const PALETTEENTRY* palette)
{
    Layout l;
    if (layoutOf(format, l))
    {
        DWORD v = load(p, l.bytes);
        auto ch = [&](UINT s, UINT b, float absent) {
            // The mask keeps the channel's b bits, and expand scales by the same maximum. For
            // example, R5G6B5 0xF800 gives red 31/31 = 1, green and blue 0, and alpha 1 because it
            // is absent.
            return b ? expand((v >> s) & ((1u << b) - 1), (1u << b) - 1) : absent;
        };
        // A8 has no colour: it reads as black with its alpha.
        return {ch(l.rs, l.rb, 0.0f), ch(l.gs, l.gb, 0.0f), ch(l.bs, l.bb, 0.0f), ch(l.as, l.ab, 1.0f)};
    }
    // The index is a whole byte, so a non-null palette needs an entry for every index the pixels
    // use, up to 256.
    auto paletteColor = [&](BYTE index, float alpha) {
        if (!palette) return Color{0, 0, 0, alpha};
        const PALETTEENTRY& e = palette[index];
        return Color{e.peRed / 255.0f, e.peGreen / 255.0f, e.peBlue / 255.0f, alpha};
    };
    switch (format)
    {
    case D3DFMT_L8: return {p[0] / 255.0f, p[0] / 255.0f, p[0] / 255.0f, 1.0f};
    case D3DFMT_A8L8: return {p[0] / 255.0f, p[0] / 255.0f, p[0] / 255.0f, p[1] / 255.0f};
    case D3DFMT_A4L4:
    {
        float l4 = (p[0] & 0xF) / 15.0f;
        return {l4, l4, l4, (p[0] >> 4) / 15.0f};
    }
    // P8 takes alpha from the entry's peFlags byte. Without a palette it is opaque.
    case D3DFMT_P8: return paletteColor(p[0], palette ? palette[p[0]].peFlags / 255.0f : 1.0f);
    case D3DFMT_A8P8: return paletteColor(p[0], p[1] / 255.0f);
    // A default Color is opaque black.
    default: return {};
    }
}

void writePixel(D3DFORMAT format, BYTE* p, const Color& c)
{
    Layout l;
    if (layoutOf(format, l))
    {
        DWORD v = 0;
        // Channels the format lacks are skipped, so their input values are simply dropped. For
        // example, A1R5G5B5 stores alpha 0.4 as floor(0.4 + 0.5) = 0 and alpha 0.5 as 1.
        auto put = [&](UINT s, UINT b, float x) {
            if (b) v |= quantize(x, (1u << b) - 1) << s;
        };
        put(l.rs, l.rb, c.r);
        put(l.gs, l.gb, c.g);
        put(l.bs, l.bb, c.b);
        put(l.as, l.ab, c.a);
        // X channels are written as ones, as the hardware does.
        if (format == D3DFMT_X8R8G8B8) v |= 0xFF000000u;
        if (format == D3DFMT_X1R5G5B5) v |= 0x8000u;
        if (format == D3DFMT_X4R4G4B4) v |= 0xF000u;
        store(p, l.bytes, v);
        return;
    }
    // Luminance from the Rec. 601 weights.
    float lum = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    // The weights sum to one, so white gives a luminance near 1, which quantize rounds to 255.
    switch (format)
    {
    case D3DFMT_L8: p[0] = static_cast<BYTE>(quantize(lum, 255)); break;
    case D3DFMT_A8L8:
        p[0] = static_cast<BYTE>(quantize(lum, 255));
        p[1] = static_cast<BYTE>(quantize(c.a, 255));
        break;
    // Luminance takes the low nibble and alpha the high one, matching how readPixel splits A4L4.
    case D3DFMT_A4L4: p[0] = static_cast<BYTE>(quantize(lum, 15) | (quantize(c.a, 15) << 4)); break;
    // Palette formats and unknown formats reach this point and leave the bytes at p unchanged.
    default: break;
    }
}

namespace
{
// Expands a 5:6:5 end point to 0..1 per channel, always opaque.
Color from565(WORD v)
{
    return {((v >> 11) & 31) / 31.0f, ((v >> 5) & 63) / 63.0f, (v & 31) / 31.0f, 1.0f};
}
// Weighted blend of the colour channels. Alpha is forced to 1, and the DXT1 transparent entry is
// set apart from this.
Color mix(const Color& a, const Color& b, float wa, float wb)
{
    return {a.r * wa + b.r * wb, a.g * wa + b.g * wb, a.b * wa + b.b * wb, 1.0f};
}
} // namespace

// DXT2 to DXT5 blocks hold 8 alpha bytes followed by an 8-byte DXT1-style colour block, so block
// must cover 8 or 16 bytes. out receives 16 pixels.
void decodeDxtBlock(D3DFORMAT format, const BYTE* block, Color out[16])
{
    const BYTE* colorBlock = format == D3DFMT_DXT1 ? block : block + 8;
    WORD c0 = static_cast<WORD>(colorBlock[0] | (colorBlock[1] << 8));
    WORD c1 = static_cast<WORD>(colorBlock[2] | (colorBlock[3] << 8));
    Color palette[4];
    palette[0] = from565(c0);
    palette[1] = from565(c1);
    // Only DXT1 with c0 <= c1 uses three colours plus transparent black. The other formats always
    // interpolate four colours.
    if (format != D3DFMT_DXT1 || c0 > c1)
    {
        palette[2] = mix(palette[0], palette[1], 2.0f / 3.0f, 1.0f / 3.0f);
        palette[3] = mix(palette[0], palette[1], 1.0f / 3.0f, 2.0f / 3.0f);
    }
    else
    {
        palette[2] = mix(palette[0], palette[1], 0.5f, 0.5f);
        palette[3] = {0, 0, 0, 0};
    }
    // Two bits per pixel, with pixel 0 in the lowest bits, in row-by-row order.
    DWORD indices = load(colorBlock + 4, 4);
    for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];

    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3)
    {
        // Explicit 4-bit alpha, two pixels per byte with the even pixel in the low nibble. For
        // example, byte 0xF0 makes pixel 0 transparent and pixel 1 opaque.
        for (int i = 0; i < 16; ++i) out[i].a = ((block[i / 2] >> (4 * (i & 1))) & 0xF) / 15.0f;
    }
    else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5)
    {
        float a[8];
        a[0] = block[0] / 255.0f;
        a[1] = block[1] / 255.0f;
        // When the first alpha exceeds the second there are six steps between them. For example,
        // 255 and 0 give a[2] = 6/7. Otherwise there are four steps, with 0 and 1 as the last two
        // levels.
        if (block[0] > block[1])
        {
            for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7.0f;
        }
        else
        {
            for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5.0f;
            a[6] = 0.0f;
            a[7] = 1.0f;
        }
        uint64_t bits = 0;
        // Bytes 2 to 7 hold 48 bits, three per pixel, with pixel 0 lowest.
        for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) out[i].a = a[(bits >> (3 * i)) & 7];
    }
}
} // namespace platform::d3d8

namespace platform::d3d8
{
namespace
{
WORD to565(const Color& c)
{
    auto q = [](float v, int max) {
        const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        // Same clamp and round-to-nearest as quantize, so white becomes 0xFFFF.
        return static_cast<WORD>(std::lround(clamped * static_cast<float>(max)));
    };
    return static_cast<WORD>((q(c.r, 31) << 11) | (q(c.g, 63) << 5) | q(c.b, 31));
}

// Squared RGB distance. Alpha plays no part when choosing palette entries.
float distance2(const Color& a, const Color& b)
{
    const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// The pixels furthest apart along the main axis of the colours (power iteration on their
// covariance), quantised to 5:6:5.
void endpoints(const Color in[16], const bool use[16], WORD& first, WORD& second)
{
    float mean[3] = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < 16; ++i)
        if (use[i])
        {
            mean[0] += in[i].r;
            mean[1] += in[i].g;
            mean[2] += in[i].b;
            ++n;
        }
    // With no usable pixels, as in a fully transparent DXT1 block, both end points are 0.
    if (n == 0)
    {
        first = second = 0;
        return;
    }
    for (float& m : mean) m /= static_cast<float>(n);
    float cov[3][3] = {};
    for (int i = 0; i < 16; ++i)
        if (use[i])
        {
            const float d[3] = {in[i].r - mean[0], in[i].g - mean[1], in[i].b - mean[2]};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) cov[a][b] += d[a] * d[b];
        }
    // Start from the pixel furthest from the mean: colours that rise and fall against each other
    // (red against green) have no spread along the grey diagonal.
    float axis[3] = {1.0f, 1.0f, 1.0f};
    // If every pixel equals the mean, no length beats 0 and the axis stays at the grey diagonal.
    float furthest = 0.0f;
    for (int i = 0; i < 16; ++i)
        if (use[i])
        {
            const float d[3] = {in[i].r - mean[0], in[i].g - mean[1], in[i].b - mean[2]};
            const float length = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (length > furthest)
            {
                furthest = length;
                std::copy(d, d + 3, axis);
            }
        }
    // Eight multiplications by the covariance turn the axis towards its dominant direction. A
    // near-zero product means no spread along the axis, so the previous axis is kept.
    for (int iteration = 0; iteration < 8; ++iteration)
    {
        float next[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) next[a] += cov[a][b] * axis[b];
        const float length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        if (length < 1e-12f) break;
        for (int a = 0; a < 3; ++a) axis[a] = next[a] / length;
    }
    // n > 0 guarantees that lo and hi get set. Projecting the raw colours orders the pixels the
    // same way as projecting their offsets from the mean would.
    int lo = -1, hi = -1;
    float loDot = 0, hiDot = 0;
    for (int i = 0; i < 16; ++i)
        if (use[i])
        {
            const float dot = in[i].r * axis[0] + in[i].g * axis[1] + in[i].b * axis[2];
            if (lo < 0 || dot < loDot) lo = i, loDot = dot;
            if (hi < 0 || dot > hiDot) hi = i, hiDot = dot;
        }
    first = to565(in[hi]);
    second = to565(in[lo]);
}

// Little-endian, matching how decodeDxtBlock reads c0 and c1.
void put16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>(v >> 8);
}

void encodeColor(const Color in[16], bool transparency, BYTE* out)
{
    bool use[16];
    // In transparency mode, pixels below half alpha are left out of the end point fit and later
    // get index 3.
    for (int i = 0; i < 16; ++i) use[i] = !transparency || in[i].a >= 0.5f;
    WORD c0, c1;
    endpoints(in, use, c0, c1);
    // Four colours need c0 > c1; three colours and transparency need c0 <= c1.
    if (transparency ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    put16(out, c0);
    put16(out + 2, c1);
    Color palette[4];
    palette[0] = from565(c0);
    palette[1] = from565(c1);
    const bool four = c0 > c1;
    palette[2] = four ? mix(palette[0], palette[1], 2.0f / 3.0f, 1.0f / 3.0f) : mix(palette[0], palette[1], 0.5f, 0.5f);
    // In three-colour mode this entry is never chosen, because the search below stops at index 2.
    palette[3] = mix(palette[0], palette[1], 1.0f / 3.0f, 2.0f / 3.0f);
    DWORD indices = 0;
    for (int i = 0; i < 16; ++i)
    {
        // Index 3 decodes as transparent black when c0 <= c1, so left-out pixels come back
        // transparent.
        DWORD best = 3;
        if (use[i])
        {
            best = 0;
            float bestDistance = distance2(in[i], palette[0]);
            for (DWORD k = 1; k < (four ? 4u : 3u); ++k)
            {
                const float d = distance2(in[i], palette[k]);
                if (d < bestDistance) best = k, bestDistance = d;
            }
        }
        indices |= best << (2 * i);
    }
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<BYTE>((indices >> (8 * i)) & 0xFF);
}

// Clamps to 0..1 and rounds to a byte, so 0.5 becomes 128.
BYTE alphaByte(float a)
{
    return static_cast<BYTE>(std::lround((a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a)) * 255.0f));
}
} // namespace

// out needs 8 bytes for DXT1 and 16 for the other formats.
void encodeDxtBlock(D3DFORMAT format, const Color in[16], BYTE* out)
{
    if (format == D3DFMT_DXT1)
    {
        bool transparency = false;
        // A single pixel below half alpha switches the whole block to three colours with
        // transparency.
        for (int i = 0; i < 16; ++i) transparency = transparency || in[i].a < 0.5f;
        encodeColor(in, transparency, out);
        return;
    }
    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3)
    {
        for (int i = 0; i < 8; ++i)
        {
            // Rounds a byte alpha to 4 bits. For example, 255 gives 3952 / 255 = 15 and 128 gives
            // 8.
            auto q = [&](int k) { return static_cast<BYTE>((alphaByte(in[k].a) * 15 + 127) / 255); };
            // The even pixel goes in the low nibble, as decodeDxtBlock expects.
            out[i] = static_cast<BYTE>(q(2 * i) | (q(2 * i + 1) << 4));
        }
    }
    else
    {
        BYTE hi = 0, lo = 255;
        for (int i = 0; i < 16; ++i)
        {
            hi = std::max(hi, alphaByte(in[i].a));
            lo = std::min(lo, alphaByte(in[i].a));
        }
        // Writing the larger value first makes the decoder pick the eight-level mode whenever hi >
        // lo. When they are equal, every index stays 0 and decodes as hi.
        out[0] = hi;
        out[1] = lo;
        uint64_t bits = 0;
        if (hi > lo)
        {
            // Eight levels: hi, lo and six steps between.
            float levels[8];
            levels[0] = hi;
            levels[1] = lo;
            // Same levels as the decoder. For example, hi = 255 and lo = 0 give levels[2] = 6 *
            // 255 / 7, about 218.6.
            for (int i = 1; i < 7; ++i) levels[i + 1] = ((7 - i) * static_cast<float>(hi) + i * static_cast<float>(lo)) / 7.0f;
            for (int i = 0; i < 16; ++i)
            {
                const float a = alphaByte(in[i].a);
                uint64_t best = 0;
                for (uint64_t k = 1; k < 8; ++k)
                    if (std::fabs(levels[k] - a) < std::fabs(levels[best] - a)) best = k;
                bits |= best << (3 * i);
            }
        }
        for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<BYTE>((bits >> (8 * i)) & 0xFF);
    }
    // Alpha travels in the first 8 bytes, so the colour block always uses four-colour mode.
    encodeColor(in, false, out + 8);
}
} // namespace platform::d3d8
