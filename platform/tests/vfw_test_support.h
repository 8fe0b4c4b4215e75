// Test helpers of the AVI tests: frames with known pixels, files written through the calls a
// recorder makes, and frames read back through the calls a video texture makes.
#pragma once

#include "platform/tests/ComRef.h"
#include "platform/vfw/vfw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vfw_test
{
using com_test::Ref;

struct Pixel
{
    int b, g, r;
};

// A picture that changes smoothly (so that JPEG keeps it close) and differs per frame and per
// row, so that flipped or shifted rows show.
inline Pixel smooth(int x, int y, int frame, int width, int height)
{
    return {x * 255 / std::max(width - 1, 1), y * 255 / std::max(height - 1, 1), (40 + 50 * frame) % 256};
}

inline int rowBytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

// A bottom-up 24-bit frame of the smooth picture; the padding bytes are 0xEE so that they show if
// they are taken for pixels.
inline std::vector<uint8_t> makeFrame(int width, int height, int frame)
{
    const int stride = rowBytes(width, 24);
    std::vector<uint8_t> out(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const Pixel p = smooth(x, y, frame, width, height);
            uint8_t* q = out.data() + static_cast<size_t>(height - 1 - y) * stride + x * 3;
            q[0] = static_cast<uint8_t>(p.b);
            q[1] = static_cast<uint8_t>(p.g);
            q[2] = static_cast<uint8_t>(p.r);
        }
    return out;
}

inline BITMAPINFOHEADER frameFormat(int width, int height, int bits = 24)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(rowBytes(width, bits) * height);
    return h;
}

struct WriteSpec
{
    DWORD handler = comptypeDIB;
    int width = 13;
    int height = 7;
    int frames = 4;
    DWORD fps = 25;
    DWORD quality = 9000;
    int firstPosition = 0;   // a recorder that counts from 1 writes its first frame at 1
};

// Writes the smooth frames through a compressed stream, as the recorder does; fails the test on
// any error.
inline void writeAvi(const std::string& path, const WriteSpec& spec)
{
    AVIFileInit();
    {
        Ref<IAVIFile> file;
        ASSERT_EQ(AVIFileOpenA(file.out(), path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
        AVISTREAMINFOA si{};
        si.fccType = streamtypeVIDEO;
        si.dwScale = 1;
        si.dwRate = spec.fps;
        si.dwQuality = 0xFFFFFFFFu;
        si.rcFrame = {0, 0, spec.width, spec.height};
        Ref<IAVIStream> stream, compressed;
        ASSERT_EQ(AVIFileCreateStreamA(file.get(), stream.out(), &si), AVIERR_OK);
        AVICOMPRESSOPTIONS options{};
        options.fccType = streamtypeVIDEO;
        options.fccHandler = spec.handler;
        options.dwQuality = spec.quality;
        options.dwFlags = AVICOMPRESSF_VALID;
        ASSERT_EQ(AVIMakeCompressedStream(compressed.out(), stream.get(), &options, nullptr), AVIERR_OK);
        BITMAPINFOHEADER format = frameFormat(spec.width, spec.height);
        ASSERT_EQ(AVIStreamSetFormat(compressed.get(), 0, &format, sizeof format), AVIERR_OK);
        for (int i = 0; i < spec.frames; ++i)
        {
            std::vector<uint8_t> frame = makeFrame(spec.width, spec.height, i);
            LONG samples = 0, bytes = 0;
            ASSERT_EQ(AVIStreamWrite(compressed.get(), spec.firstPosition + i, 1, frame.data(),
                                     static_cast<LONG>(frame.size()), 0, &samples, &bytes),
                      AVIERR_OK);
            EXPECT_EQ(samples, 1);
            EXPECT_GT(bytes, 0);
        }
    }
    AVIFileExit();
}

// One decoded frame, top-down, one Pixel per pixel.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    const Pixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads a packed bitmap as AVIStreamGetFrame hands it out; the header must say BI_RGB.
inline Picture unpack(const void* dib)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    Picture p;
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_GT(h.biHeight, 0);
    p.width = h.biWidth;
    p.height = h.biHeight;
    const int bpp = h.biBitCount / 8;
    const int stride = rowBytes(p.width, h.biBitCount);
    const auto* bits = static_cast<const uint8_t*>(dib) + h.biSize;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const uint8_t* q = bits + static_cast<size_t>(p.height - 1 - y) * stride + x * bpp;
            p.pixels.push_back({q[0], q[1], q[2]});
        }
    return p;
}

// The largest difference of any channel from the smooth picture of frame `frame`.
inline int worstError(const Picture& p, int frame)
{
    int worst = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const Pixel e = smooth(x, y, frame, p.width, p.height);
            const Pixel& a = p.at(x, y);
            worst = std::max({worst, std::abs(a.b - e.b), std::abs(a.g - e.g), std::abs(a.r - e.r)});
        }
    return worst;
}

inline std::string readBytes(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string out;
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
inline void set32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
} // namespace vfw_test
