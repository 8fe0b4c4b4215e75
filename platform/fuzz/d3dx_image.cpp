// Fuzz target: the BMP, TGA, DDS and JPEG decoders must refuse bad data without reading outside it,
// and whatever they decode must hold the surfaces its header promises, each pitch by rows bytes.
#include "platform/d3d8/formats.h"
#include "platform/d3dx/image.h"
#include "platform/tests/ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using image_files::put16;
using image_files::put32;

// Bytes that change from pixel to pixel.
std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // pattern(3, 1) gives 11, 48, 85. The i >> 4 term shifts the sequence every 16 bytes.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed * 11 + (i >> 4)) & 0xFF);
    return s;
}

std::string jpeg(int width, int height, int components, bool progressive)
{
    // One pattern byte per component of each pixel.
    const std::string pixels = pattern(static_cast<size_t>(width * height * components), 3);
    return image_files::jpeg(width, height, components, reinterpret_cast<const unsigned char*>(pixels.data()), 60,
                             progressive);
}

// A BMP with a 40-byte header (and bit-field masks when `masks` is given), bottom-up unless the
// height is negative.
std::string bmp(int32_t width, int32_t height, int bpp, int paletteEntries, const std::vector<uint32_t>& masks = {})
{
    // Rows come from the absolute height, so a top-down image (negative height) gets as many pixel
    // bytes as a bottom-up one.
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    std::string s = image_files::bmpHeader(width, height, bpp, masks.empty() ? 0 : 3,
                                           static_cast<uint32_t>(paletteEntries),
                                           4 * static_cast<uint32_t>(masks.size() + paletteEntries));
    for (uint32_t m : masks) put32(s, m);
    s += pattern(4 * static_cast<size_t>(paletteEntries), 1);
    // Pixel data is bmpStride(width, bpp) bytes per row.
    return s + pattern(static_cast<size_t>(image_files::bmpStride(width, bpp)) * rows, 2);
}

std::string tga(int type, uint32_t width, uint32_t height, int bits, int descriptor, const std::string& body,
                int mapEntries = 0)
{
    // The header is 18 bytes: id length, color map flag, image type, map start and length, map
    // entry bits, origin x and y, width, height, pixel bits, descriptor. The two-byte id and
    // 3-byte map entries follow it.
    std::string s;
    s.push_back(2);  // an id of two bytes
    s.push_back(static_cast<char>(mapEntries ? 1 : 0));
    s.push_back(static_cast<char>(type));
    put16(s, 0);
    put16(s, static_cast<uint32_t>(mapEntries));
    s.push_back(static_cast<char>(mapEntries ? 24 : 0));
    put16(s, 0);
    put16(s, 0);
    put16(s, width);
    put16(s, height);
    s.push_back(static_cast<char>(bits));
    s.push_back(static_cast<char>(descriptor));
    s += "id";
    s += pattern(3 * static_cast<size_t>(mapEntries), 4);
    return s + body;
}

// Run-length packets: a run of 3 pixels, then a raw packet of 2, repeated.
std::string tgaPackets(size_t pixels, size_t pixelBytes)
{
    std::string s;
    // The data is written in steps of five pixels, so a count that is not a multiple of 5 is
    // rounded up. The seeds use 6x5 = 30 and 5x2 = 10 to match exactly.
    for (size_t done = 0; done < pixels; done += 5)
    {
        s.push_back(static_cast<char>(0x80 | 2));
        s += pattern(pixelBytes, static_cast<unsigned>(done));
        s.push_back(1);
        s += pattern(2 * pixelBytes, static_cast<unsigned>(done + 1));
    }
    return s;
}

std::string dds(uint32_t w, uint32_t h, uint32_t mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits,
                const uint32_t masks[4], uint32_t caps2, size_t dataBytes)
{
    const uint32_t none[4] = {0, 0, 0, 0};
    // A null mask pointer stands for four zero masks.
    const uint32_t* m = masks ? masks : none;
    return image_files::ddsHeader(w, h, mips, pfFlags, fourCC, bits, m[0], m[1], m[2], m[3], caps2) +
           pattern(dataBytes, 5);
}

uint32_t fourCC(const char* c)
{
    // The first character goes in the lowest byte. The string must have at least four characters.
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
           static_cast<uint32_t>(c[3]) << 24;
}

