// Small image files built in memory: little-endian writers, BMP and DDS headers and a JPEG encoder,
// for the image-loading tests and the image fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace image_files
{
inline void put16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Bytes of one BMP row of `width` pixels, padded to four.
inline uint32_t bmpStride(int32_t width, int bpp)
{
    return ((static_cast<uint32_t>(width) * bpp + 31) / 32) * 4;
}

// The file and 40-byte info headers of a BMP whose pixels start after `extraBytes` of masks and
// palette; bottom-up unless the height is negative.
inline std::string bmpHeader(int32_t width, int32_t height, int bpp, uint32_t compression, uint32_t paletteEntries,
                             uint32_t extraBytes)
{
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    const uint32_t imageBytes = bmpStride(width, bpp) * rows;
    const uint32_t offset = 14 + 40 + extraBytes;
    std::string s = "BM";
    put32(s, offset + imageBytes);
    put32(s, 0);
    put32(s, offset);
    put32(s, 40);
    put32(s, static_cast<uint32_t>(width));
    put32(s, static_cast<uint32_t>(height));
    put16(s, 1);
    put16(s, static_cast<uint32_t>(bpp));
    put32(s, compression);
    put32(s, imageBytes);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, paletteEntries);
    put32(s, 0);
    return s;
}

// The 128 bytes before the data of a DDS file.
inline std::string ddsHeader(uint32_t w, uint32_t h, uint32_t mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits,
                             uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t caps2)
{
    std::string s = "DDS ";
    put32(s, 124);
    put32(s, 0x1007 | (mips > 1 ? 0x20000u : 0u));
    put32(s, h);
    put32(s, w);
    put32(s, 0);
    put32(s, 0);
    put32(s, mips);
    for (int i = 0; i < 11; ++i) put32(s, 0);
    put32(s, 32);
    put32(s, pfFlags);
    put32(s, fourCC);
    put32(s, bits);
    put32(s, r);
    put32(s, g);
    put32(s, b);
    put32(s, a);
    put32(s, 0x1000);
    put32(s, caps2);
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    return s;
}

// A baseline (or progressive) JPEG of packed gray or RGB pixels, top row first.
inline std::string jpeg(int width, int height, int components, const unsigned char* pixels, int quality,
                        bool progressive = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string s(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return s;
}
} // namespace image_files