void check(bool ok)
{
    // Trapping makes the fuzzer record a failed check as a crash.
    if (!ok) __builtin_trap();
}
} // namespace

std::vector<std::string> fuzzSeeds()
{
    // The data sizes in the DDS seeds are traced from the chains: 8x4 with four levels has 32 + 8
    // + 2 + 1 pixels at 4 bytes each. 8x8 DXT1 is four 4x4 blocks of 8 bytes. Each 4x4 and smaller
    // DXT5 level is one 16-byte block, so three levels make 48. The last seed has six faces of a
    // 2x2 and a 1x1 level at 4 bytes per pixel.
    const uint32_t argb[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    const uint32_t luminance[4] = {0xFF, 0, 0, 0};
    std::vector<std::string> seeds = {
        jpeg(13, 7, 3, false),
        jpeg(17, 9, 1, false),
        jpeg(24, 16, 3, true),
        bmp(5, 3, 24, 0),
        bmp(7, -2, 8, 256),
        bmp(9, 2, 4, 16),
        bmp(17, 2, 1, 2),
        bmp(3, 3, 16, 0, {0xF800, 0x07E0, 0x001F}),
        bmp(3, 2, 32, 0, {0xFF0000, 0xFF00, 0xFF}),
        tga(2, 5, 3, 24, 0, pattern(5 * 3 * 3, 6)),
        tga(2, 4, 2, 32, 0x28, pattern(4 * 2 * 4, 7)),
        tga(10, 6, 5, 32, 0x08, tgaPackets(30, 4)),
        tga(3, 4, 4, 8, 0x20, pattern(16, 8)),
        tga(1, 4, 3, 8, 0, pattern(12, 9), 16),
        tga(11, 5, 2, 16, 0, tgaPackets(10, 2)),
        dds(8, 4, 4, 0x41, 0, 32, argb, 0, (32 + 8 + 2 + 1) * 4),
        dds(8, 8, 1, 0x4, fourCC("DXT1"), 0, nullptr, 0, 4 * 8),
        dds(4, 4, 3, 0x4, fourCC("DXT5"), 0, nullptr, 0, 3 * 16),
        dds(4, 4, 1, 0x20000, 0, 8, luminance, 0, 16),
        dds(2, 2, 2, 0x41, 0, 32, argb, 0x200 | 0xFC00, 6 * (4 + 1) * 4),
    };
    // Every seed decodes: a seed refused at its header would leave the pixel paths unvisited.
    for (const std::string& seed : seeds)
    {
        platform::d3dx::Image image;
        std::string reason;
        check(platform::d3dx::decodeImage(seed, image, reason));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::d3dx::Image image;
    std::string reason;
    if (!platform::d3dx::decodeImage(std::string(reinterpret_cast<const char*>(data), size), image, reason))
    {
        // Every refusal must come with a reason.
        check(!reason.empty());
        return 0;
    }
    namespace d3d8 = platform::d3d8;
    // The format must be known, with at least one level, and one face or six.
    check(image.format != D3DFMT_UNKNOWN && image.levels >= 1 && (image.faces == 1 || image.faces == 6));
    // Surfaces count faces times levels.
    check(image.surfaces.size() == static_cast<size_t>(image.faces) * image.levels);
    // Palettized images must carry 256 palette entries.
    check(image.format != D3DFMT_P8 || image.palette.size() == 256);
    const platform::d3dx::ImageSurface& top = image.surface(0, 0);
    for (UINT face = 0; face < image.faces; ++face)
    {
        // Each face restarts from the top surface's size. Each level halves with a floor of 1, so
        // 5x3 gives 2x1, then 1x1.
        UINT w = top.width, h = top.height;
        for (UINT level = 0; level < image.levels; ++level)
        {
            const platform::d3dx::ImageSurface& s = image.surface(face, level);
            check(s.width == w && s.height == h && w > 0 && h > 0);
            // Pitch and byte size must match what the format helpers give for that width and
            // height.
            check(s.pitch == d3d8::surfacePitch(image.format, w));
            check(s.bytes.size() == static_cast<size_t>(s.pitch) * d3d8::surfaceRows(image.format, h));
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    return 0;
}
